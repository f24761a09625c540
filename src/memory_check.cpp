#include "memory_check.h"

#include "platform.h"

#include <climits>
#include <cstdlib>
#include <limits>

namespace {

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t mebibyte = 1024 * 1024;
// A half holds at most four bytes a pixel, whatever its format.
constexpr unsigned half_bytes_per_pixel = 4;

std::uint64_t times(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > saturated / b ? saturated : a * b;
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b)
{
    return a > saturated - b ? saturated : a + b;
}

} // namespace

std::uint64_t bytes_to_halve(std::uint64_t width, std::uint64_t height, unsigned bytes_per_pixel,
                             std::uint64_t decoder_bytes)
{
    const std::uint64_t picture = times(times(width, height), bytes_per_pixel);
    const std::uint64_t halves = times(times(width, height / 2 * 2), half_bytes_per_pixel);
    return plus(plus(picture, halves), decoder_bytes);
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

bitmap_ptr create_checked_bitmap(int width, int height, int format, std::string &failure)
{
    const std::uint64_t pixel_size = static_cast<std::uint64_t>(al_get_pixel_size(format));
    const std::uint64_t row = times(static_cast<std::uint64_t>(width), pixel_size);
    const std::uint64_t bytes = times(row, static_cast<std::uint64_t>(height));
    // The library keeps a bitmap's row length and size in an int.
    if (width <= 0 || height <= 0 || bytes > INT_MAX) {
        failure = "too large for the image library: " + std::to_string(width) + "x" +
                  std::to_string(height) + " is more than it holds in one picture";
        return bitmap_ptr{};
    }
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_format(format);
    bitmap_ptr bitmap(al_create_bitmap(width, height));
    al_restore_state(&state);
    // The library does not check that it got a bitmap's pixel memory; a
    // bitmap without it locks with no data.
    bool has_pixels = false;
    if (bitmap) {
        const ALLEGRO_LOCKED_REGION *lock =
            al_lock_bitmap(bitmap.get(), format, ALLEGRO_LOCK_READONLY);
        has_pixels = lock && lock->data;
        if (lock)
            al_unlock_bitmap(bitmap.get());
    }
    if (!has_pixels) {
        failure = memory_shortage(static_cast<std::uint64_t>(width),
                                  static_cast<std::uint64_t>(height), bytes);
        return bitmap_ptr{};
    }
    return bitmap;
}
