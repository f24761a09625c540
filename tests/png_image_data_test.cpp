/*
 * Checks each stage of PNG writing on the same generated pictures: pixels_of makes the pixels,
 * libpng_file has libpng encode them in memory, and chunks_of and image_data_of take the result
 * apart again for comparison. The stages are tested apart, first the filtered rows, then the
 * compressed stream, then both together, so the first failing test tells which stage differs. The
 * task runners passed in change the order and the threads of the work, and the results must not
 * change with them. The last test works otherwise: both of its sides come from encode_png, with
 * only the compression argument changed.
 */
#include "batch/work_pool.h"
#include "codec/codecs.h"
#include "deflate/png_filter.h"
#include "deflate/png_idat.h"
#include "deflate_trace.h"
#include "fixtures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Our PNG image data against libpng's own: the rows filtered as libpng
// filters them, compressed with its settings, in its chunks, and whole files
// byte for byte.

namespace {

constexpr std::size_t rgba_bytes = 4;

enum class pixels_kind { photo, noise, flat, stripes };

struct png_size {
    int width, height;
    pixels_kind kind;
};

// Sizes with one row or column (fewer filters, and none at all for 1x1),
// odd widths, pictures small enough for libpng to narrow zlib's window (its
// thresholds around 1023x4 and 10x193), and ones whose image data fills
// several IDAT chunks.
const png_size sizes[] = {
    {1, 1, pixels_kind::photo},     {1, 2, pixels_kind::noise},      {2, 1, pixels_kind::photo},
    {3, 5, pixels_kind::photo},     {1, 7, pixels_kind::stripes},    {7, 1, pixels_kind::noise},
    {5, 3, pixels_kind::flat},      {16, 16, pixels_kind::photo},    {10, 193, pixels_kind::photo},
    {1023, 4, pixels_kind::noise},  {33, 17, pixels_kind::stripes},  {64, 64, pixels_kind::noise},
    {257, 129, pixels_kind::photo}, {1000, 333, pixels_kind::photo}, {301, 77, pixels_kind::flat},
};

std::string name_of(const png_size &size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// RGBA rows: a smooth picture with a little noise and its own alpha, noise,
// one colour, or columns of colours.
std::vector<unsigned char> pixels_of(const png_size &size)
{
    // Seeded from the size alone, so a picture has the same pixels in each test and on each run.
    // The standard fixes the output of mt19937, so they don't vary by platform either.
    std::mt19937 random(static_cast<unsigned>(size.width * 131 + size.height));
    std::vector<unsigned char> pixels;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            for (int c = 0; c < 4; ++c) {
                unsigned value = 0;
                switch (size.kind) {
                case pixels_kind::photo:
                    // Alpha falls by one every eight steps of x + y. In the largest picture,
                    // 1000x333, it ends at 255 - 1331 / 8 = 89, so it never wraps. The colours do
                    // wrap, in the cast to a byte below. At x = 10, y = 4 the first channel is (20
                    // + 12 + 0..4) / 2, so 16 to 18.
                    value =
                        c == 3 ? 255 - (x + y) / 8 : (x * (c + 2) + y * (3 - c) + random() % 5) / 2;
                    break;
                case pixels_kind::noise:
                    // Keeps only the low byte of each 32-bit number, through the cast below.
                    value = random();
                    break;
                case pixels_kind::flat:
                    value = 40 + 50 * static_cast<unsigned>(c);
                    break;
                case pixels_kind::stripes:
                    // Repeats every five columns and stays within a byte: the largest value is 4 *
                    // 60 + 3 = 243. All rows are equal.
                    value = (x % 5) * 60 + static_cast<unsigned>(c);
                    break;
                }
                pixels.push_back(static_cast<unsigned char>(value));
            }
    return pixels;
}

// libpng's write callback. The io pointer must be the std::string given to png_set_write_fn, and
// libpng calls this many times for one file, so it appends.
void append_to(png_structp png, png_bytep data, std::size_t length)
{
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<char *>(data), length);
}

// Given although there is nothing to flush: with a null flush function libpng falls back to its
// own, which takes the io pointer for a FILE.
void no_flush(png_structp) {}

// libpng requires that its error handler does not return. Throwing leaves the call without a
// setjmp in libpng_file, and GoogleTest reports the exception as a failure of the test.
[[noreturn]] void throw_error(png_structp, png_const_charp message)
{
    throw std::runtime_error(message);
}

// The file libpng writes of the pixels at its defaults, row by row.
std::string libpng_file(const png_size &size, const std::vector<unsigned char> &pixels)
{
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, throw_error, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &bytes, append_to, no_flush);
    // 8 bits in each of four channels, which is what makes a row width * rgba_bytes long below. No
    // filter or compression level is set anywhere here, as the defaults are what is compared
    // against.
    png_set_IHDR(png, info, static_cast<png_uint_32>(size.width),
                 static_cast<png_uint_32>(size.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < size.height; ++y)
        png_write_row(png, pixels.data() + static_cast<std::size_t>(y) * size.width * rgba_bytes);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// The caller must see to it that four bytes follow at. The cast to unsigned char matters: where
// char is signed, a byte of 0x80 or more would otherwise be extended with ones and overwrite the
// higher bytes.
std::uint32_t big_endian(const std::string &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A PNG file's chunks: names and data.
std::vector<std::pair<std::string, std::string>> chunks_of(const std::string &file)
{
    std::vector<std::pair<std::string, std::string>> chunks;
    // Skips the 8-byte signature, then steps by the 12 bytes around each chunk's data (length,
    // name and CRC) plus the data. IHDR holds 13 bytes, so the second chunk starts at 8 + 12 + 13
    // = 33. CRCs are not checked, and a last chunk that is cut short yields the bytes that are
    // there.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = big_endian(file, at);
        chunks.emplace_back(file.substr(at + 4, 4), file.substr(at + 8, length));
        at += 12 + length;
    }
    return chunks;
}

// Joins the IDAT chunks in file order, since together they hold one zlib stream and their borders
// may fall anywhere in it.
std::string image_data_of(const std::string &file)
{
    std::string data;
    for (const auto &chunk : chunks_of(file))
        if (chunk.first == "IDAT")
            data += chunk.second;
    return data;
}

// Size must be the exact length of the data: uncompress fails when the buffer is too small, and
// the second check catches a stream that ends early. Both checks let the test go on, so the buffer
// is returned even after a failure.
std::vector<unsigned char> inflated(const std::string &stream, std::size_t size)
{
    std::vector<unsigned char> out(size);
    uLongf length = static_cast<uLongf>(size);
    EXPECT_EQ(uncompress(out.data(), &length, reinterpret_cast<const Bytef *>(stream.data()),
                         static_cast<uLong>(stream.size())),
              Z_OK);
    EXPECT_EQ(length, size);
    return out;
}

// Bytes compared, saying only where they part.
::testing::AssertionResult same_bytes(const std::string &ours, const std::string &expected)
{
    if (ours == expected)
        return ::testing::AssertionSuccess();
    // When one string is the start of the other, this ends at the shorter length: "abc" against
    // "abcd" parts at byte 3.
    std::size_t at = 0;
    while (at < ours.size() && at < expected.size() && ours[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure()
           << ours.size() << " bytes against " << expected.size() << ", first apart at byte " << at;
}

// The source keeps a reference to the pixels, so they must outlive it, but its own copy of the
// size. A returned row may lie in scratch and then lasts only until scratch is written again.
// Scratch must hold width * 4 bytes.
png_row_source rows_in(const std::vector<unsigned char> &pixels, const png_size &size)
{
    return [&pixels, size](std::size_t y, unsigned char *scratch) -> const unsigned char * {
        const std::size_t row = static_cast<std::size_t>(size.width) * rgba_bytes;
        // Every other row from scratch, as rows turned on the way are.
        if (y % 2 == 0)
            return pixels.data() + y * row;
        std::memcpy(scratch, pixels.data() + y * row, row);
        return scratch;
    };
}

void run_in_turn(std::vector<std::function<void()>> &tasks)
{
    for (std::function<void()> &task : tasks)
        task();
}

// Runs the last task first, so that a task which relies on an earlier one having finished gives a
// wrong result here.
void run_backwards(std::vector<std::function<void()>> &tasks)
{
    for (auto task = tasks.rbegin(); task != tasks.rend(); ++task)
        (*task)();
}

TEST(PngImageData, FiltersRowsAsLibpng)
{
    for (const png_size &size : sizes) {
        SCOPED_TRACE(name_of(size));
        const std::vector<unsigned char> pixels = pixels_of(size);
        const std::string file = libpng_file(size, pixels);
        // Each filtered row is one byte longer than its pixels, for the number of its filter: a
        // 3x5 picture gives 5 * (12 + 1) = 65 bytes.
        const std::size_t rows_size =
            static_cast<std::size_t>(size.height) * (size.width * rgba_bytes + 1);
        // Inflating libpng's stream gives back its filtered rows, so this comparison doesn't
        // depend on how either side compresses.
        const std::vector<unsigned char> expected = inflated(image_data_of(file), rows_size);
        EXPECT_EQ(filter_png_rows(static_cast<std::size_t>(size.width),
                                  static_cast<std::size_t>(size.height), rows_in(pixels, size),
                                  run_backwards),
                  expected);
    }
}

// Rows where two filters tie, and one where each filter is best.
TEST(PngImageData, BreaksTiesForTheEarlierFilter)
{
    // The filters allowed for a 3x3 picture, which must include all five, as the cases below
    // expect each of them once.
    const unsigned all = default_png_filters(3, 3);
    struct row_case {
        std::vector<unsigned char> row, above;
        unsigned char filter;
    };
    // libpng picks the filter whose output has the smallest sum, each byte counted by its distance
    // from zero as a signed value. For sub, the first pixel stays 5, 6, 7, 8 and the second
    // becomes zeros, 26 in all against 52 unfiltered. In the up case, paeth also reaches 0 and the
    // earlier filter wins. For avg, the sum is 16 where sub gives 32. For paeth it is 4 * 60 + 4 *
    // 2 = 248, against 328 for sub.
    const row_case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0},                                         // all tie: none
        {{5, 6, 7, 8, 5, 6, 7, 8}, {100, 100, 100, 100, 100, 100, 100, 100}, 1}, // sub
        {{50, 60, 70, 80, 90, 100, 110, 120}, {50, 60, 70, 80, 90, 100, 110, 120}, 2}, // up
        {{8, 8, 8, 8, 8, 8, 8, 8}, {16, 16, 16, 16, 0, 0, 0, 0}, 3},                   // avg
        {{80, 80, 80, 80, 82, 82, 82, 82}, {20, 20, 20, 20, 22, 22, 22, 22}, 4},       // paeth
    };
    for (const row_case &c : cases) {
        std::vector<unsigned char> out(c.row.size() + 1);
        filter_png_row(c.row.data(), c.above.data(), c.row.size(), 4, all, out.data());
        EXPECT_EQ(out[0], c.filter);
    }
    const std::vector<unsigned char> row = {200, 1, 2, 3};
    std::vector<unsigned char> out(5);
    // With only the none filter allowed there may be no row above. The output is the filter byte 0
    // and the row unchanged.
    filter_png_row(row.data(), nullptr, row.size(), 4, png_filter_none, out.data());
    EXPECT_EQ(out, (std::vector<unsigned char>{0, 200, 1, 2, 3}));
}

TEST(PngImageData, CompressesWithLibpngsSettings)
{
    for (const png_size &size : sizes) {
        SCOPED_TRACE(name_of(size));
        const std::vector<unsigned char> pixels = pixels_of(size);
        const std::string file = libpng_file(size, pixels);
        const std::size_t width = static_cast<std::size_t>(size.width);
        const std::size_t height = static_cast<std::size_t>(size.height);
        const std::vector<unsigned char> rows =
            filter_png_rows(width, height, rows_in(pixels, size), run_in_turn);
        // The vector gives the length of each filtered row, so zlib is fed one row at a time, as
        // libpng feeds it in png_write_row. The lengths add up to rows.size().
        const std::vector<unsigned char> stream = zlib_like_libpng(
            rows.data(), rows.size(), std::vector<std::size_t>(height, width * rgba_bytes + 1),
            png_deflate_settings(width, height), png_idat_size);
        std::string ours(stream.begin(), stream.end());
        // Works on the finished stream in place, so it has to come before the comparison with
        // libpng's data.
        fit_png_window(ours, width, height);
        EXPECT_TRUE(same_bytes(ours, image_data_of(file)));

        std::vector<std::size_t> chunk_sizes;
        for (const auto &chunk : chunks_of(file))
            if (chunk.first == "IDAT")
                chunk_sizes.push_back(chunk.second.size());
        // Stops the test here when there is no IDAT chunk, since back() below needs at least one.
        ASSERT_FALSE(chunk_sizes.empty());
        for (std::size_t i = 0; i + 1 < chunk_sizes.size(); ++i)
            EXPECT_EQ(chunk_sizes[i], png_idat_size);
        EXPECT_LE(chunk_sizes.back(), png_idat_size);
    }
}

// The expected bits give the smallest window that holds the filtered rows and zlib's lookahead of
// 262 bytes, up to 15 bits. 16x16 has 16 * 65 = 1040 bytes, and 1302 fits 2048, so 11 bits. 10x193
// has 7913, and 8175 just fits 8192, so 13. 1023x4 has 16372, and 16634 is over 16384, so 15. A
// 1x1 picture is the one expected to be unfiltered; a second row is enough to change that.
TEST(PngImageData, NarrowsTheWindowForSmallPictures)
{
    EXPECT_EQ(png_deflate_settings(1, 1).window_bits, 9);
    EXPECT_FALSE(png_deflate_settings(1, 1).filtered);
    EXPECT_TRUE(png_deflate_settings(1, 2).filtered);
    EXPECT_EQ(png_deflate_settings(16, 16).window_bits, 11);
    EXPECT_EQ(png_deflate_settings(10, 193).window_bits, 13);
    EXPECT_EQ(png_deflate_settings(1023, 4).window_bits, 15);
    EXPECT_EQ(png_deflate_settings(8192, 1).window_bits, 15);
}

// Our image data is libpng's for every size, filtered and compressed in
// pieces at once or one after another, with a runner given or none.
TEST(PngImageData, MakesLibpngsImageData)
{
    work_pool pool(3);
    const run_tasks on_pool = [&pool](std::vector<std::function<void()>> &tasks) {
        run_together(pool, tasks);
    };
    for (const png_size &size : sizes) {
        SCOPED_TRACE(name_of(size));
        const std::vector<unsigned char> pixels = pixels_of(size);
        // One reference for all three ways of making the stream, so they are also proved equal to
        // each other.
        const std::string expected = image_data_of(libpng_file(size, pixels));
        const std::size_t width = static_cast<std::size_t>(size.width);
        const std::size_t height = static_cast<std::size_t>(size.height);
        EXPECT_TRUE(same_bytes(
            png_image_stream(width, height, rows_in(pixels, size), run_in_turn, 1), expected));
        EXPECT_TRUE(same_bytes(png_image_stream(width, height, rows_in(pixels, size), on_pool, 4),
                               expected));
        EXPECT_TRUE(same_bytes(
            png_image_stream(width, height, rows_in(pixels, size), run_tasks(), 4), expected));
    }
}

// A picture's pixels held as the library holds a locked bitmap: RGBA bytes
// as PNGs are decoded, or RGB bytes as JPEGs are, whose rows are made
// again for the encoder.
struct held_picture {
    // After hold, the region points into these bytes, so they must not be resized while it is in
    // use, and a copy of the struct would still point at the original's.
    std::vector<unsigned char> bytes;
    ALLEGRO_LOCKED_REGION region{};
};

void hold(held_picture &held, const png_size &size, const std::vector<unsigned char> &pixels,
          bool as_rgb)
{
    const std::size_t count = static_cast<std::size_t>(size.width) * size.height;
    if (!as_rgb) {
        held.bytes = pixels;
    } else {
        held.bytes.clear();
        // Takes the first three of each four bytes and drops alpha, so the RGB picture has the
        // same colours as the RGBA one.
        for (std::size_t i = 0; i < count; ++i)
            held.bytes.insert(held.bytes.end(), pixels.begin() + 4 * i, pixels.begin() + 4 * i + 3);
    }
    // Set only once the bytes are complete, as inserting may move them to new memory.
    held.region.data = held.bytes.data();
    held.region.format = as_rgb ? jpeg_pixel_format : png_pixel_format;
    held.region.pixel_size = as_rgb ? 3 : 4;
    // Rows follow each other without padding, top row first: 33 pixels of RGB make a pitch of 99
    // bytes.
    held.region.pitch = size.width * held.region.pixel_size;
}

// A profile libpng takes (a header, no tags).
std::string small_profile()
{
    std::string profile(200, '\0');
    // The profile's length is a big-endian number in its first four bytes. 200 fits the last of
    // them, so the other three stay 0; a profile over 255 bytes would need more of them set.
    profile[3] = static_cast<char>(profile.size());
    profile[8] = 2;
    profile.replace(12, 4, "mntr");
    profile.replace(16, 4, "RGB ");
    profile.replace(20, 4, "XYZ ");
    profile.replace(36, 4, "acsp");
    // The length is given because the literal holds zero bytes, at the first of which the string
    // would otherwise end.
    profile.replace(68, 12, std::string("\0\0\xF6\xD6\0\1\0\0\0\0\xD3\x2D", 12));
    // Starts after the 128-byte header and the four-byte tag count, which stays 0. The values wrap
    // within a byte.
    for (std::size_t i = 132; i < profile.size(); ++i)
        profile[i] = static_cast<char>(i * 5);
    return profile;
}

picture_metadata every_kind_of_metadata()
{
    picture_metadata metadata;
    metadata.icc_profile = small_profile();
    // The explicit 14 keeps the zero bytes; without it the string would end after "MM".
    metadata.png_exif = std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);
    metadata.colour_chunks = {{"gAMA", std::string("\0\0\xB1\x8F", 4)},
                              {"sRGB", std::string(1, '\0')}};
    metadata.png_xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
    metadata.png_iptc_text = "\nIPTC profile\n      20\n1c020000020004\n";
    metadata.resolution = {resolution_unit::inch, 300, 150};
    return metadata;
}

std::string encoded(const half_view &half, const picture_metadata &metadata,
                    const png_compression &compression)
{
    std::FILE *file = std::tmpfile();
    // ASSERT_NE can't be used in a function that returns a value, so the check is followed by a
    // return of its own.
    EXPECT_NE(file, nullptr);
    if (!file)
        return "";
    EXPECT_EQ(encode_png(half, metadata, file, compression), "");
    // encode_png leaves the file positioned after its last byte, so the position is the length. It
    // must be taken before the rewind.
    std::string bytes(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    EXPECT_EQ(std::fread(&bytes[0], 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
}

// Whole files, byte for byte: our image data in place of libpng's, with and
// without metadata, from rows in place and rows made again, upright and
// turned, on one thread and on several.
TEST(PngImageData, EncodesTheFileLibpngWrites)
{
    work_pool pool(3);
    // The count of 0 picks the reference that the entries of ours are compared with. As both go
    // through encode_png, the same metadata and rows reach each side.
    const png_compression libpngs_own = {run_in_turn, 0};
    const png_compression ours[] = {
        {run_in_turn, 1},
        {[&pool](std::vector<std::function<void()>> &tasks) { run_together(pool, tasks); }, 4}};
    const picture_metadata none, every = every_kind_of_metadata();
    // 15 sizes, two formats and two orientations make 60 pictures. Each is encoded without and
    // with metadata and compared with both entries of ours, 240 comparisons in all.
    for (const png_size &size : sizes)
        for (const bool as_rgb : {false, true})
            for (const int orientation : {1, 6}) {
                SCOPED_TRACE(name_of(size) + (as_rgb ? ", RGB" : ", RGBA") + ", orientation " +
                             std::to_string(orientation));
                held_picture held;
                hold(held, size, pixels_of(size), as_rgb);
                // The whole picture, shown, as one half.
                const picture_size shown = shown_size({size.width, size.height}, orientation);
                // Holds a pointer to the region, so held must live as long as the view. The rows
                // run from 0 to the shown height, which for orientation 6 is the stored width: 3x5
                // is shown as 5x3.
                const half_view half{&held.region,
                                     held.region.format,
                                     orientation,
                                     {shown.width, shown.height, 0, shown.height}};
                for (const picture_metadata *metadata : {&none, &every}) {
                    const std::string expected = encoded(half, *metadata, libpngs_own);
                    std::string names;
                    // Lists a run of IDAT chunks once, since their number depends on the picture's
                    // size. Taking the last four letters needs a name already there, which IHDR,
                    // the first chunk of a PNG, provides; on an empty string substr would throw.
                    for (const auto &chunk : chunks_of(expected))
                        if (chunk.first != "IDAT" || names.substr(names.size() - 4) != "IDAT")
                            names += chunk.first;
                    // Checks the reference itself first: were a kind of metadata left out of both
                    // files, they would still be equal byte for byte.
                    EXPECT_EQ(names, metadata == &none
                                         ? "IHDRIDATIEND"
                                         : "IHDRiCCPgAMAsRGBeXIfpHYsiTXtzTXtIDATIEND");
                    for (const png_compression &compression : ours)
                        EXPECT_TRUE(same_bytes(encoded(half, *metadata, compression), expected));
                }
            }
}

} // namespace
