#include "output/temporaries.h"

#include "sys/system.h"

#include <cerrno>
#include <mutex>
#include <system_error>

namespace {

// The files registered, as a list running through their owners. Both parts
// need no construction at run time and no destruction, so the registry
// stands from the start of the process to its very end, when a signal's
// thread may still reach it.
struct registry {
    std::mutex lock;
    temporary_file *first = nullptr;
};

registry temporaries;

void remove_quietly(const std::filesystem::path &name)
{
    std::error_code ignored;
    std::filesystem::remove(name, ignored);
}

} // namespace

temporary_file::~temporary_file()
{
    remove();
}

int temporary_file::create(const std::string &path)
{
    name = path_of(path);
    int fd = -1;
    int error = 0;
    {
        const std::lock_guard<std::mutex> guard(temporaries.lock);
        fd = create_exclusively(name);
        error = errno;
        if (fd >= 0) {
            registered = true;
            previous = nullptr;
            next = temporaries.first;
            if (next)
                next->previous = this;
            temporaries.first = this;
        }
    }
    errno = error;
    return fd;
}

void temporary_file::release()
{
    if (!registered)
        return;
    const std::lock_guard<std::mutex> guard(temporaries.lock);
    leave_registry();
}

void temporary_file::remove()
{
    if (!registered)
        return;
    const std::lock_guard<std::mutex> guard(temporaries.lock);
    remove_quietly(name);
    leave_registry();
}

void temporary_file::leave_registry()
{
    if (previous)
        previous->next = next;
    else
        temporaries.first = next;
    if (next)
        next->previous = previous;
    registered = false;
}

void remove_every_temporary()
{
    // Never unlocked: the process ends next.
    temporaries.lock.lock();
    for (const temporary_file *file = temporaries.first; file; file = file->next)
        remove_quietly(file->name);
}
