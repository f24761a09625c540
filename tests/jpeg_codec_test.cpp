/*
 * Checks a JPEG decoder and encoder against Allegro's own image loader and saver, on pictures
 * compressed here directly with libjpeg. Recipes become bytes through compress, and the same bytes
 * go to both decoders; bitmaps go to both encoders, and the pixels or bytes must match. The
 * library's results are gathered once into two global maps, which main fills after starting
 * Allegro and before the tests run. Further tests damage the bytes at offsets found from their
 * markers and compare the refusal text, and the last ones run the whole tool in a working folder.
 */
#include "bitmap/memory_check.h"
#include "codec/codecs.h"
#include "fixtures.h"

#include <allegro5/allegro_memfile.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#endif

namespace {

// How a fixture is compressed.
struct recipe {
    // Fixtures fill these fields by position, so a new field belongs at the end; one put in the
    // middle would shift the values of the longer recipes. For decode_recipes the name is also the
    // key into library_pictures and has to be unique there.
    std::string name;
    int width, height;
    J_COLOR_SPACE space = JCS_YCbCr; // JCS_GRAYSCALE, JCS_RGB, JCS_CMYK, JCS_YCCK
    // Applied to YCbCr alone; in the other colour spaces compress leaves the factors libjpeg
    // chose.
    int h_samp = 2, v_samp = 2;      // of the first component
    bool progressive = false;
    bool arithmetic = false;
    unsigned restart_interval = 0; // in MCUs
    // Above zero, this makes libjpeg work out the interval itself and override restart_interval:
    // one row of a picture 37 pixels wide, sampled 1x1, is 5 MCUs of 8 pixels.
    int restart_rows = 0;
    bool optimize = false;
    int quality = 90;
    int jfif_major = 1;
    bool adobe_marker = true; // for CMYK
};

// Varies in every pixel, so subsampling and upsampling show.
rgba sample_of(int x, int y)
{
    // The mask also brings negative sums into 0 to 255: at x = 20, y = 0 the blue term is 250 -
    // 260 = -10, which becomes 246.
    return {(x * 37 + y * 11) & 0xFF, (x * 5 + y * 29 + 60) & 0xFF, (250 - x * 13 + y * 7) & 0xFF,
            255};
}

// Compresses input (components bytes a pixel) with libjpeg, as r describes.
std::string compress(const recipe &r, const std::vector<unsigned char> &input, int components,
                     J_COLOR_SPACE input_space)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The standard error manager ends the process on a fatal error, so a recipe libjpeg cannot
    // compress stops the whole test program instead of failing one test.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // Starting from a null pointer and size zero, libjpeg allocates the buffer itself and enlarges
    // it as needed. The caller owns it afterwards: jpeg_destroy_compress does not release it,
    // hence the free below.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(r.width);
    cinfo.image_height = static_cast<JDIMENSION>(r.height);
    cinfo.input_components = components;
    cinfo.in_color_space = input_space;
    // The input colour space has to be set before this call, which derives its defaults from it.
    // It also resets quality, entropy coding, restarts and the JFIF version, so the recipe's
    // values have to come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, r.space);
    jpeg_set_quality(&cinfo, r.quality, TRUE);
    // jpeg_set_colorspace has just rewritten the component table, so the factors would be lost if
    // they were set any earlier. The chroma components keep 1x1, which makes 2x2 on the first one
    // 4:2:0.
    if (r.space == JCS_YCbCr) {
        cinfo.comp_info[0].h_samp_factor = r.h_samp;
        cinfo.comp_info[0].v_samp_factor = r.v_samp;
    }
    cinfo.arith_code = r.arithmetic;
    cinfo.optimize_coding = r.optimize;
    cinfo.restart_interval = r.restart_interval;
    cinfo.restart_in_rows = r.restart_rows;
    cinfo.JFIF_major_version = static_cast<UINT8>(r.jfif_major);
    // Choosing the colour space turned the marker on or off by libjpeg's own rule; this overrides
    // it, so that a CMYK file without the marker can be made.
    if (r.space == JCS_CMYK || r.space == JCS_YCCK)
        cinfo.write_Adobe_marker = r.adobe_marker;
    // The scan script is built from the component count and colour space, so this has to follow
    // jpeg_set_colorspace.
    if (r.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(r.width * components);
    // jpeg_write_scanlines advances next_scanline, which both ends the loop and picks the next
    // row. The const_cast is there because the libjpeg interface takes mutable rows, although it
    // only reads them.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char *>(input.data()) + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The size is final once jpeg_finish_compress has flushed the output, so the copy cannot be
    // taken before that.
    std::string bytes(reinterpret_cast<char *>(out), size);
    std::free(out);
    return bytes;
}

// Compresses the sample_of pattern, for grayscale from its red channel alone. The recipe's space
// has to be one libjpeg can reach from RGB or gray input; CMYK and YCCK recipes go through
// make_cmyk_jpeg instead.
std::string make_jpeg(const recipe &r)
{
    const bool gray = r.space == JCS_GRAYSCALE;
    std::vector<unsigned char> input;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const rgba p = sample_of(x, y);
            if (gray) {
                input.push_back(static_cast<unsigned char>(p.r));
            } else {
                input.push_back(static_cast<unsigned char>(p.r));
                input.push_back(static_cast<unsigned char>(p.g));
                input.push_back(static_cast<unsigned char>(p.b));
            }
        }
    return compress(r, input, gray ? 1 : 3, gray ? JCS_GRAYSCALE : JCS_RGB);
}

