#include "sys/system.h"

#include <fcntl.h>
#include <io.h>

void set_up_standard_streams()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The C runtime buffers a line-buffered stream fully; every line is one
    // write when the stream is not buffered at all.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}
