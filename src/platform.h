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

// The machine's physical memory in bytes, or 0 when unknown.
std::uint64_t physical_memory();

#endif