// A CMYK picture whose top rows are red and the rest blue, with the
// values stored inverted when the Adobe marker says so.
std::string make_cmyk_jpeg(const recipe &r)
{
    std::vector<unsigned char> input;
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            // Red is no cyan, full magenta and yellow; blue full cyan and
            // magenta, no yellow; neither has black.
            const bool top = y < r.height / 2;
            const unsigned char plain[4] = {0, 255, static_cast<unsigned char>(top ? 255 : 0), 0};
            // With 10 rows, rows 0 to 4 are (0, 255, 255, 0) and rows 5 to 9 are (255, 255, 0, 0).
            // Under the Adobe marker the red rows are stored as (255, 0, 0, 255).
            const unsigned char cmyk[4] = {static_cast<unsigned char>(top ? 0 : 255), plain[1],
                                           plain[2], plain[3]};
            for (unsigned char value : cmyk)
                input.push_back(r.adobe_marker ? static_cast<unsigned char>(255 - value) : value);
        }
    return compress(r, input, 4, JCS_CMYK);
}

using memfile_ptr = std::unique_ptr<ALLEGRO_FILE, decltype(&al_fclose)>;

// The memfile reads straight from the string's buffer without copying it, so bytes has to outlive
// the returned pointer. Mode "r" is what makes casting away const acceptable.
memfile_ptr open_bytes(const std::string &bytes)
{
    return memfile_ptr(
        al_open_memfile(const_cast<char *>(bytes.data()), static_cast<int64_t>(bytes.size()), "r"),
        &al_fclose);
}

// Drops the refusal text and keeps just the bitmap, which is null when the decoder refuses;
// failure_of is the counterpart that keeps the text.
bitmap_ptr decode(const std::string &bytes)
{
    return decode_jpeg(bytes, inspect_jpeg(bytes), memory_at_hand()).bitmap;
}

// A null bitmap becomes an empty picture, so callers notice a failed load by checking the number
// of rows.
picture pixels_of(const bitmap_ptr &bitmap)
{
    return bitmap ? from_bitmap(bitmap.get()) : picture();
}

// What our decoder makes of bytes; empty when it fails.
picture load_bytes(const std::string &bytes)
{
    return pixels_of(decode(bytes));
}

// What the image library's own decoder makes of bytes.
picture library_load_bytes(const std::string &bytes)
{
    const memfile_ptr file = open_bytes(bytes);
    return pixels_of(
        bitmap_ptr(al_load_bitmap_flags_f(file.get(), ".jpg", ALLEGRO_NO_PREMULTIPLIED_ALPHA)));
}

// The failure our decoder gives for bytes; "" when it gave a picture.
std::string failure_of(const std::string &bytes)
{
    const decoded_picture decoded = decode_jpeg(bytes, inspect_jpeg(bytes), memory_at_hand());
    // Exactly one of the two results may be present: a bitmap with an empty refusal, or no bitmap
    // and a reason.
    EXPECT_EQ(decoded.bitmap == nullptr, !decoded.refusal.empty()) << decoded.refusal;
    return decoded.refusal;
}

