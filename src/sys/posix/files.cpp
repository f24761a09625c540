#include "sys/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace {

void fill_facts(const struct stat &status, file_facts &facts)
{
    facts.kind = S_ISREG(status.st_mode)   ? file_facts::regular
                 : S_ISDIR(status.st_mode) ? file_facts::folder
                 : S_ISLNK(status.st_mode) ? file_facts::link
                                           : file_facts::other;
    facts.size = static_cast<std::uint64_t>(status.st_size);
    facts.mode = status.st_mode & 0777;
    facts.owner = status.st_uid;
    facts.group = status.st_gid;
}

} // namespace

int create_exclusively(const std::filesystem::path &path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool keep_when_closed(int)
{
    return true;
}

int open_unnamed(const std::string &folder)
{
#ifdef O_TMPFILE
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // A kernel that predates O_TMPFILE takes it for a folder to open, and a
    // file system without it refuses it.
    if (fd < 0 && (errno == EISDIR || errno == EINVAL || errno == EOPNOTSUPP))
        errno = EOPNOTSUPP;
    return fd;
#else
    static_cast<void>(folder);
    errno = EOPNOTSUPP;
    return -1;
#endif
}

int link_unnamed(int fd, const std::filesystem::path &path)
{
#ifdef AT_EMPTY_PATH
    // Only a process that may search every folder links a descriptor
    // itself; any other links it through its name under /proc.
    if (linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM)
        return -1;
#endif
    const std::string by_name = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, by_name.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

std::FILE *open_stream(int fd)
{
    return fdopen(fd, "wb");
}

int open_for_reading(const std::string &path)
{
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

void close_descriptor(int fd)
{
    close(fd);
}

int replace_file(const std::string &from, const std::string &to)
{
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error ? error.default_error_condition().value() : 0;
}

bool facts_of_descriptor(int fd, file_facts &facts)
{
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return false;
    fill_facts(status, facts);
    return true;
}

bool facts_of_path(const std::string &path, file_facts &facts)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return false;
    fill_facts(status, facts);
    return true;
}

bool facts_of_target(const std::string &path, file_facts &facts)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return false;
    fill_facts(status, facts);
    return true;
}

long read_descriptor(int fd, char *data, std::size_t size)
{
    for (;;) {
        const ssize_t got = read(fd, data, size);
        if (got >= 0 || errno != EINTR)
            return static_cast<long>(got);
    }
}

bool may_write(const std::string &path)
{
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool take_permissions(int fd, const file_facts &facts)
{
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return false;
    // Only root may give a file away; the owner is set first, because a
    // change of owner can clear mode bits.
    if (geteuid() == 0 && (status.st_uid != facts.owner || status.st_gid != facts.group) &&
        fchown(fd, facts.owner, facts.group) != 0)
        return false;
    return fchmod(fd, facts.mode) == 0;
}

bool sync_descriptor(int fd)
{
    for (;;) {
        if (fsync(fd) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool sync_folder(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Some file systems cannot sync a folder and say so with EINVAL; their
    // entries are as safe as they can be made.
    const bool synced = sync_descriptor(fd) || errno == EINVAL;
    const int saved = errno;
    close(fd);
    errno = saved;
    return synced;
}

bool may_create_in(const std::string &path)
{
    // As the process's own user and groups, not as the ones it started as.
    return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

struct folder_listing {
    DIR *folder;
};

folder_listing *open_listing(const std::string &path)
{
    auto *listing = new folder_listing{nullptr};
    listing->folder = opendir(path.c_str());
    if (listing->folder)
        return listing;
    const int error = errno;
    delete listing;
    errno = error;
    return nullptr;
}

bool read_entry(folder_listing *listing, std::string &name)
{
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(listing->folder);
        if (!entry)
            return false;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            name.assign(entry->d_name);
            return true;
        }
    }
}

void close_listing(folder_listing *listing)
{
    if (!listing)
        return;
    closedir(listing->folder);
    delete listing;
}
