#ifndef HALVE_MEMORY_CHECK_H
#define HALVE_MEMORY_CHECK_H

#include <cstdint>
#include <string>

// The most memory that halving a width x height picture takes at once: the
// decoded picture, its two halves, and the copy of a half that an encoder
// may make to convert its pixels.
std::uint64_t bytes_to_halve(int width, int height);

// The memory the two halves of such a picture take, with an encoder's copy.
std::uint64_t bytes_for_halves(int width, int height);

// Whether that much memory can be had now. The library does not always
// report an allocation it could not make, so the tool asks before it does:
// within the machine's physical memory, and granted by the allocator, which
// honours a limit on the address space.
bool memory_available(std::uint64_t bytes);

// "WxH needs N MiB", for messages.
std::string describe_need(int width, int height, std::uint64_t bytes);

#endif