// What our encoder makes of bitmap.
std::string save_bytes(ALLEGRO_BITMAP *bitmap)
{
    return encoded_bytes(bitmap, false);
}

// What the image library's own encoder makes of bitmap, in a file at path.
std::string library_save_bytes(ALLEGRO_BITMAP *bitmap, const fs::path &path)
{
    ALLEGRO_FILE *file = al_fopen(path.u8string().c_str(), "wb");
    EXPECT_NE(file, nullptr);
    EXPECT_TRUE(al_save_bitmap_f(file, ".jpg", bitmap));
    // Closing flushes what is still buffered, so the file has to be closed before it is read back.
    EXPECT_TRUE(al_fclose(file));
    return read_file(path);
}

// The sizes are not multiples of eight, so the pictures end in partly filled blocks: 37x23 at
// 4:2:0 takes 3 by 2 MCUs of 16 pixels. Tests use the first entry by index, so it has to stay a
// plain baseline picture.
const std::vector<recipe> &decode_recipes()
{
    static const std::vector<recipe> recipes = {
        {"baseline 4:2:0", 37, 23},
        {"baseline 4:2:2", 37, 23, JCS_YCbCr, 2, 1},
        {"baseline 4:4:4", 37, 23, JCS_YCbCr, 1, 1},
        {"baseline 4:4:0", 21, 19, JCS_YCbCr, 1, 2},
        {"progressive 4:2:0", 37, 23, JCS_YCbCr, 2, 2, true},
        {"progressive 4:4:4", 29, 31, JCS_YCbCr, 1, 1, true},
        {"grayscale", 37, 23, JCS_GRAYSCALE},
        {"grayscale progressive", 19, 7, JCS_GRAYSCALE, 1, 1, true},
        {"restart every MCU", 37, 23, JCS_YCbCr, 2, 2, false, false, 1},
        {"restart every row", 37, 23, JCS_YCbCr, 1, 1, false, false, 0, 1},
        {"arithmetic", 37, 23, JCS_YCbCr, 2, 2, false, true},
        {"arithmetic progressive", 37, 23, JCS_YCbCr, 2, 1, true, true},
        {"arithmetic with restarts", 37, 23, JCS_YCbCr, 2, 2, false, true, 2},
        {"optimized Huffman tables", 37, 23, JCS_YCbCr, 2, 2, false, false, 0, 0, true},
        {"RGB stored as RGB", 17, 9, JCS_RGB},
        {"one pixel", 1, 1},
        {"one row", 41, 1},
        {"one column", 1, 13, JCS_YCbCr, 2, 2, true},
        {"quality 100", 23, 11, JCS_YCbCr, 1, 1, false, false, 0, 0, false, 100},
        {"unknown JFIF revision", 23, 11, JCS_YCbCr, 2, 2, false, false, 0, 0, false, 90, 2},
    };
    return recipes;
}

// One bitmap to be saved by both encoders; the name is the key into library_bytes and has to be
// unique.
struct save_case {
    std::string name;
    picture pixels;
    bool in_halves_format; // as the tool makes its halves
};

// One test takes the fourth entry by index, so keep the order in mind when adding cases.
const std::vector<save_case> &save_cases()
{
    static const std::vector<save_case> cases = {
        {"one pixel", row_pattern(1, 1), false},
        {"one row", row_pattern(17, 1), true},
        {"one column", row_pattern(1, 9), true},
        {"odd sizes", row_pattern(33, 7), true},
        {"noise", noise_pattern(67, 45), true},
        {"noise in another format", noise_pattern(45, 67), false},
        {"partial alpha, which JPEG drops", row_pattern(9, 5, true), false},
    };
    return cases;
}

// Builds the case's bitmap, converted to BGR_888 when asked. Cloning converts because
// al_clone_bitmap creates its copy in the current new-bitmap format.
bitmap_ptr bitmap_for(const save_case &c)
{
    bitmap_ptr bitmap = to_bitmap(c.pixels);
    if (c.in_halves_format) {
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_BGR_888);
        bitmap_ptr converted(al_clone_bitmap(bitmap.get()));
        // The format is a setting of the thread, not of one bitmap; left at BGR_888 it would carry
        // over to bitmaps created later.
        al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY);
        return converted;
    }
    return bitmap;
}

// What the image library's own codec makes of every fixture.
std::map<std::string, picture> library_pictures;
// Saved bytes by save_case name. Tests read both maps with at(), which throws for a name that was
// not recorded.
std::map<std::string, std::string> library_bytes;

