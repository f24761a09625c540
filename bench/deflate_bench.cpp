// halve_deflate_bench: times our deflate parse against zlib's deflate on the
// rows libpng hands zlib for one half of a 16-megapixel photo (RGBA, filtered
// by libpng's own heuristic), fed a row at a time as libpng feeds it.
// Usage: halve_deflate_bench [width height [rounds [threads [grain]]]]

#include "deflate/deflate_parse.h"
#include "batch/work_pool.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Makes a picture from a fixed seed, has libpng write it as a PNG in memory, and inflates that
// PNG's IDAT data to get the filtered rows back. Those rows are then run through zlib and through
// parse_deflate, first in one segment and then in several, and the shortest time of each is
// printed. The rows are built once, before any clock starts, and are only read after that. The row
// length passed to each must be the one the rows were built with.
const int default_width = 4896;
const int default_height = 1632;
const int default_rounds = 3;
const unsigned default_threads = 8;
const int default_grain = 3;

// A photo-like picture: light and shade over several scales, with grain of
// up to grain levels either way.
bytes photo(int width, int height, int grain)
{
    std::mt19937 random(1);
    bytes pixels(static_cast<std::size_t>(width) * height * 4);
    struct octave {
        int step;
        double weight;
        std::vector<double> grid;
        int columns;
    };
    std::vector<octave> octaves;
    // A coarser grid weighs more: step 512 gets 96, step 128 gets 28.5, step 32 about 11.6 and
    // step 8 about 7.4.
    for (int step : {512, 128, 32, 8}) {
        // Interpolation reads the grid point to the right of the pixel's cell and the one below
        // it, hence the 2 extra columns and rows. At width 4896 and step 512 the last pixel is in
        // cell 9 and reads column 10, the last of 11.
        octave o{step, step / 512.0 * 90 + 6, {}, width / step + 2};
        o.grid.resize(static_cast<std::size_t>(o.columns) * (height / step + 2) * 3);
        for (double &value : o.grid)
            value = static_cast<double>(random() % 2001) / 1000.0 - 1;
        octaves.push_back(o);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                double value = 128;
                for (const octave &o : octaves) {
                    // Blends the four grid points around the pixel. With step 8, x = 10 lies in
                    // cell 1 a quarter of the way across, so column 1 counts for 0.75 and column 2
                    // for 0.25.
                    int gx = x / o.step, gy = y / o.step;
                    double fx = static_cast<double>(x % o.step) / o.step;
                    double fy = static_cast<double>(y % o.step) / o.step;
                    auto at = [&](int i, int j) {
                        return o.grid[(static_cast<std::size_t>(j) * o.columns + i) * 3 + c];
                    };
                    double top = at(gx, gy) * (1 - fx) + at(gx + 1, gy) * fx;
                    double bottom = at(gx, gy + 1) * (1 - fx) + at(gx + 1, gy + 1) * fx;
                    value += o.weight * (top * (1 - fy) + bottom * fy);
                }
                // A grain of 3 draws 0 to 6 and shifts it to -3 to 3; a grain of 0 adds nothing.
                // main refuses a negative grain.
                value += static_cast<int>(random() % (2 * grain + 1)) - grain;
                // The weights add up to about 143.5 around a middle of 128, so the value can pass
                // either end. It is clamped first because converting an out-of-range double to
                // unsigned char is undefined.
                pixels[(static_cast<std::size_t>(y) * width + x) * 4 + c] =
                    static_cast<unsigned char>(std::min(255.0, std::max(0.0, value)));
            }
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    return pixels;
}

// libpng hands over its output in pieces of its own choosing, so each is appended. The io pointer
// is the vector given to png_set_write_fn.
void keep_bytes(png_structp png, png_bytep data, png_size_t length)
{
    bytes *out = static_cast<bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Given a null flush function, png_set_write_fn falls back on one that treats the io pointer as a
// FILE, which here is a vector.
void no_flush(png_structp) {}

// The filtered rows libpng gives zlib for pixels: its PNG's IDAT inflated.
bytes filtered_rows(const bytes &pixels, int width, int height)
{
    bytes file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here. Leaving the process at once means no local
    // changed since setjmp is read again.
    if (setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "halve_deflate_bench: cannot write the picture\n");
        std::exit(EXIT_FAILURE);
    }
    png_set_write_fn(png, &file, keep_bytes, no_flush);
    // The level affects only the compressed size, which is undone below.
    png_set_compression_level(png, Z_DEFAULT_COMPRESSION);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels.data() + static_cast<std::size_t>(y) * width * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);

    bytes compressed;
    // A PNG starts with 8 signature bytes. Each chunk then has a 4-byte length, a 4-byte type, its
    // data and a 4-byte CRC, so 12 bytes surround the data: IHDR at 8 holds 13 bytes, and the next
    // chunk starts at 33.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        std::size_t length = static_cast<std::size_t>(file[at]) << 24 | file[at + 1] << 16 |
                             file[at + 2] << 8 | file[at + 3];
        // One zlib stream runs through all the IDAT chunks and may be cut anywhere, so their data
        // must be joined before inflating.
        if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0)
            compressed.insert(compressed.end(), file.data() + at + 8,
                              file.data() + at + 8 + length);
        at += length + 12;
    }
    // Each row is a filter-type byte and then its pixels, 19585 bytes at width 4896.
    bytes rows(static_cast<std::size_t>(height) * (width * 4 + 1));
    // Room available on the way in, bytes written on the way out, so comparing it afterwards
    // catches a stream that ends early.
    uLongf size = static_cast<uLongf>(rows.size());
    if (uncompress(rows.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())) !=
            Z_OK ||
        size != rows.size()) {
        std::fprintf(stderr, "halve_deflate_bench: cannot inflate the picture's rows\n");
        std::exit(EXIT_FAILURE);
    }
    return rows;
}

