#include "sys/system.h"

void set_up_standard_streams()
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}