// Runs once from main, before the tests, so that any one of them can run alone and still find its
// reference. The save cases share one scratch file, which is overwritten and read back each time.
void keep_library_results()
{
    for (const recipe &r : decode_recipes())
        library_pictures[r.name] = library_load_bytes(make_jpeg(r));
    scratch_folder scratch;
    for (const save_case &c : save_cases())
        library_bytes[c.name] = library_save_bytes(bitmap_for(c).get(), scratch.path / "saved.jpg");
}

TEST(JpegCodec, DecodesEveryPixelAsTheLibrarysLoader)
{
    for (const recipe &r : decode_recipes()) {
        SCOPED_TRACE(r.name);
        const picture &expected = library_pictures.at(r.name);
        // Guards the reference itself: if the library failed to load the fixture its picture would
        // be empty, and two empty pictures would agree.
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(r.height));
        const picture ours = load_bytes(make_jpeg(r));
        ASSERT_EQ(ours.size(), expected.size());
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                ASSERT_EQ(ours[y][x], expected[y][x]) << "at " << x << "," << y;
    }
}

TEST(JpegCodec, DecodesIntoTheFormatTheHalvesAreSavedFrom)
{
    const bitmap_ptr bitmap = decode(make_jpeg(decode_recipes()[0]));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(al_get_bitmap_format(bitmap.get()), ALLEGRO_PIXEL_FORMAT_BGR_888);
}

TEST(JpegCodec, SavesTheSameBytesAsTheLibrarysSaver)
{
    for (const save_case &c : save_cases()) {
        SCOPED_TRACE(c.name);
        const std::string ours = save_bytes(bitmap_for(c).get());
        EXPECT_FALSE(ours.empty());
        // Compared as a truth value so that a mismatch reports the two sizes instead of dumping
        // binary data.
        EXPECT_TRUE(ours == library_bytes.at(c.name))
            << ours.size() << " bytes against " << library_bytes.at(c.name).size();
    }
}

TEST(JpegCodec, HalvesCmykAndYcckAsTheirColours)
{
    // The final false in the third recipe is adobe_marker, so that picture is stored with plain
    // values while the others are stored inverted. All of them must come out as the same red and
    // blue.
    const recipe recipes[] = {
        {"CMYK with Adobe's marker, stored inverted", 16, 10, JCS_CMYK},
        {"YCCK", 16, 10, JCS_YCCK},
        {"CMYK without a marker", 16, 10, JCS_CMYK, 2, 2, false, false, 0, 0, false, 90, 1, false},
        {"progressive CMYK", 16, 10, JCS_CMYK, 1, 1, true},
    };
    const rgba red = {255, 0, 0, 255};
    const rgba blue = {0, 0, 255, 255};
    for (const recipe &r : recipes) {
        SCOPED_TRACE(r.name);
        const picture pixels = load_bytes(make_cmyk_jpeg(r));
        ASSERT_EQ(pixels.size(), 10u);
        // Away from the edge between them, where JPEG blurs.
        for (int y : {0, 1, 2, 7, 8, 9})
            for (int x = 0; x < 16; ++x) {
                const rgba &expected = y < 5 ? red : blue;
                const rgba &got = pixels[y][x];
                // JPEG is lossy even on flat colour, so a difference of up to 6 levels a channel
                // is accepted.
                EXPECT_NEAR(got.r, expected.r, 6) << x << "," << y;
                EXPECT_NEAR(got.g, expected.g, 6) << x << "," << y;
                EXPECT_NEAR(got.b, expected.b, 6) << x << "," << y;
            }
    }
}

// Overwrites bytes in place. The length, and with it every later offset, stays the same as long as
// the new text ends within the string; past the end it would grow.
std::string patched(std::string bytes, std::size_t at, const std::string &with)
{
    bytes.replace(at, with.size(), with);
    return bytes;
}

// Where the marker (0xFF then code) first stands in bytes.
std::size_t marker_at(const std::string &bytes, unsigned char code)
{
    // A plain byte search is enough inside the scans, because entropy-coded data follows a literal
    // 0xFF with a zero byte.
    const std::size_t at = bytes.find(std::string{'\xFF', static_cast<char>(code)});
    EXPECT_NE(at, std::string::npos);
    return at;
}

