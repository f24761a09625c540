#include "upright.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace {

constexpr bool host_is_little_endian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Where a format keeps each channel in the value of one pixel, read in the
// host's byte order; no alpha shift for a format without alpha.
struct pixel_layout {
    int bytes;
    int red, green, blue;
    std::optional<int> alpha;
};

std::optional<pixel_layout> layout_of(int format)
{
    switch (format) {
    case ALLEGRO_PIXEL_FORMAT_ARGB_8888:
        return pixel_layout{4, 16, 8, 0, 24};
    case ALLEGRO_PIXEL_FORMAT_RGBA_8888:
        return pixel_layout{4, 24, 16, 8, 0};
    case ALLEGRO_PIXEL_FORMAT_ABGR_8888:
        return pixel_layout{4, 0, 8, 16, 24};
    case ALLEGRO_PIXEL_FORMAT_XBGR_8888:
        return pixel_layout{4, 0, 8, 16, std::nullopt};
    case ALLEGRO_PIXEL_FORMAT_RGBX_8888:
        return pixel_layout{4, 24, 16, 8, std::nullopt};
    case ALLEGRO_PIXEL_FORMAT_XRGB_8888:
        return pixel_layout{4, 16, 8, 0, std::nullopt};
    case ALLEGRO_PIXEL_FORMAT_RGB_888:
        return pixel_layout{3, 16, 8, 0, std::nullopt};
    case ALLEGRO_PIXEL_FORMAT_BGR_888:
        return pixel_layout{3, 0, 8, 16, std::nullopt};
    case ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE:
        // Bytes red, green, blue, alpha whatever the host.
        return host_is_little_endian ? pixel_layout{4, 0, 8, 16, 24}
                                     : pixel_layout{4, 24, 16, 8, 0};
    default:
        return std::nullopt;
    }
}

std::uint32_t read_pixel(const unsigned char *at, int bytes)
{
    if (bytes == 4) {
        std::uint32_t value;
        std::memcpy(&value, at, 4);
        return value;
    }
    if (host_is_little_endian)
        return at[0] | at[1] << 8 | std::uint32_t(at[2]) << 16;
    return std::uint32_t(at[0]) << 16 | at[1] << 8 | at[2];
}

void write_pixel(unsigned char *at, int bytes, std::uint32_t value)
{
    if (bytes == 4) {
        std::memcpy(at, &value, 4);
        return;
    }
    const unsigned char low = value & 0xFF, middle = (value >> 8) & 0xFF, high = value >> 16;
    at[0] = host_is_little_endian ? low : high;
    at[1] = middle;
    at[2] = host_is_little_endian ? high : low;
}

// A pixel moved into another layout; a picture without alpha is opaque.
std::uint32_t converted(std::uint32_t value, const pixel_layout &from, const pixel_layout &to)
{
    auto channel = [value](int shift) { return (value >> shift) & 0xFF; };
    std::uint32_t result = channel(from.red) << to.red | channel(from.green) << to.green |
                           channel(from.blue) << to.blue;
    if (to.alpha)
        result |= (from.alpha ? channel(*from.alpha) : 0xFFu) << *to.alpha;
    return result;
}

bool same_layout(const pixel_layout &a, const pixel_layout &b)
{
    return a.bytes == b.bytes && a.red == b.red && a.green == b.green && a.blue == b.blue &&
           a.alpha == b.alpha;
}

// Where the stored pixel of shown column 0 of shown row y lies, and how far
// the next shown column is from it, in bytes.
struct source_walk {
    std::ptrdiff_t start;
    std::ptrdiff_t step;
};

source_walk walk_for(int orientation, int y, int width, int height, std::ptrdiff_t pixel,
                     std::ptrdiff_t pitch)
{
    auto at = [pixel, pitch](int stored_x, int stored_y) {
        return stored_y * pitch + stored_x * pixel;
    };
    switch (orientation) {
    case 2:
        return {at(width - 1, y), -pixel};
    case 3:
        return {at(width - 1, height - 1 - y), -pixel};
    case 4:
        return {at(0, height - 1 - y), pixel};
    case 5:
        return {at(y, 0), pitch};
    case 6:
        return {at(y, height - 1), -pitch};
    case 7:
        return {at(width - 1 - y, height - 1), -pitch};
    case 8:
        return {at(width - 1 - y, 0), pitch};
    default:
        return {at(0, y), pixel};
    }
}

void copy_rows(const ALLEGRO_LOCKED_REGION &from, const pixel_layout &from_layout,
               const ALLEGRO_LOCKED_REGION &to, const pixel_layout &to_layout, int orientation,
               int first_row, picture_size stored, picture_size half)
{
    const auto *source = static_cast<const unsigned char *>(from.data);
    const bool same = same_layout(from_layout, to_layout);
    for (int row = 0; row < half.height; ++row) {
        const source_walk walk = walk_for(orientation, first_row + row, stored.width, stored.height,
                                          from_layout.bytes, from.pitch);
        const unsigned char *in = source + walk.start;
        auto *out = static_cast<unsigned char *>(to.data) + std::ptrdiff_t(row) * to.pitch;
        for (int column = 0; column < half.width; ++column, in += walk.step) {
            if (same)
                std::memcpy(out, in, to_layout.bytes);
            else
                write_pixel(out, to_layout.bytes,
                            converted(read_pixel(in, from_layout.bytes), from_layout, to_layout));
            out += to_layout.bytes;
        }
    }
}

} // namespace

picture_size upright_size(int width, int height, int orientation)
{
    if (orientation >= 5 && orientation <= 8)
        return {height, width};
    return {width, height};
}

bool fill_upright_half(ALLEGRO_BITMAP *picture, int orientation, int first_row,
                       ALLEGRO_BITMAP *half)
{
    const picture_size stored{al_get_bitmap_width(picture), al_get_bitmap_height(picture)};
    const picture_size shown = upright_size(stored.width, stored.height, orientation);
    const picture_size wanted{al_get_bitmap_width(half), al_get_bitmap_height(half)};
    if (wanted.width != shown.width || first_row < 0 || first_row > shown.height - wanted.height)
        return false;
    const std::optional<pixel_layout> from_layout = layout_of(al_get_bitmap_format(picture));
    const std::optional<pixel_layout> to_layout = layout_of(al_get_bitmap_format(half));
    if (!from_layout || !to_layout)
        return false;

    const ALLEGRO_LOCKED_REGION *from =
        al_lock_bitmap(picture, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
    if (!from)
        return false;
    const ALLEGRO_LOCKED_REGION *to =
        al_lock_bitmap(half, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_WRITEONLY);
    if (!to) {
        al_unlock_bitmap(picture);
        return false;
    }
    copy_rows(*from, *from_layout, *to, *to_layout, orientation, first_row, stored, wanted);
    al_unlock_bitmap(half);
    al_unlock_bitmap(picture);
    return true;
}
