/*
 * Keeps the temporary files in a doubly linked list threaded through their owner objects, guarded
 * by one mutex. An owner joins the list in the same locked step that makes its file, and leaves it
 * through release, remove or its destructor. The ending process takes that mutex and deletes
 * whatever is still listed.
 */
#include "output/temporaries.h"

#include "sys/system.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>

namespace {

// The files registered, as a list running through their owners.
struct registry {
    std::mutex lock;
    temporary_file *first = nullptr;
};

// Made on first use, in storage of its own, and never destroyed: a signal's
// thread may reach it while the process exits. Making it allocates nothing.
registry &the_registry()
{
    alignas(registry) static unsigned char storage[sizeof(registry)];
    static registry *const made = new (storage) registry;
    return *made;
}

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

template <typename maker> int temporary_file::register_made(const maker &make)
{
    int made = -1;
    int error = 0;
    {
        registry &every = the_registry();
        const std::lock_guard<std::mutex> guard(every.lock);
        made = make();
        // Saved at once, as the unlock may change errno, which callers compare with EEXIST to try
        // another name.
        error = errno;
        // A descriptor from create or 0 from give_name both count as made.
        if (made >= 0) {
            registered = true;
            previous = nullptr;
            next = every.first;
            if (next)
                next->previous = this;
            every.first = this;
        }
    }
    errno = error;
    return made;
}

int temporary_file::create(const std::string &path)
{
    name = path_of(path);
    return register_made([this] { return create_exclusively(name); });
}

int temporary_file::give_name(int fd, const std::string &path)
{
    name = path_of(path);
    return register_made([this, fd] { return link_unnamed(fd, name); });
}

void temporary_file::release()
{
    // After release this flag is false, so the destructor leaves the renamed file alone.
    if (!registered)
        return;
    const std::lock_guard<std::mutex> guard(the_registry().lock);
    leave_registry();
}

void temporary_file::remove()
{
    if (!registered)
        return;
    const std::lock_guard<std::mutex> guard(the_registry().lock);
    remove_quietly(name);
    leave_registry();
}

void temporary_file::leave_registry()
{
    // Without a previous owner this one is the head, so the list's start moves on.
    if (previous)
        previous->next = next;
    else
        the_registry().first = next;
    if (next)
        next->previous = previous;
    registered = false;
}

void remove_every_temporary()
{
    registry &every = the_registry();
    // Never unlocked: the process ends next.
    every.lock.lock();
    // Holding the lock keeps the nodes alive, since a registered owner's destructor waits for it.
    for (const temporary_file *file = every.first; file; file = file->next)
        remove_quietly(file->name);
}