// Where the entropy-coded data of the first scan begins.
std::size_t scan_data_at(const std::string &bytes)
{
    const std::size_t sos = marker_at(bytes, 0xDA);
    // The segment length is big-endian and counts its own two bytes but not the marker, so the
    // data starts at sos + 2 + length. With three components the length is 12, giving sos + 14.
    const std::size_t length = static_cast<unsigned char>(bytes[sos + 2]) * 256u +
                               static_cast<unsigned char>(bytes[sos + 3]);
    return sos + 2 + length;
}

// A SOF0 header claiming width x height over what bytes holds.
std::string claiming(std::string bytes, int width, int height)
{
    // Past the marker come two bytes of length and one of precision, so height starts at offset 5
    // and width follows it. Both are big-endian: 60000 is written as 0xEA 0x60. Progressive files
    // have no SOF0 and need their own patch.
    const std::size_t sof = marker_at(bytes, 0xC0);
    const char size[4] = {static_cast<char>(height >> 8), static_cast<char>(height & 0xFF),
                          static_cast<char>(width >> 8), static_cast<char>(width & 0xFF)};
    return patched(bytes, sof + 5, std::string(size, 4));
}

// A damaged file and the exact refusal expected for it.
struct damage_case {
    std::string name;
    std::string bytes;
    std::string failure;
};

TEST(JpegCodec, RefusesDamagedDataWithTheCodecsWords)
{
    const std::string good = make_jpeg({"noise", 64, 48});
    const std::string progressive = make_jpeg({"progressive", 64, 48, JCS_YCbCr, 2, 2, true});
    const std::size_t data = scan_data_at(good);
    std::string ones; // stuffed 0xFF bytes: all one bits, no Huffman code
    // The explicit length 2 matters, since a string built from the bare literal would stop at the
    // zero byte. Forty pairs decode to 320 one bits.
    for (int i = 0; i < 40; ++i)
        ones += std::string("\xFF\x00", 2);
    // Cutting 10 bytes after this point ends the file inside the first Huffman table: marker,
    // length and table id take five bytes, leaving 5 of the 16 code counts.
    const std::size_t dht = marker_at(good, 0xC4);

    const std::vector<damage_case> cases = {
        {"bad entropy data", patched(good, data + 20, ones),
         "damaged JPEG: Corrupt JPEG data: bad Huffman code"},
        {"bad entropy data in a progressive scan",
         patched(progressive, scan_data_at(progressive) + 4, ones),
         "damaged JPEG: Corrupt JPEG data: bad Huffman code"},
        {"cut in its data", good.substr(0, data + 100), "damaged JPEG: Premature end of JPEG file"},
        {"progressive, cut in a later scan", progressive.substr(0, progressive.size() * 2 / 3),
         "damaged JPEG: Premature end of JPEG file"},
        {"cut in its header", good.substr(0, dht + 10), "damaged JPEG: Premature end of JPEG file"},
        {"short of its end marker only", good.substr(0, good.size() - 2),
         "damaged JPEG: Premature end of JPEG file"},
        {"bytes between markers", good.substr(0, dht) + "abc" + good.substr(dht),
         "damaged JPEG: Corrupt JPEG data: 3 extraneous bytes before marker 0xc4"},
        {"no image", std::string("\xFF\xD8\xFF\xD9", 4),
         "damaged JPEG: JPEG datastream contains no image"},
        {"not a JPEG at all", "GIF89a and more",
         "damaged JPEG: Not a JPEG file: starts with 0x47 0x49"},
        {"a kind libjpeg does not decode", patched(good, marker_at(good, 0xC0), "\xFF\xC3"),
         "unsupported JPEG: Unsupported JPEG process: SOF type 0xc3"},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_of(c.bytes), c.failure);
    }
}

TEST(JpegCodec, KeepsWhatFollowsTheEndMarkerUnread)
{
    const recipe &r = decode_recipes()[0];
    // The tail holds an end marker of its own, so a reader that looked for the last one instead of
    // stopping at the first would take the tail in. The length of 17 is 14 letters and a space
    // plus three raw bytes, counted together.
    const std::string trailed = make_jpeg(r) + std::string("trailing bytes\xFF\xD9\x01", 17);
    EXPECT_EQ(failure_of(trailed), "");
    EXPECT_EQ(load_bytes(trailed), library_pictures.at(r.name));
}

