// Times the PNG encoder on one photo-like half: libpng's own compression
// against our own deflate on one thread and on several, and the steps of
// ours on one thread beside zlib on the same rows.
//
//     halve_png_bench [width height [threads [rounds]]]

#include "batch/work_pool.h"
#include "bitmap/upright.h"
#include "codec/codecs.h"
#include "deflate/deflate_blocks.h"
#include "deflate/deflate_parse.h"
#include "deflate/png_filter.h"
#include "deflate/png_idat.h"

#include <allegro5/allegro.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Makes an RGB picture and wraps it as a locked Allegro region, so that encode_png can read it
// with no bitmap behind it. The whole encoding is timed through libpng and then through our
// deflate on one thread and on several, and the bytes of ours are compared with libpng's. The
// stages are then timed one by one on one thread: filtering, parsing, coding the blocks and
// joining them. Each stage works on what the last round of the stage before left behind, so their
// order is fixed. zlib gets the same filtered rows at the end.
constexpr int default_width = 4608;
constexpr int default_height = 3456;
constexpr unsigned default_threads = 8;
constexpr int default_rounds = 3;
// The picture has three bytes a pixel, but the filtered rows are made from RGBA, so row sizes
// after filtering use this one.
constexpr std::size_t rgba_bytes = 4;
constexpr std::size_t rgb_bytes = 3;

unsigned char clamp_byte(double value)
{
    // Clamping comes first so that the rounded result fits a byte: 254.6 becomes 255, and so does
    // 294.
    return static_cast<unsigned char>(std::lround(std::clamp(value, 0.0, 255.0)));
}

// A decoded JPEG's rows (R, G, B bytes) with gradients, texture, edges and
// grain, as the benchmark's photos have.
std::vector<unsigned char> photo(int width, int height)
{
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * rgb_bytes);
    // A fixed start gives the same picture on every run with the same size.
    std::uint32_t noise = 12345;
    unsigned char *pixel = pixels.data();
    for (int y = 0; y < height; ++y) {
        const double fy = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x, pixel += rgb_bytes) {
            const double fx = static_cast<double>(x) / width;
            const double texture = 14 * std::sin(x * 0.71) * std::sin(y * 1.13);
            // Whole-number division cuts the picture into cells of 97 by 61 pixels, and those
            // whose column and row numbers add up to a multiple of 5 stand out by 35, with sharp
            // borders. The cell at x = 485, y = 0 is number 5 and is one of them.
            const double edge = ((x / 97 + y / 61) % 5 == 0) ? 35 : 0;
            // The unsigned product wraps at 32 bits, which is well defined. The low bits of such a
            // generator repeat after short periods, so the grain comes from the top five: 0 to 31,
            // shifted to -16 to 15.
            noise = noise * 1664525u + 1013904223u;
            const double grain = static_cast<double>(noise >> 27) - 16;
            // All three channels share one grain value, so the noise changes brightness more than
            // hue.
            pixel[0] = clamp_byte(40 + 150 * fx + 40 * fy + texture + edge + grain);
            pixel[1] = clamp_byte(60 + 120 * fy + 30 * std::sin(9 * fx) + texture + grain);
            pixel[2] = clamp_byte(200 - 110 * fx + 25 * std::sin(12 * fy) - edge + grain);
        }
    }
    return pixels;
}

double seconds_of(const std::function<void()> &work, int rounds)
{
    // Larger than any real time, so the first round replaces it; main makes sure there is at least
    // one.
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count());
    }
    return best;
}

// Has the shape encode_png and the stages expect of a task runner, but keeps all the work on the
// calling thread.
void run_in_turn(std::vector<std::function<void()>> &tasks)
{
    for (std::function<void()> &task : tasks)
        task();
}

std::string encoded(const half_view &half, const png_compression &compression)
{
    std::FILE *file = std::tmpfile();
    if (!file) {
        std::fprintf(stderr, "halve_png_bench: cannot make a temporary file\n");
        std::exit(1);
    }
    const std::string failure = encode_png(half, {}, file, compression);
    // The file starts out empty, so the position after encoding is taken as the number of bytes
    // written.
    std::string bytes(static_cast<std::size_t>(std::ftell(file)), '\0');
    // C requires a reposition between writing to a stream and reading from it, and reading has to
    // start at the first byte.
    std::rewind(file);
    const std::size_t read = std::fread(&bytes[0], 1, bytes.size(), file);
    std::fclose(file);
    // Ends the program rather than let a partial PNG into the comparison of bytes.
    if (!failure.empty() || read != bytes.size()) {
        std::fprintf(stderr, "halve_png_bench: cannot encode: %s\n", failure.c_str());
        std::exit(1);
    }
    return bytes;
}

