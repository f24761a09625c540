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

// Says why a file in folder could not be written, in the user's terms where
// the cause is plain from the error alone.
std::string describe_error(int error, const std::string &folder)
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
    case EPERM:
        return "folder " + folder + " is not writable";
    case EBUSY:
        return "the file is in use by another program, or read-only";
    default:
        return describe(std::error_code(error, std::generic_category()));
    }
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
// Returns true when every byte reached the file; otherwise error is set to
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
    // The JPEG encoder ignores failed writes and still reports success, so
    // the stream's own error state and its close decide as well.
    const bool encoded = al_save_bitmap_f(file, extension.c_str(), bitmap);
    // The PNG encoder leaves a failed write with the bitmap still locked, and
    // only the unlock frees the copy it took.
    if (al_is_bitmap_locked(bitmap))
        al_unlock_bitmap(bitmap);
    const bool written = encoded && !al_ferror(file);
    error = al_get_errno() ? al_get_errno() : errno;
    const bool closed = al_fclose(file);
    if (!closed && !error)
        error = al_get_errno() ? al_get_errno() : errno;
    if (encoded && !(written && closed) && !error)
        error = EIO;
    return written && closed;
}

void remove_quietly(const std::string &path)
{
    std::error_code ignored;
    fs::remove(path_of(path), ignored);
}

} // namespace

bool save_bitmap_atomically(ALLEGRO_BITMAP *bitmap, const std::string &path)
{
    const fs::path target = path_of(path);
    const std::string folder = folder_of(target);

    std::string temporary_path;
    const int fd = open_temporary(folder, temporary_path);
    if (fd < 0) {
        report(path, write_failure, describe_error(errno, folder));
        return false;
    }

    int error = 0;
    if (!write_picture(fd, bitmap, text_of(target.extension()), error)) {
        remove_quietly(temporary_path);
        report(path, write_failure, describe_error(error, folder));
        return false;
    }

    const int renamed = replace_file(temporary_path, path);
    if (renamed != 0) {
        remove_quietly(temporary_path);
        report(path, write_failure, describe_error(renamed, folder));
        return false;
    }
    return true;
}
