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

output_kind standard_output_kind()
{
    // A process has one console at most, so two streams on consoles share it.
    if (is_terminal(stdout))
        return is_terminal(stderr) ? output_kind::same_terminal : output_kind::other_terminal;
    switch (GetFileType(console_of(stdout))) {
    case FILE_TYPE_DISK:
        return output_kind::regular_file;
    case FILE_TYPE_PIPE:
        return output_kind::pipe;
    case FILE_TYPE_CHAR:
        // The NUL device, the one character device that is no console.
        return output_kind::null_device;
    default:
        return output_kind::other;
    }
}

void write_at_once(std::FILE *stream, const char *data, std::size_t size)
{
    const HANDLE handle = console_of(stream);
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_PIPE)
        return;
    DWORD written = 0;
    WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr);
}
