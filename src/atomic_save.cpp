#include "atomic_save.h"

#include "platform.h"
#include "report.h"

#include <cerrno>
#include <filesystem>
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
constexpr char write_failure[] = "cannot write";
constexpr char read_only[] = "file is read-only";

std::string random_temporary_name()
{
    static constexpr char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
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
    case 0:
        return "the image library could not encode the picture";
    case ENOENT:
        // Windows says "not found" where a file stands in for the folder.
        return is_other_than_folder(folder) ? folder + " is not a folder"
                                            : "folder " + folder + " does not exist";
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

// Opens a new temporary file in folder; returns its descriptor and sets
// temporary_path, or returns -1 with errno set.
int open_temporary(const std::string &folder, std::string &temporary_path)
{
    for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
        temporary_path = text_of(path_of(folder) / random_temporary_name());
        const int fd = create_exclusively(temporary_path);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Encodes bitmap into the open descriptor fd, which it always closes.
// Returns true when every byte reached the disk; otherwise error is set to
// the cause, or to 0 when the encoder failed without giving one.
bool write_picture(int fd, ALLEGRO_BITMAP *bitmap, const std::string &extension, int &error)
{
    ALLEGRO_FILE *file = al_fopen_fd(fd, "wb");
    if (!file) {
        error = al_get_errno();
        close_descriptor(fd);
        return false;
    }
    errno = 0;
    al_set_errno(0);
    // Our encoders stop at a failed write; the stream's own error state, the
    // flush and the close decide as well, for whatever they buffer.
    const bool encoded = al_save_bitmap_f(file, extension.c_str(), bitmap);
    // The data must be on the disk before the rename makes it the output,
    // or a power loss could leave the final name holding an empty file.
    const bool written = encoded && !al_ferror(file) && al_fflush(file) && sync_descriptor(fd);
    error = al_get_errno() ? al_get_errno() : errno;
    const bool closed = al_fclose(file);
    if (!closed && !error)
        error = al_get_errno() ? al_get_errno() : errno;
    if (encoded && !(written && closed) && !error)
        error = EIO;
    return written && closed;
}

// Removes a temporary file that will not become an output.
void discard(const std::string &path, int slot)
{
    std::error_code ignored;
    fs::remove(path_of(path), ignored);
    release_temporary(slot);
}

} // namespace

bool save_bitmap_atomically(ALLEGRO_BITMAP *bitmap, const std::string &path)
{
    const fs::path target = path_of(path);
    const std::string folder = folder_of(target);

    file_facts old;
    const bool replacing = facts_of_path(path, old) && old.kind == file_facts::regular;
    const std::string refusal = replacing ? refusal_to_replace(path, old) : "";
    if (!refusal.empty()) {
        report(path, write_failure, refusal);
        return false;
    }

    std::string temporary_path;
    const int fd = open_temporary(folder, temporary_path);
    if (fd < 0) {
        report(path, write_failure, describe_error(errno, folder, true));
        return false;
    }
    const int slot = guard_temporary(temporary_path);
    if (replacing && !take_permissions(fd, old)) {
        const int error = errno;
        close_descriptor(fd);
        discard(temporary_path, slot);
        report(path, write_failure, describe_error(error, folder));
        return false;
    }

    int error = 0;
    if (!write_picture(fd, bitmap, text_of(target.extension()), error)) {
        discard(temporary_path, slot);
        report(path, write_failure, describe_error(error, folder));
        return false;
    }

    release_temporary(slot);
    const int renamed = replace_file(temporary_path, path);
    if (renamed != 0) {
        discard(temporary_path, -1);
        report(path, write_failure, describe_error(renamed, folder));
        return false;
    }
    // The rename itself lasts across power loss only once the folder is synced.
    if (!sync_folder(folder)) {
        report(path, write_failure, describe_error(errno, folder));
        return false;
    }
    return true;
}