// zlib as libpng drives it: a row at a time, then the end.
std::size_t zlib_size(const std::vector<unsigned char> &rows, std::size_t row_size)
{
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, 15, 8, Z_FILTERED);
    std::vector<unsigned char> out(png_idat_size);
    std::size_t total = 0;
    // The test is <= so that one more pass, with no input, finishes the stream. Three rows of 10
    // bytes are fed at 0, 10 and 20, and the pass at 30 ends it. This needs rows.size() to be a
    // multiple of row_size, or the finishing pass would be stepped over.
    for (std::size_t at = 0; at <= rows.size(); at += row_size) {
        const bool end = at == rows.size();
        stream.next_in = const_cast<Bytef *>(rows.data() + at);
        stream.avail_in = end ? 0 : static_cast<uInt>(row_size);
        // A full buffer may mean more output is waiting, so deflate is called again until it
        // leaves room. If the output happened to fit exactly, the extra call adds nothing.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, end ? Z_FINISH : Z_NO_FLUSH);
            total += out.size() - stream.avail_out;
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    const int width = argc > 2 ? std::atoi(argv[1]) : default_width;
    const int height = argc > 2 ? std::atoi(argv[2]) : default_height;
    const unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : default_threads;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : default_rounds;
    if (width <= 0 || height <= 0 || threads == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: halve_png_bench [width height [threads [rounds]]]\n");
        return 2;
    }

    std::vector<unsigned char> pixels = photo(width, height);
    ALLEGRO_LOCKED_REGION region{};
    // The region only points into pixels, and half points to the region, so both must stay in
    // place until the last encoding and filtering are done.
    region.data = pixels.data();
    region.format = jpeg_pixel_format;
    region.pitch = width * static_cast<int>(rgb_bytes);
    region.pixel_size = static_cast<int>(rgb_bytes);
    const half_view half{&region, jpeg_pixel_format, 1, {width, height, 0, height}};

    work_pool pool(threads - 1);
    const run_tasks on_pool = [&pool](std::vector<std::function<void()>> &tasks) {
        run_together(pool, tasks);
    };

    // Dividing height first makes the product a double, so a large picture cannot overflow int.
    // The default size prints 15.9 MP.
    std::printf("%dx%d (%.1f MP), best of %d\n", width, height, width * (height / 1e6), rounds);
    std::string libpng_bytes, ours;
    // Each timed encoding includes writing the temporary file and reading it back, so the stage
    // times further down do not add up to these totals.
    const double libpng = seconds_of(
        [&] {
            libpng_bytes = encoded(half, {run_in_turn, 0});
        },
        rounds);
    std::printf("libpng's own:        %7.3f s  %zu bytes\n", libpng, libpng_bytes.size());
    // The bytes compared are those of the last round. A difference is only printed: the run goes
    // on and the exit status stays 0.
    const double one = seconds_of([&] { ours = encoded(half, {run_in_turn, 1}); }, rounds);
    std::printf("ours, 1 thread:      %7.3f s  %s\n", one,
                ours == libpng_bytes ? "the same bytes" : "OTHER BYTES");
    const double many = seconds_of([&] { ours = encoded(half, {on_pool, threads}); }, rounds);
    std::printf("ours, %u threads:     %7.3f s  %s\n", threads, many,
                ours == libpng_bytes ? "the same bytes" : "OTHER BYTES");

    // Converts row y to RGBA in the caller's buffer and returns that buffer, so the row lasts only
    // until the buffer is used again.
    const png_row_source rows_of = [&half](std::size_t y, unsigned char *scratch) {
        upright_row(half, static_cast<int>(y), row_bytes::rgba, scratch);
        return static_cast<const unsigned char *>(scratch);
    };
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    std::vector<unsigned char> rows;
    const double filter =
        seconds_of([&] { rows = filter_png_rows(w, h, rows_of, run_in_turn); }, rounds);
    std::printf("  filtering:         %7.3f s\n", filter);
    // The extra byte is the row's filter type: 18433 bytes at width 4608.
    const std::size_t row_size = w * rgba_bytes + 1;
    const std::vector<std::size_t> feed(h, row_size);
    deflate_parse parse;
    const double parse_time = seconds_of(
        [&] {
            parse = parse_deflate(rows.data(), rows.size(), feed, png_deflate_settings(w, h),
                                  run_in_turn, 1);
        },
        rounds);
    std::printf("  parse:             %7.3f s  %zu symbols, %zu blocks\n", parse_time,
                parse.symbols.size(), parse.blocks.size());
    std::vector<block_bits> blocks(parse.blocks.size());
    const double encode = seconds_of(
        [&] {
            // The blocks refer to the symbols of the parse and to the filtered rows, so neither
            // may change before this is done.
            for (std::size_t i = 0; i < blocks.size(); ++i)
                blocks[i] = encode_block(parse.symbols.data(), parse.blocks[i], rows.data());
        },
        rounds);
    std::printf("  blocks:            %7.3f s\n", encode);
    // Sized before the clock starts, so allocating it is not part of the join time, and every
    // round writes over the same buffer.
    std::vector<unsigned char> joined(joined_size(blocks));
    const double join =
        seconds_of([&] { join_blocks(blocks, joined.data(), run_in_turn); }, rounds);
    std::printf("  join:              %7.3f s  %zu bytes\n", join, joined.size());
    std::size_t zlib_bytes = 0;
    // Compare this with parse, blocks and join together; filtering is already done in these rows.
    const double zlib = seconds_of([&] { zlib_bytes = zlib_size(rows, row_size); }, rounds);
    std::printf("zlib on the rows:    %7.3f s  %zu bytes\n", zlib, zlib_bytes);
    return 0;
}
