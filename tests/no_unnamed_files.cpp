// Loaded into a run with LD_PRELOAD, makes every file system look like one
// without unnamed files (O_TMPFILE), as NFS or FAT are: the run then names
// each temporary file as it starts writing it, and the tests can watch the
// named ones come and go.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>

namespace {

using open_function = int (*)(const char *, int, ...);
using openat_function = int (*)(int, const char *, int, ...);

bool is_unnamed(int flags)
{
    // O_TMPFILE includes the O_DIRECTORY bit, so the whole value is compared; a bare non-zero test
    // would also refuse a plain open of a folder.
    return (flags & O_TMPFILE) == O_TMPFILE;
}

mode_t mode_of(int flags, va_list arguments)
{
    // Callers pass a mode only along with O_CREAT or O_TMPFILE, and reading an argument that was
    // not passed is undefined. Any other open gets 0, which the real function ignores.
    return (flags & O_CREAT) || is_unnamed(flags) ? va_arg(arguments, mode_t) : 0;
}

template <typename function> function next(const char *name)
{
    // RTLD_NEXT searches the libraries after this one, so it finds the real function. Calling open
    // by its name here would come back to the wrapper without end.
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

int refuse()
{
    // The error open gives on a file system without O_TMPFILE, so callers take the same path as
    // there.
    errno = EOPNOTSUPP;
    return -1;
}

} // namespace

// The C linkage keeps the name unmangled, so that the dynamic linker binds callers to it; #name
// hands the same name to dlsym.
#define HALVE_OPEN(name)                                                                           \
    extern "C" int name(const char *path, int flags, ...)                                          \
    {                                                                                              \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        const mode_t mode = mode_of(flags, arguments);                                             \
        va_end(arguments);                                                                         \
        return is_unnamed(flags) ? refuse() : next<open_function>(#name)(path, flags, mode);       \
    }

#define HALVE_OPENAT(name)                                                                         \
    extern "C" int name(int folder, const char *path, int flags, ...)                              \
    {                                                                                              \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        const mode_t mode = mode_of(flags, arguments);                                             \
        va_end(arguments);                                                                         \
        return is_unnamed(flags) ? refuse()                                                        \
                                 : next<openat_function>(#name)(folder, path, flags, mode);        \
    }

// The 64 names are symbols of their own, which programs built for large files may call, so each
// needs its wrapper.
HALVE_OPEN(open)
HALVE_OPEN(open64)
HALVE_OPENAT(openat)
HALVE_OPENAT(openat64)
