#include "sys/system.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace {

HANDLE console_of(std::FILE *stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

} // namespace

void set_up_standard_streams()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The C runtime buffers a line-buffered stream fully; every line is one
    // write when the stream is not buffered at all.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

bool is_terminal(std::FILE *stream)
{
    DWORD mode = 0;
    return GetConsoleMode(console_of(stream), &mode) != 0;
}

unsigned terminal_columns(std::FILE *stream)
{
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (!GetConsoleScreenBufferInfo(console_of(stream), &screen))
        return 0;
    return static_cast<unsigned>(screen.srWindow.Right - screen.srWindow.Left + 1);
}
