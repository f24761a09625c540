#include "deflate/png_idat.h"

#include "deflate/zlib_stream.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::size_t rgba_bytes = 4;
constexpr int max_window_bits = 15;
// libpng sizes its window to the image data only below this many bytes.
constexpr std::size_t small_image_data = 16384;
// zlib needs this much beyond the data in its window to see all of it.
constexpr std::size_t zlib_lookahead = 262;
// libpng works the image data's size out exactly only for rows and heights
// below this.
constexpr std::size_t libpng_size_limit = 32768;
constexpr unsigned unknown_size = 0xffffffffu;
// The least image data worth a segment of its own.

// The image data's size as libpng works it out to choose a window: exact
// for a picture of fewer than 32768 rows of fewer than 32768 bytes, else as
// large as a 32-bit size goes.
std::size_t libpng_image_size(std::size_t width, std::size_t height)
{
    const std::size_t row_bytes = width * rgba_bytes;
    if (row_bytes < libpng_size_limit && height < libpng_size_limit)
        return (row_bytes + 1) * height;
    return unknown_size;
}

} // namespace

// The first header byte names the smallest window that holds the whole
// image data, and the check bits of the second are made again (its level
// bits kept).
void fit_png_window(std::string &stream, std::size_t width, std::size_t height)
{
    const std::size_t image_size = libpng_image_size(width, height);
    if (image_size > small_image_data || stream.size() < 2)
        return;
    unsigned cmf = static_cast<unsigned char>(stream[0]);
    if ((cmf & 0x0f) != 8 || (cmf & 0xf0) > 0x70)
        return;
    unsigned info = cmf >> 4;
    unsigned half_window = 1u << (info + 7);
    if (image_size > half_window)
        return;
    do {
        half_window >>= 1;
        --info;
    } while (info > 0 && image_size <= half_window);
    cmf = (cmf & 0x0f) | info << 4;
    unsigned flg = static_cast<unsigned char>(stream[1]) & 0xe0;
    flg += 0x1f - ((cmf << 8) + flg) % 0x1f;
    stream[0] = static_cast<char>(cmf);
    stream[1] = static_cast<char>(flg);
}

deflate_settings png_deflate_settings(std::size_t width, std::size_t height)
{
    int window_bits = max_window_bits;
    const std::size_t image_size = libpng_image_size(width, height);
    if (image_size <= small_image_data) {
        std::size_t half_window = std::size_t{1} << (window_bits - 1);
        while (image_size + zlib_lookahead <= half_window) {
            half_window >>= 1;
            --window_bits;
        }
    }
    return {window_bits, default_png_filters(width, height) != png_filter_none};
}

std::string png_image_stream(std::size_t width, std::size_t height, const png_row_source &row_at,
                             const run_tasks &run, unsigned segments)
{
    std::vector<unsigned char> rows = filter_png_rows(width, height, row_at, run);
    const std::vector<std::size_t> feed(height, width * rgba_bytes + 1);
    const std::size_t most_segments = std::max<std::size_t>(1, rows.size() / png_segment_bytes);
    std::string stream =
        deflate_exactly(rows.data(), rows.size(), feed, png_deflate_settings(width, height), run,
                        static_cast<unsigned>(std::min<std::size_t>(segments, most_segments)));
    fit_png_window(stream, width, height);
    return stream;
}