// zlib as libpng runs it, output thrown away; returns the stream's size.
std::size_t zlib_deflate(const bytes &rows, std::size_t row)
{
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, 15, 8, Z_FILTERED);
    unsigned char buffer[8192];
    std::size_t total = 0;
    for (std::size_t at = 0; at < rows.size(); at += row) {
        stream.next_in = const_cast<Bytef *>(rows.data() + at);
        stream.avail_in = static_cast<uInt>(row);
        // Once a row is taken in, zlib may still hold output that did not fit the buffer; a later
        // call delivers it.
        while (stream.avail_in > 0) {
            stream.next_out = buffer;
            stream.avail_out = sizeof buffer;
            deflate(&stream, Z_NO_FLUSH);
            total += sizeof buffer - stream.avail_out;
        }
    }
    int ret;
    // Z_FINISH returns Z_OK while output remains and Z_STREAM_END once the stream is complete.
    do {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        ret = deflate(&stream, Z_FINISH);
        total += sizeof buffer - stream.avail_out;
    } while (ret == Z_OK);
    deflateEnd(&stream);
    return total;
}

template <typename work> double best_seconds(int rounds, work &&job)
{
    // Other work on the machine only adds time, so the shortest round is the closest to the job's
    // own cost. rounds must be at least 1, or this starting value is returned.
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        job();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    // Width and height count only as a pair: a lone width is ignored and both defaults are used.
    // Text that is not a number reads as 0, which the check below refuses for all but grain.
    int width = argc > 2 ? std::atoi(argv[1]) : default_width;
    int height = argc > 2 ? std::atoi(argv[2]) : default_height;
    int rounds = argc > 3 ? std::atoi(argv[3]) : default_rounds;
    unsigned threads = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : default_threads;
    int grain = argc > 5 ? std::atoi(argv[5]) : default_grain;
    if (width <= 0 || height <= 0 || rounds <= 0 || threads == 0 || grain < 0) {
        std::fprintf(stderr,
                     "usage: halve_deflate_bench [width height [rounds [threads [grain]]]]\n");
        return EXIT_FAILURE;
    }
    bytes rows = filtered_rows(photo(width, height, grain), width, height);
    std::size_t row = static_cast<std::size_t>(width) * 4 + 1;
    // One entry for each row, adding up to rows.size().
    std::vector<std::size_t> feed(static_cast<std::size_t>(height), row);
    std::printf("%d x %d RGBA, %zu bytes of filtered rows\n", width, height, rows.size());

    std::size_t stream = 0;
    double zlib_time = best_seconds(rounds, [&]() { stream = zlib_deflate(rows, row); });
    std::printf("zlib deflate:            %.3f s (%zu bytes)\n", zlib_time, stream);

    deflate_settings settings{15, true};
    run_tasks serial = [](std::vector<std::function<void()>> &tasks) {
        for (std::function<void()> &task : tasks)
            task();
    };
    std::size_t symbols = 0;
    double one = best_seconds(rounds, [&]() {
        symbols = parse_deflate(rows.data(), rows.size(), feed, settings, serial, 1).symbols.size();
    });
    // zlib's time also covers coding the symbols into bits, while ours stops at the symbols, so
    // the percentage sets one stage against a whole deflate.
    std::printf("parse, 1 segment:        %.3f s (%zu symbols), %.0f%% of zlib\n", one, symbols,
                100 * one / zlib_time);
    // threads is at least 1 here, so the subtraction cannot wrap round.
    work_pool pool(threads - 1);
    run_tasks parallel = [&pool](std::vector<std::function<void()>> &tasks) {
        run_together(pool, tasks);
    };
    double many = best_seconds(rounds, [&]() {
        symbols = parse_deflate(rows.data(), rows.size(), feed, settings, parallel, threads)
                      .symbols.size();
    });
    std::printf("parse, %u segments on %u threads: %.3f s (%zu symbols), %.2fx one segment\n",
                threads, threads, many, symbols, one / many);
    return EXIT_SUCCESS;
}
