#include "memory_check.h"

#include "platform.h"

#include <cstdlib>
#include <limits>

namespace {

// A memory bitmap holds at most four bytes a pixel, whatever its format.
constexpr std::uint64_t bytes_per_pixel = 4;

std::uint64_t pixels(int width, int height)
{
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

} // namespace

std::uint64_t bytes_for_halves(int width, int height)
{
    return 2 * pixels(width, height / 2) * bytes_per_pixel;
}

std::uint64_t bytes_to_halve(int width, int height)
{
    return pixels(width, height) * bytes_per_pixel + bytes_for_halves(width, height);
}

bool memory_available(std::uint64_t bytes)
{
    if (bytes == 0)
        return true;
    const std::uint64_t usable = usable_memory();
    if (usable != 0 && bytes > usable)
        return false;
    if (bytes > std::numeric_limits<std::size_t>::max())
        return false;
    // The block is never touched, so it costs address space only, and only
    // for as long as this call.
    // Kept in a volatile so that the compiler cannot drop the allocation.
    void *volatile probe = std::malloc(static_cast<std::size_t>(bytes));
    const bool granted = probe != nullptr;
    std::free(probe);
    return granted;
}

std::string describe_need(int width, int height, std::uint64_t bytes)
{
    constexpr std::uint64_t mebibyte = 1024 * 1024;
    return std::to_string(width) + "x" + std::to_string(height) + " needs " +
           std::to_string((bytes + mebibyte - 1) / mebibyte) + " MiB";
}
