#include "output/atomic_save.h"

#include "console/report.h"
#include "output/temporaries.h"
#include "sys/system.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Temporary names are a dot, "hv" and four letters or digits: seven bytes,
// never longer than an output name (the shortest, "_01.jpg", has seven too),
// hidden, and without a picture suffix, so a leftover of a killed run is
// never taken for a half.
constexpr char temporary_prefix[] = ".hv";
constexpr int temporary_random_length = 4;
constexpr int temporary_attempts = 100;
constexpr char read_only[] = "file is read-only";
constexpr std::size_t stream_buffer_size = 1 << 16;

std::string random_temporary_name()
{
    static constexpr char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string name = temporary_prefix;
    for (int i = 0; i < temporary_random_length; ++i)
        name += alphabet[pick(device)];
    return name;
}

std::string folder_of(const fs::path &path)
{
    const fs::path parent = path.parent_path();
    return parent.empty() ? std::string(".") : text_of(parent);
}

bool is_other_than_folder(const std::string &folder)
{
    std::error_code ignored;
    const fs::file_status status = fs::status(path_of(folder), ignored);
    return fs::exists(status) && !fs::is_directory(status);
}

// Says why a file in folder could not be written. Where the cause is plain
// from the error alone it is put in the user's terms; a permission error is
// the folder's only when creating the temporary file failed, since an
// immutable or protected old file refuses the rename with the same codes.
std::string describe_error(int error, const std::string &folder, bool creating = false)
{
    switch (error) {
    case ENOENT:
        // Windows says "not found" where a file stands in for the folder.
        return is_other_than_folder(folder) ? folder + " is not a folder" : no_such_folder;
    case ENOTDIR:
        return folder + " is not a folder";
    case EACCES:
        if (creating)
            return "folder " + folder + " is not writable";
        break;
    case EBUSY:
        return "the file is in use by another program, or read-only";
    }
    return describe(std::error_code(error, std::generic_category()));
}

// Why the file at path must not be replaced, or "" when it may be: a file
// the user made read-only, or one the running user could not open for
// writing, is refused as cp refuses it.
std::string refusal_to_replace(const std::string &path, const file_facts &old)
{
    constexpr unsigned write_bits = 0222;
    if ((old.mode & write_bits) == 0)
        return read_only;
    if (!may_write(path))
        return errno == EACCES ? read_only
                               : describe(std::error_code(errno, std::generic_category()));
    return "";
}

// Creates a new temporary file in folder, owned by temporary; returns its
// descriptor and sets temporary_path, or returns -1 with errno set.
int open_temporary(const std::string &folder, temporary_file &temporary,
                   std::string &temporary_path)
{
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        temporary_path = text_of(path_of(folder) / random_temporary_name());
        const int fd = temporary.create(temporary_path);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// What is done with a file once all of its bytes are on the disk, before
// its descriptor fd is closed: "" or why it failed.
using synced_step = std::function<std::string(int fd)>;

// Writes the content into the open descriptor fd, which it always closes,
// taking once_synced's step before the close. Returns "" when every byte
// reached the disk and the step went well, or why not.
std::string write_content(int fd, const file_writer &write, const std::string &folder,
                          const synced_step &once_synced = nullptr)
{
    std::FILE *file = open_stream(fd);
    if (!file) {
        const int error = errno;
        close_descriptor(fd);
        return describe_error(error, folder);
    }
    // Closed on every way out, a writer that throws included; the close's
    // own result counts only on the way below.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> stream(file, &std::fclose);
    std::setvbuf(file, nullptr, _IOFBF, stream_buffer_size);
    std::string failure = write(file);
    // The data must be on the disk before a name makes it the output,
    // or a power loss could leave the final name holding an empty file.
    errno = 0;
    if (failure.empty() && (std::fflush(file) != 0 || std::ferror(file) || !sync_descriptor(fd)))
        failure = describe_error(errno ? errno : EIO, folder);
    if (failure.empty() && once_synced)
        failure = once_synced(fd);
    errno = 0;
    if (std::fclose(stream.release()) != 0 && failure.empty())
        failure = describe_error(errno ? errno : EIO, folder);
    return failure;
}

// Names the unnamed file open at fd, all its bytes written: path itself
// when nothing stood there (so that no other name ever shows, and a kill
// leaves nothing behind), which at_path then says; else a temporary name
// beside it, registered in temporary, to be renamed over it.
std::string name_written(int fd, const std::string &path, const std::string &folder, bool replacing,
                         temporary_file &temporary, std::string &temporary_path, bool &at_path)
{
    if (!replacing) {
        at_path = link_unnamed(fd, path_of(path)) == 0;
        if (at_path)
            return "";
        // Something came to stand there meanwhile; it is replaced, as ever.
        if (errno != EEXIST)
            return describe_error(errno, folder, true);
    }
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        temporary_path = text_of(path_of(folder) / random_temporary_name());
        if (temporary.give_name(fd, temporary_path) == 0)
            return "";
        if (errno != EEXIST)
            return describe_error(errno, folder, true);
    }
    return describe_error(EEXIST, folder, true);
}

