#ifndef HALVE_MEMORY_CHECK_H
#define HALVE_MEMORY_CHECK_H

#include "bitmap/bitmap_ptr.h"

#include <cstdint>
#include <string>

// All sizes are computed in 64 bits and saturate instead of wrapping, so a
// header that claims absurd dimensions can only ask for too much.

// The most memory that decoding a width x height picture into a bitmap of
// bytes_per_pixel and halving it take at once: the picture, its two halves
// (at most four bytes a pixel) and the decoder's own working memory.
std::uint64_t bytes_to_halve(std::uint64_t width, std::uint64_t height, unsigned bytes_per_pixel,
                             std::uint64_t decoder_bytes);

// The most memory the process can have now: the memory of the machine or
// of its container, and what is left of the process's address space.
std::uint64_t memory_at_hand();

// The reason to refuse a width x height picture whose halving takes bytes
// that cannot be had: "too large for the memory available: WxH needs N MiB".
std::string memory_shortage(std::uint64_t width, std::uint64_t height, std::uint64_t bytes);

// "" when the image library holds a width x height picture in one bitmap,
// or else the reason to refuse it: "too large for the image library: WxH
// is N pixels, more than the M it holds in one picture". The library's
// limit is on the pixels, whatever their format.
std::string library_refusal(std::uint64_t width, std::uint64_t height);

// Routes the image library's allocations through a watch that notes, for
// each thread, any it could not make: the library itself goes on as if it
// had the memory. Call once, before the library starts.
void watch_library_allocations();

// A new memory bitmap in format whose pixel memory the library really got,
// its size checked against what the library can hold in one bitmap. Empty,
// with failure set to the reason, when it cannot be had.
bitmap_ptr create_checked_bitmap(int width, int height, int format, std::string &failure);

#endif
