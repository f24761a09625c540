#include "platform.h"

#include <cerrno>
#include <system_error>

std::filesystem::path path_of(const std::string &text)
{
    return std::filesystem::u8path(text);
}

std::string text_of(const std::filesystem::path &path)
{
    return path.u8string();
}

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

std::FILE *open_for_reading(const std::string &path)
{
    return _wfopen(path_of(path).c_str(), L"rb");
}

int create_exclusively(const std::string &path)
{
    return _wopen(path_of(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

void close_descriptor(int fd)
{
    _close(fd);
}

namespace {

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

} // namespace

int replace_file(const std::string &from, const std::string &to)
{
    if (MoveFileExW(path_of(from).c_str(), path_of(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return errno_of_rename(GetLastError());
}

void set_up_standard_streams()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The C runtime buffers a line-buffered stream fully; every line is one
    // write when the stream is not buffered at all.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

std::uint64_t physical_memory()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

#else
#include <fcntl.h>
#include <unistd.h>

std::FILE *open_for_reading(const std::string &path)
{
    return std::fopen(path.c_str(), "rb");
}

int create_exclusively(const std::string &path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

void set_up_standard_streams()
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

std::uint64_t physical_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    return pages > 0 && page_size > 0
               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
               : 0;
}

#endif
