#include "sys/system.h"

#include <cwchar>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace {

// A refused rename is tried again for a while, as replace_file says.
constexpr int rename_attempts = 50;
constexpr DWORD rename_pause_milliseconds = 10;

int errno_of_creation(DWORD error)
{
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

int errno_of_rename(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    // The folder took the temporary file, so a refusal now comes from the
    // file being replaced.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    default:
        return EIO;
    }
}

void fill_facts(const struct _stat64 &status, file_facts &facts)
{
    facts.kind = (status.st_mode & _S_IFMT) == _S_IFREG   ? file_facts::regular
                 : (status.st_mode & _S_IFMT) == _S_IFDIR ? file_facts::folder
                                                          : file_facts::other;
    facts.size = static_cast<std::uint64_t>(status.st_size);
    facts.mode = status.st_mode & 0777;
}

} // namespace

int create_exclusively(const std::filesystem::path &path)
{
    // Not inherited by other programs, as _O_NOINHERIT would have it.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of_creation(GetLastError());
        return -1;
    }
    // Gone when its handle closes, however the process ends, until
    // keep_when_closed says otherwise; a file system that cannot do so
    // keeps it as before.
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        const int saved = errno;
        CloseHandle(handle);
        DeleteFileW(path.c_str());
        errno = saved;
    }
    return fd;
}

int open_unnamed(const std::string &)
{
    errno = EOPNOTSUPP;
    return -1;
}

int link_unnamed(int, const std::filesystem::path &)
{
    errno = EOPNOTSUPP;
    return -1;
}

bool keep_when_closed(int fd)
{
    FILE_DISPOSITION_INFO kept{FALSE};
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle != INVALID_HANDLE_VALUE &&
        SetFileInformationByHandle(handle, FileDispositionInfo, &kept, sizeof kept))
        return true;
    errno = EIO;
    return false;
}

std::FILE *open_stream(int fd)
{
    return _fdopen(fd, "wb");
}

int open_for_reading(const std::string &path)
{
    return _wopen(path_of(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

void close_descriptor(int fd)
{
    _close(fd);
}

int replace_file(const std::string &from, const std::string &to)
{
    // A file renamed into place a moment ago may still be held for a moment
    // (by Wine's server, or by a virus scanner or the search indexer on
    // Windows), so a refusal is tried again for a short while before it
    // counts.
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < rename_attempts; ++attempt) {
        if (MoveFileExW(path_of(from).c_str(), path_of(to).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 0;
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            break;
        Sleep(rename_pause_milliseconds);
    }
    return errno_of_rename(error);
}

bool facts_of_descriptor(int fd, file_facts &facts)
{
    struct _stat64 status {};
    if (_fstat64(fd, &status) != 0)
        return false;
    fill_facts(status, facts);
    return true;
}

bool facts_of_path(const std::string &path, file_facts &facts)
{
    struct _stat64 status {};
    if (_wstat64(path_of(path).c_str(), &status) != 0)
        return false;
    fill_facts(status, facts);
    return true;
}

bool facts_of_target(const std::string &path, file_facts &facts)
{
    return facts_of_path(path, facts);
}

long read_descriptor(int fd, char *data, std::size_t size)
{
    const unsigned most = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    return _read(fd, data, most);
}

bool may_write(const std::string &path)
{
    return _waccess(path_of(path).c_str(), 2) == 0;
}

bool take_permissions(int, const file_facts &)
{
    return true;
}

bool sync_descriptor(int fd)
{
    return _commit(fd) == 0;
}

bool sync_folder(const std::string &)
{
    return true;
}

bool may_create_in(const std::string &)
{
    return true;
}

struct folder_listing {
    HANDLE search;
    WIN32_FIND_DATAW found;
    bool found_unread; // found holds the next entry
};

folder_listing *open_listing(const std::string &path)
{
    const std::wstring pattern = path_of(path).wstring() + L"\\*";
    auto *listing = new folder_listing{};
    listing->search = FindFirstFileW(pattern.c_str(), &listing->found);
    if (listing->search != INVALID_HANDLE_VALUE) {
        listing->found_unread = true;
        return listing;
    }
    const DWORD error = GetLastError();
    delete listing;
    errno = error == ERROR_DIRECTORY ? ENOTDIR : errno_of_creation(error);
    return nullptr;
}

bool read_entry(folder_listing *listing, std::string &name)
{
    for (;;) {
        if (!listing->found_unread && !FindNextFileW(listing->search, &listing->found)) {
            errno = GetLastError() == ERROR_NO_MORE_FILES ? 0 : EIO;
            return false;
        }
        listing->found_unread = true;
        const wchar_t *wide = listing->found.cFileName;
        if (std::wcscmp(wide, L".") == 0 || std::wcscmp(wide, L"..") == 0) {
            listing->found_unread = false;
            continue;
        }
        const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0,
                                             nullptr, nullptr);
        name.assign(size > 1 ? static_cast<std::size_t>(size - 1) : 0, '\0');
        if (size > 1)
            WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, &name[0], size, nullptr,
                                nullptr);
        // Read once its name is had: should that fail, it is read again.
        listing->found_unread = false;
        return true;
    }
}

void close_listing(folder_listing *listing)
{
    if (!listing)
        return;
    FindClose(listing->search);
    delete listing;
}
