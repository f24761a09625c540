#include "deflate/png_idat.h"

#include "deflate/zlib_stream.h"

#include <algorithm>
#include <functional>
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
// The image data is parsed in pieces of this size, at most as many at a
// time as there are segments; smaller ones cost more to start (each seeds
// its chains with a window's strings), larger ones hold more at once.
constexpr std::size_t png_piece_bytes = 256 * 1024;
// A small half is parsed in fewer pieces at a time, none with less than
// this much of it: each piece holds its own chains whatever its length, and
// seeds them with a window's strings.
constexpr std::size_t least_bytes_per_piece = 2560 * 1024;
// The rows of a batch are filtered in at most this many tasks, each holding
// three rows of its own at most: two read upright and the zeros above the
// first.
constexpr std::size_t filter_tasks = 8;
constexpr std::size_t rows_per_task_held = 3;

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

std::uint64_t png_deflate_memory(unsigned segments)
{
    return deflate_stream_memory({png_piece_bytes, std::max(segments, 1u), 1}, max_window_bits);
}

std::uint64_t png_pair_memory(unsigned segments)
{
    return 2 * png_deflate_memory(segments);
}

std::uint64_t png_row_memory(std::uint64_t row_bytes, std::uint64_t rows)
{
    return (filter_tasks * rows_per_task_held + 2) * row_bytes + sizeof(std::size_t) * rows;
}

bool stream_png_image(std::size_t width, std::size_t height, const png_row_source &row_at,
                      const run_tasks &run, unsigned segments, const stream_sink &sink)
{
    const std::size_t row = width * rgba_bytes + 1;
    const deflate_settings settings = png_deflate_settings(width, height);
    std::string header = zlib_header(settings.window_bits);
    fit_png_window(header, width, height);
    // libpng feeds zlib a row at a time.
    const std::vector<std::size_t> feed(height, row);
    const stream_source source = [&](std::size_t begin, std::size_t end, unsigned char *out,
                                     const run_tasks &filter_run) {
        const std::size_t first = begin / row, last = (end + row - 1) / row;
        const std::size_t per_task = (last - first + filter_tasks - 1) / filter_tasks;
        std::vector<std::function<void()>> tasks;
        for (std::size_t from = first; from < last; from += per_task) {
            const std::size_t to = std::min(last, from + per_task);
            tasks.push_back([&, from, to] {
                filter_png_row_range(width, height, from, to, row_at, out + (from - first) * row,
                                     nullptr);
            });
        }
        run_each(filter_run, tasks);
    };
    const std::size_t size = row * height;
    const unsigned pieces = static_cast<unsigned>(
        std::clamp<std::size_t>(size / least_bytes_per_piece, 1, std::max(segments, 1u)));
    return deflate_streaming(source, size, feed, settings, header, {png_piece_bytes, pieces, row},
                             run, sink);
}

std::string png_image_stream(std::size_t width, std::size_t height, const png_row_source &row_at,
                             const run_tasks &run, unsigned segments)
{
    std::string stream;
    stream_png_image(width, height, row_at, run, segments,
                     [&stream](const unsigned char *bytes, std::size_t size) {
                         stream.append(reinterpret_cast<const char *>(bytes), size);
                         return true;
                     });
    return stream;
}