// Renames the written temporary over the output, and syncs the folder, as
// the rename lasts across power loss only then. Until renamed it stays
// registered: a signal in between removes a name that no longer stands, or
// the whole file.
std::string move_into_place(temporary_file &temporary, const std::string &temporary_path,
                            const std::string &path, const std::string &folder)
{
    if (const int renamed = replace_file(temporary_path, path); renamed != 0) {
        temporary.remove();
        return describe_error(renamed, folder);
    }
    temporary.release();
    if (!sync_folder(folder))
        return describe_error(errno, folder);
    return "";
}

// Saves through an unnamed file, which a kill at any moment before it is
// named leaves nowhere: it gets a name only once its bytes are on the disk,
// and a temporary name, where one is needed, is renamed into place at once.
std::string save_unnamed(int fd, const std::string &path, const std::string &folder,
                         const file_facts *old, const file_writer &write)
{
    if (old && !take_permissions(fd, *old)) {
        const int error = errno;
        close_descriptor(fd);
        return describe_error(error, folder);
    }
    // Removed on every way out, unless it became the output.
    temporary_file temporary;
    std::string temporary_path;
    bool at_path = false;
    const std::string failure = write_content(fd, write, folder, [&](int synced) {
        return name_written(synced, path, folder, old != nullptr, temporary, temporary_path,
                            at_path);
    });
    if (!failure.empty()) {
        // Only the close can fail once the file is named; the output is then
        // said to fail, so it is not left standing.
        if (at_path) {
            std::error_code ignored;
            fs::remove(path_of(path), ignored);
        }
        temporary.remove();
        return failure;
    }
    if (!at_path)
        return move_into_place(temporary, temporary_path, path, folder);
    // The new name lasts across power loss only once the folder is synced.
    if (!sync_folder(folder))
        return describe_error(errno, folder);
    return "";
}

// Saves through a temporary file named from the start, where the system
// has no unnamed files.
std::string save_named(const std::string &path, const std::string &folder, const file_facts *old,
                       const file_writer &write)
{
    // Removed on every way out, unless it became the output.
    temporary_file temporary;
    std::string temporary_path;
    const int fd = open_temporary(folder, temporary, temporary_path);
    if (fd < 0)
        return describe_error(errno, folder, true);
    if (old && !take_permissions(fd, *old)) {
        const int error = errno;
        close_descriptor(fd);
        temporary.remove();
        return describe_error(error, folder);
    }

    // Made to go with its handle where the system can (on Windows), and
    // kept only once all of it is written.
    const auto keep = [&folder](int written) {
        return keep_when_closed(written) ? std::string() : describe_error(errno, folder);
    };
    if (const std::string failure = write_content(fd, write, folder, keep); !failure.empty()) {
        temporary.remove();
        return failure;
    }

    return move_into_place(temporary, temporary_path, path, folder);
}

} // namespace

std::string save_atomically(const std::string &path, const file_writer &write)
{
    const fs::path target = path_of(path);
    const std::string folder = folder_of(target);

    file_facts old;
    const bool replacing = facts_of_path(path, old) && old.kind == file_facts::regular;
    if (const std::string refusal = replacing ? refusal_to_replace(path, old) : "";
        !refusal.empty())
        return refusal;

    const int unnamed = open_unnamed(folder);
    if (unnamed >= 0)
        return save_unnamed(unnamed, path, folder, replacing ? &old : nullptr, write);
    if (errno != EOPNOTSUPP)
        return describe_error(errno, folder, true);
    return save_named(path, folder, replacing ? &old : nullptr, write);
}
