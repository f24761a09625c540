#include "sys/surroundings.h"

#ifdef _WIN32

bool may_create_in(const std::string &)
{
    return true;
}

#else
#include <fcntl.h>
#include <unistd.h>

bool may_create_in(const std::string &path)
{
    // As the process's own user and groups, not as the ones it started as.
    return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

#endif
