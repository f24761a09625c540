#include "sys/system.h"

#include <sys/ioctl.h>
#include <unistd.h>

void set_up_standard_streams()
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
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
