#include "upright.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

constexpr bool host_is_little_endian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Where a format keeps each 8-bit channel within the bytes of one pixel; no
// alpha for a format without it.
struct pixel_layout {
    int bytes;
    int red, green, blue;
    std::optional<int> alpha;
};

// The library's formats name their channels from the most significant bit
// of a pixel's value, which the host stores in its own byte order.
pixel_layout by_value(int bytes, int red, int green, int blue, std::optional<int> alpha)
{
    auto byte_of = [bytes](int shift) {
        return host_is_little_endian ? shift / 8 : bytes - 1 - shift / 8;
    };
    return {bytes, byte_of(red), byte_of(green), byte_of(blue),
            alpha ? std::optional<int>(byte_of(*alpha)) : std::nullopt};
}

std::optional<pixel_layout> layout_of(int format)
{
    switch (format) {
    case ALLEGRO_PIXEL_FORMAT_ARGB_8888:
        return by_value(4, 16, 8, 0, 24);
    case ALLEGRO_PIXEL_FORMAT_RGBA_8888:
        return by_value(4, 24, 16, 8, 0);
    case ALLEGRO_PIXEL_FORMAT_ABGR_8888:
        return by_value(4, 0, 8, 16, 24);
    case ALLEGRO_PIXEL_FORMAT_XBGR_8888:
        return by_value(4, 0, 8, 16, std::nullopt);
    case ALLEGRO_PIXEL_FORMAT_RGBX_8888:
        return by_value(4, 24, 16, 8, std::nullopt);
    case ALLEGRO_PIXEL_FORMAT_XRGB_8888:
        return by_value(4, 16, 8, 0, std::nullopt);
    case ALLEGRO_PIXEL_FORMAT_RGB_888:
        return by_value(3, 16, 8, 0, std::nullopt);
    case ALLEGRO_PIXEL_FORMAT_BGR_888:
        return by_value(3, 0, 8, 16, std::nullopt);
    case ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE:
        return pixel_layout{4, 0, 1, 2, 3}; // red, green, blue, alpha on every host
    default:
        return std::nullopt;
    }
}

bool same_layout(const pixel_layout &a, const pixel_layout &b)
{
    return a.bytes == b.bytes && a.red == b.red && a.green == b.green && a.blue == b.blue &&
           a.alpha == b.alpha;
}

template <int bytes>
void copy_same(const unsigned char *in, std::ptrdiff_t step, unsigned char *out, int count)
{
    for (int i = 0; i < count; ++i, in += step, out += bytes)
        std::memcpy(out, in, bytes);
}

// Moves each channel's byte; a picture without alpha gives opaque pixels.
template <int from_bytes, int to_bytes>
void copy_converted(const unsigned char *in, std::ptrdiff_t step, unsigned char *out, int count,
                    const pixel_layout &from, const pixel_layout &to)
{
    // Held in locals: the byte writes could alias the layouts.
    const int from_red = from.red, from_green = from.green, from_blue = from.blue;
    const int to_red = to.red, to_green = to.green, to_blue = to.blue;
    if (!to.alpha) {
        for (int i = 0; i < count; ++i, in += step, out += to_bytes) {
            out[to_red] = in[from_red];
            out[to_green] = in[from_green];
            out[to_blue] = in[from_blue];
        }
        return;
    }
    const int to_alpha = *to.alpha;
    if (!from.alpha) {
        for (int i = 0; i < count; ++i, in += step, out += to_bytes) {
            out[to_red] = in[from_red];
            out[to_green] = in[from_green];
            out[to_blue] = in[from_blue];
            out[to_alpha] = 0xFF;
        }
        return;
    }
    const int from_alpha = *from.alpha;
    for (int i = 0; i < count; ++i, in += step, out += to_bytes) {
        out[to_red] = in[from_red];
        out[to_green] = in[from_green];
        out[to_blue] = in[from_blue];
        out[to_alpha] = in[from_alpha];
    }
}

void copy_row(const unsigned char *in, std::ptrdiff_t step, unsigned char *out, int count,
              const pixel_layout &from, const pixel_layout &to)
{
    if (same_layout(from, to)) {
        if (from.bytes == 4)
            copy_same<4>(in, step, out, count);
        else
            copy_same<3>(in, step, out, count);
    } else if (from.bytes == 4) {
        if (to.bytes == 4)
            copy_converted<4, 4>(in, step, out, count, from, to);
        else
            copy_converted<4, 3>(in, step, out, count, from, to);
    } else if (to.bytes == 4) {
        copy_converted<3, 4>(in, step, out, count, from, to);
    } else {
        copy_converted<3, 3>(in, step, out, count, from, to);
    }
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

// A quarter turn reads the picture down its columns. Taken in tiles, the
// picture's rows a tile reads stay in the cache from one row of the tile to
// the next.
constexpr int tile = 64;

void copy_rows(const ALLEGRO_LOCKED_REGION &from, const pixel_layout &from_layout,
               const ALLEGRO_LOCKED_REGION &to, const pixel_layout &to_layout, int orientation,
               int first_row, picture_size stored, picture_size half)
{
    const auto *source = static_cast<const unsigned char *>(from.data);
    auto *target = static_cast<unsigned char *>(to.data);
    const int tile_width = orientation >= 5 ? tile : half.width;
    const int tile_height = orientation >= 5 ? tile : half.height;
    for (int top = 0; top < half.height; top += tile_height)
        for (int left = 0; left < half.width; left += tile_width)
            for (int row = top; row < std::min(top + tile_height, half.height); ++row) {
                const source_walk walk = walk_for(orientation, first_row + row, stored.width,
                                                  stored.height, from_layout.bytes, from.pitch);
                copy_row(source + walk.start + left * walk.step, walk.step,
                         target + std::ptrdiff_t(row) * to.pitch +
                             std::ptrdiff_t(left) * to_layout.bytes,
                         std::min(tile_width, half.width - left), from_layout, to_layout);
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
