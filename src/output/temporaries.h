#ifndef HALVE_TEMPORARIES_H
#define HALVE_TEMPORARIES_H

#include <filesystem>
#include <string>

// The registry of temporary files: every file being written that is not yet
// an output. When a signal (on Windows, a console event) ends the process,
// every file in it is removed first, so a run never leaves one behind. The
// registry holds any number of files. It is the process's one, as a signal
// is the process's: any thread may create and release files in it.

// The owner of one temporary file, which it creates and registers in one
// step under the registry's lock, so no temporary file is ever on the disk
// unregistered. Destroying the owner of a file still registered removes the
// file. The owner is linked into the registry itself, so registering
// allocates nothing; it cannot be copied or moved.
class temporary_file {
  public:
    temporary_file() = default;
    ~temporary_file();
    temporary_file(const temporary_file &) = delete;
    temporary_file &operator=(const temporary_file &) = delete;

    // Creates path as create_exclusively does and registers it. Returns the
    // descriptor, or -1 with errno set and nothing registered. The path is
    // converted to the system's form before the file is created, the only
    // allocation, so a std::bad_alloc means no file was made. Once the
    // process is ending, this waits for the end: no file is created then.
    int create(const std::string &path);

    // Gives the unnamed file open at fd (see open_unnamed) the name path, as
    // link_unnamed does, and registers it. Returns 0, or -1 with errno set
    // and nothing registered; converts and waits as create does.
    int give_name(int fd, const std::string &path);

    // Unregisters the file, which stays where it is: for a file renamed to
    // its final name.
    void release();

    // Removes the file and unregisters it.
    void remove();

  private:
    friend void remove_every_temporary();

    // Makes the file at name by make and registers it, under the registry's
    // lock; returns what make returned, with its errno.
    template <typename maker> int register_made(const maker &make);

    // Unlinks the owner from the registry, whose lock the caller holds.
    void leave_registry();

    std::filesystem::path name;
    bool registered = false;
    temporary_file *previous = nullptr;
    temporary_file *next = nullptr;
};

// Takes the registry's lock for good and removes every file registered: the
// last thing the process does before a signal ends it. A thread that comes
// to create, release or remove a file afterwards waits until the process
// has ended.
void remove_every_temporary();

#endif
