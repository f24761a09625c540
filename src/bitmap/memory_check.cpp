#include "bitmap/memory_check.h"

#include "deflate/png_idat.h"
#include "sys/fault_injection.h"
#include "sys/system.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <limits>

namespace {

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t mebibyte = 1024 * 1024;
// A half holds at most four bytes a pixel, whatever its format.
constexpr unsigned half_bytes_per_pixel = 4;
// The image library refuses any bitmap of more pixels than this, whatever
// its format, since it keeps the size of one at four bytes a pixel in an int.
constexpr std::uint64_t library_pixel_limit = INT_MAX / 4;

std::uint64_t times(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > saturated / b ? saturated : a * b;
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b)
{
    return a > saturated - b ? saturated : a + b;
}

// The library does not check that it got a bitmap's pixel memory, and
// asserts on a bitmap without it when it is locked, so a failed allocation
// is noted where it happens. Each thread notes its own, so that one
// picture's failure never touches another's.
thread_local bool allocation_failed = false;

void *watched(void *block, std::size_t bytes)
{
    if (!block && bytes != 0)
        allocation_failed = true;
    return block;
}

void *watched_malloc(std::size_t n, int, const char *, const char *function)
{
    return watched(library_allocation_fails(function) ? nullptr : std::malloc(n), n);
}

void watched_free(void *block, int, const char *, const char *)
{
    std::free(block);
}

void *watched_realloc(void *block, std::size_t n, int, const char *, const char *)
{
    return watched(std::realloc(block, n), n);
}

void *watched_calloc(std::size_t count, std::size_t n, int, const char *, const char *)
{
    return watched(std::calloc(count, n), count * n);
}

ALLEGRO_MEMORY_INTERFACE watch = {watched_malloc, watched_free, watched_realloc, watched_calloc};

} // namespace

void watch_library_allocations()
{
    al_set_memory_interface(&watch);
}

std::uint64_t bytes_to_halve(std::uint64_t width, std::uint64_t height, unsigned bytes_per_pixel,
                             std::uint64_t decoder_bytes)
{
    const std::uint64_t picture = times(times(width, height), bytes_per_pixel);
    const std::uint64_t halves = times(times(width, height / 2 * 2), half_bytes_per_pixel);
    // The rows both PNG halves' deflates hold, their rows upright either way.
    const std::uint64_t side = std::max(width, height);
    const std::uint64_t deflate_rows =
        side < saturated / (4 * half_bytes_per_pixel)
            ? 2 * png_row_memory(side * half_bytes_per_pixel + 1, side)
            : saturated;
    return plus(plus(plus(picture, halves), decoder_bytes), deflate_rows);
}

std::uint64_t memory_at_hand()
{
    const std::uint64_t usable = usable_memory();
    const std::uint64_t left = address_space_left();
    return usable != 0 && usable < left ? usable : left;
}

std::string memory_shortage(std::uint64_t width, std::uint64_t height, std::uint64_t bytes)
{
    const std::uint64_t mib = bytes / mebibyte + (bytes % mebibyte != 0);
    return "too large for the memory available: " + std::to_string(width) + "x" +
           std::to_string(height) + " needs " + std::to_string(mib) + " MiB";
}

std::string library_refusal(std::uint64_t width, std::uint64_t height)
{
    const std::uint64_t pixels = times(width, height);
    if (pixels <= library_pixel_limit)
        return "";
    return "too large for the image library: " + std::to_string(width) + "x" +
           std::to_string(height) + " is " + std::to_string(pixels) + " pixels, more than the " +
           std::to_string(library_pixel_limit) + " it holds in one picture";
}

bitmap_ptr create_checked_bitmap(int width, int height, int format, std::string &failure)
{
    const std::uint64_t pixel_size = static_cast<std::uint64_t>(al_get_pixel_size(format));
    const std::uint64_t row = times(static_cast<std::uint64_t>(width), pixel_size);
    const std::uint64_t bytes = times(row, static_cast<std::uint64_t>(height));
    if (width <= 0 || height <= 0) {
        failure = "too large for the image library: " + std::to_string(width) + "x" +
                  std::to_string(height) + " is more than it holds in one picture";
        return bitmap_ptr{};
    }
    failure =
        library_refusal(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
    if (!failure.empty())
        return bitmap_ptr{};

    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_format(format);
    allocation_failed = false;
    bitmap_ptr bitmap(al_create_bitmap(width, height));
    al_restore_state(&state);
    if (!bitmap || allocation_failed) {
        failure = memory_shortage(static_cast<std::uint64_t>(width),
                                  static_cast<std::uint64_t>(height), bytes);
        return bitmap_ptr{};
    }
    return bitmap;
}