TEST(JpegCodec, RefusesAnEnormousClaimBeforeAllocatingIt)
{
    const std::string small = make_jpeg({"small", 16, 16});
    // The second claim, 60000x1, needs 3750 MCUs of 16 pixels, but the data holds the single MCU
    // of a 16x16 picture, so decoding runs into the end marker.
    const std::string failures[] = {failure_of(claiming(small, 65000, 65000)),
                                    failure_of(claiming(small, 60000, 1))};
    // rfind with position 0 tests the start of the text only, leaving the figures that follow free
    // to vary.
    EXPECT_EQ(failures[0].rfind("too large for the", 0), 0u) << failures[0];
    // A short picture needs little memory, so its missing data is found.
    EXPECT_EQ(failures[1], "damaged JPEG: Corrupt JPEG data: premature end of data segment");
}

TEST(JpegCodec, CountsTheCoefficientsOfAProgressivePicture)
{
    // The two claim the same size; the progressive one keeps every
    // coefficient of the picture (two bytes each) until its last scan.
    // Within what the image library holds in one picture, which it would
    // refuse before any memory is weighed.
    const int side = 23170;
    // Memory for neither picture, so both are refused with their figures.
    constexpr std::uint64_t memory_limit = std::uint64_t{512} << 20;
    const auto failure_within = [](const std::string &bytes) {
        return decode_jpeg(bytes, inspect_jpeg(bytes), memory_limit).refusal;
    };
    // Sampling 1x1 gives each of the three components one coefficient a pixel, which the estimate
    // below relies on; 4:2:0 would give half as many.
    const std::string baseline = claiming(make_jpeg({"b", 16, 16, JCS_YCbCr, 1, 1}), side, side);
    std::string progressive = make_jpeg({"p", 16, 16, JCS_YCbCr, 1, 1, true});
    const std::size_t sof = marker_at(progressive, 0xC2);
    progressive =
        patched(progressive, sof + 5,
                std::string{static_cast<char>(side >> 8), static_cast<char>(side & 0xFF),
                            static_cast<char>(side >> 8), static_cast<char>(side & 0xFF)});
    const auto mib_of = [](const std::string &failure) {
        const std::size_t at = failure.find(" needs ");
        EXPECT_NE(at, std::string::npos) << failure;
        // The offset 7 is the length of " needs ", and stoull stops at the first character after
        // the digits.
        return std::stoull(failure.substr(at + 7));
    };
    const unsigned long long extra =
        mib_of(failure_within(progressive)) - mib_of(failure_within(baseline));
    // Starting from 3ull keeps the product, 3,221,093,400 bytes, from overflowing int. It comes to
    // 3071 whole MiB, so the accepted range is 3071 to 3132, the slack covering rounding and other
    // buffers.
    const unsigned long long coefficients = 3ull * side * side * 2 / (1024 * 1024);
    EXPECT_GE(extra, coefficients);
    EXPECT_LE(extra, coefficients + coefficients / 50);
}

TEST(JpegCodec, AFailedWriteGivesItsReason)
{
    const bitmap_ptr bitmap = bitmap_for({"noise", noise_pattern(300, 300), true});
    std::FILE *full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Without buffering, each write reaches the device and fails at once, during encoding; a
    // buffered stream could hold the last bytes back until fclose.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(encode_whole(bitmap.get(), false, full), "no space left on device");
    std::fclose(full);

    // Saving again after the failure shows that it left nothing behind that changes the next
    // picture's bytes.
    const save_case after = save_cases()[3];
    EXPECT_TRUE(save_bytes(bitmap_for(after).get()) == library_bytes.at(after.name));
}

TEST(JpegCodec, RefusesASideLongerThanJpegHolds)
{
    const bitmap_ptr bitmap = to_bitmap(row_pattern(4, 2));
    // The view below points into this locked region, so the lock has to last through the encode
    // calls.
    const bitmap_lock lock(bitmap.get(), al_get_bitmap_format(bitmap.get()), ALLEGRO_LOCK_READONLY);
    const struct {
        picture_size claimed;
        const char *reason;
    } cases[] = {
        {{70000, 2}, "too wide for JPEG: 70000 pixels, at most 65500"},
        {{4, 65501}, "too tall for JPEG: 65501 pixels, at most 65500"},
    };
    for (const auto &c : cases) {
        // The encoder must refuse before it reads a row, so the claim may
        // exceed the bitmap.
        const half_view view{lock.region,
                             al_get_bitmap_format(bitmap.get()),
                             1,
                             {c.claimed.width, c.claimed.height, 0, c.claimed.height}};
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(encode_jpeg(view, {}, file), c.reason);
        // Position zero shows that the refusal came before any header byte was written.
        EXPECT_EQ(std::ftell(file), 0L);
        std::fclose(file);
    }
}

