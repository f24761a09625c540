/*
 * Tells whether a folder takes new files and whether a stream is a terminal, and how wide, with
 * one set of bodies for Windows and one for POSIX systems. On Windows both stream questions go
 * through the console handle behind the stream.
 */
#include "sys/surroundings.h"

#ifdef _WIN32
#include <windows.h>

#include <io.h>

namespace {

HANDLE console_of(std::FILE *stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

} // namespace

bool may_create_in(const std::string &)
{
    return true;
}

bool is_terminal(std::FILE *stream)
{
    DWORD mode = 0;
    // The call fails on a handle that is no console; the mode itself is not used.
    return GetConsoleMode(console_of(stream), &mode) != 0;
}

unsigned terminal_columns(std::FILE *stream)
{
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (!GetConsoleScreenBufferInfo(console_of(stream), &screen))
        return 0;
    // Both edges are inclusive, so 0 to 79 is 80 columns.
    return static_cast<unsigned>(screen.srWindow.Right - screen.srWindow.Left + 1);
}

#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

bool may_create_in(const std::string &path)
{
    // As the process's own user and groups, not as the ones it started as.
    return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool is_terminal(std::FILE *stream)
{
    return isatty(fileno(stream)) == 1;
}

unsigned terminal_columns(std::FILE *stream)
{
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

#endif
