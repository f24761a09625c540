#ifndef HALVE_MEMORY_CHECK_H
#define HALVE_MEMORY_CHECK_H

#include <cstdint>
#include <string>

// The most memory that halving a width x height picture takes at once: the
// decoded picture and its two halves, which the encoders read in place.
std::uint64_t bytes_to_halve(int width, int height);

// The memory the two halves of such a picture take.
std::uint64_t bytes_for_halves(int width, int height);

// Whether that much memory can be had now. The library does not always
// report an allocation it could not make, so the tool asks before it does:
// within the machine's physical memory and the process's memory limit, and granted by the
// allocator, which honours a limit on the address space.
bool memory_available(std::uint64_t bytes);

// "WxH needs N MiB", for messages.
std::string describe_need(int width, int height, std::uint64_t bytes);

#endif