using JpegTool = working_folder_test;

// What the tool writes into output/, by name, from a run with the
// environment's variables set as given (and put back after).
std::map<std::string, std::string> jpeg_outputs(const fs::path &work,
                                                const std::map<std::string, std::string> &variables)
{
    std::map<std::string, std::string> previous;
    for (const auto &[name, value] : variables) {
        // The old value is copied into a string before the variable changes, since the pointer
        // from getenv may not survive that. A variable that was unset gets no entry, so it can be
        // unset again below instead of being left empty.
        if (const char *old = std::getenv(name.c_str()))
            previous[name] = old;
        set_environment(name, value);
    }
    // Starts from an empty folder, so files of an earlier run cannot be counted as this one's.
    fs::remove_all(work / "output");
    fs::create_directories(work / "output");
    const run_result result = run_halve(work, work.parent_path(), {});
    for (const auto &variable : variables) {
        const auto old = previous.find(variable.first);
        if (old == previous.end())
            unset_environment(variable.first);
        else
            set_environment(variable.first, old->second);
    }
    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, std::string> outputs;
    for (const std::string &name : names_in(work / "output"))
        outputs[name] = read_file(work / "output" / name);
    return outputs;
}

TEST_F(JpegTool, NoConfigurationChangesAByteItWrites)
{
    write_file(source("plain.jpg"), make_jpeg({"plain", 64, 48}));
    // At 4:2:0 this picture has about 1.5 coefficients a pixel of two bytes each, some 58,080
    // bytes, far above the limit that JPEGMEM sets below.
    write_file(source("progressive.jpg"),
               make_jpeg({"progressive", 160, 121, JCS_YCbCr, 2, 2, true}));
    const fs::path bare_home = scratch.path / "bare_home";
    const fs::path configured_home = scratch.path / "configured_home";
    fs::create_directories(bare_home);
    fs::create_directories(configured_home);
    write_file(configured_home / ".allegro5rc",
               "[image]\njpeg_quality_level=5\npng_compression_level=1\n");

    const auto bare = jpeg_outputs(work, {{"HOME", bare_home.string()}});
    // JPEGMEM would bound libjpeg's memory to a kilobyte, too little for a
    // progressive picture's coefficients.
    const auto configured = jpeg_outputs(
        work, {{"HOME", configured_home.string()}, {"SCREEN_GAMMA", "1.0"}, {"JPEGMEM", "1"}});

    // Two pictures give two halves each. Without this check, two runs that wrote nothing would
    // compare equal.
    ASSERT_EQ(bare.size(), 4u);
    EXPECT_TRUE(bare == configured);
}

TEST_F(JpegTool, NamesADamagedPictureAndPrintsNoWordOfTheCodecsOwn)
{
    std::string bad = make_jpeg({"bad", 64, 48});
    std::string ones;
    for (int i = 0; i < 40; ++i)
        ones += std::string("\xFF\x00", 2);
    write_file(source("a_bad.jpg"), patched(bad, scan_data_at(bad) + 20, ones));
    // libjpeg warns of this revision and decodes on: so do we, silently.
    write_file(source("b_odd.jpg"),
               make_jpeg({"odd", 23, 11, JCS_YCbCr, 2, 2, false, false, 0, 0, false, 90, 2}));

    const run_result result = run();

    // One damaged picture makes the status 1, yet the other is still halved. Comparing the whole
    // error output also catches any line the codec might print itself.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        result.err,
        "halve: source/a_bad.jpg: skipped: damaged JPEG: Corrupt JPEG data: bad Huffman code\n");
    EXPECT_EQ(names_in(work / "output"), (names{"b_odd_01.jpg", "b_odd_02.jpg"}));
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    start_allegro();
    // Needs Allegro running, and has to come before RUN_ALL_TESTS because the tests read the maps
    // it fills.
    keep_library_results();
    return RUN_ALL_TESTS();
}
