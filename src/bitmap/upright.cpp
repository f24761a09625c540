/*
 * Turns one row of a picture half, stored in whatever orientation and pixel format the library
 * gave, into plain RGB or RGBA bytes in shown order. A format becomes a table of byte positions,
 * and an orientation becomes a start offset and a signed step between shown columns, so one
 * copying loop serves every orientation. Callers check is_readable_format first, since upright_row
 * relies on a known format. row_in_place spares the copy where the stored bytes already are the
 * wanted row, and gives null where upright_row has to be used.
 */
#include "bitmap/upright.h"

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
    // Turns a channel's bit shift into its byte position. With 4 bytes and red at shift 16, 16 / 8
    // is 2: byte 2 on a little-endian host, byte 4 - 1 - 2 = 1 on a big-endian one.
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
    // Named by byte order in memory rather than by value, so it skips by_value, which would
    // reverse it on a big-endian host.
    case ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE:
        return pixel_layout{4, 0, 1, 2, 3}; // red, green, blue, alpha on every host
    default:
        return std::nullopt;
    }
}

// An absent alpha equals only another absent one, so XRGB and ARGB differ though their colours lie
// alike: the unused byte must not pass for alpha.
bool same_layout(const pixel_layout &a, const pixel_layout &b)
{
    return a.bytes == b.bytes && a.red == b.red && a.green == b.green && a.blue == b.blue &&
           a.alpha == b.alpha;
}

// The size is a template argument so that each memcpy has a constant length. The step is signed
// and need not be the pixel's size.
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
    // Alpha is dropped here, not blended: the colours go out as stored.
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
        // Every layout has 3 or 4 bytes a pixel, so whatever is not 4 is 3; a layout of another
        // size would need its own branch.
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

// Where the stored pixel of shown column 0 of row y of half lies, and how
// far the next shown column is from it, in bytes.
struct source_walk {
    std::ptrdiff_t start;
    std::ptrdiff_t step;
};

source_walk walk_for(const half_view &half, int y, std::ptrdiff_t pixel)
{
    const std::ptrdiff_t pitch = half.picture->pitch;
    const auto at = [&half, y, pixel, pitch](long long x) {
        const pixel_point stored =
            stored_point({x, half.place.first_row + y}, half.orientation, half.place);
        return static_cast<std::ptrdiff_t>(stored.y) * pitch +
               static_cast<std::ptrdiff_t>(stored.x) * pixel;
    };
    // Two neighbouring columns give the step for the whole row: plus or minus pixel where shown
    // columns run along a stored row, plus or minus pitch where they run down a stored column.
    return {at(0), at(1) - at(0)};
}

// Byte positions, not bit shifts, so they hold on every host.
const pixel_layout rgb_bytes_layout{3, 0, 1, 2, std::nullopt};
const pixel_layout rgba_bytes_layout{4, 0, 1, 2, 3};

} // namespace

bool is_readable_format(int format)
{
    return layout_of(format).has_value();
}

void upright_row(const half_view &half, int y, row_bytes kind, unsigned char *out)
{
    // The format must be one is_readable_format accepts, as the optional is read unchecked. out
    // needs room for picture_width pixels of 3 or 4 bytes, by kind.
    const pixel_layout from = *layout_of(half.picture_format);
    const pixel_layout &to = kind == row_bytes::rgb ? rgb_bytes_layout : rgba_bytes_layout;
    const source_walk walk = walk_for(half, y, from.bytes);
    copy_row(static_cast<const unsigned char *>(half.picture->data) + walk.start, walk.step, out,
             half.place.picture_width, from, to);
}

const unsigned char *row_in_place(const half_view &half, int y, row_bytes kind)
{
    const pixel_layout &wanted = kind == row_bytes::rgb ? rgb_bytes_layout : rgba_bytes_layout;
    const std::optional<pixel_layout> stored = layout_of(half.picture_format);
    // On a little-endian host ABGR_8888 gives bytes 0, 1, 2, 3 and so serves as RGBA, while
    // XBGR_8888 fits neither kind: it has no alpha, and a fourth byte.
    if (half.orientation != 1 || !stored || !same_layout(*stored, wanted))
        return nullptr;
    // Widened before the multiplication, so a large picture's offset is not computed in int. The
    // result points into the picture's own pixels and lasts no longer than they do.
    return static_cast<const unsigned char *>(half.picture->data) +
           std::ptrdiff_t(half.place.first_row + y) * half.picture->pitch;
}
