#ifndef HALVE_PLATFORM_H
#define HALVE_PLATFORM_H

#include <cstdint>
#include <string>

// The few things the tool needs from the operating system that standard C++
// does not offer.

// Creates path for writing, failing if anything at all already stands there,
// a link included. The mode leaves the final permissions to the umask.
// Returns a descriptor, or -1 with errno set.
int create_exclusively(const std::string &path);

void close_descriptor(int fd);

// The memory the process may use in bytes: the machine's physical memory,
// or 0 when unknown.
std::uint64_t usable_memory();

// How much more address space the process may take, in bytes: what its
// limit leaves, or on 32-bit Windows what is free of its own.
std::uint64_t address_space_left();

#endif
