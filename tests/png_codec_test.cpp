/*
 * Holds the program's PNG decoder and encoder against the image library's own codec, pixel for
 * pixel and byte for byte, and checks what they refuse and in which words. A png_fixture describes
 * a picture and make_png has libpng write it; for a damaged one, chunks_of takes the file apart, a
 * test alters the chunks, and png_of joins them with new lengths and CRCs. Expected results come
 * from decode_pixels and encode, actual ones from our_decode, our_pixels and our_encode. These
 * need Allegro started first, which PngCodec does. The PngTool tests run the whole program on such
 * files instead.
 */
#include "bitmap/memory_check.h"
#include "codec/codecs.h"
#include "fixtures.h"

#include <allegro5/allegro_image.h>
#include <allegro5/allegro_memfile.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// The PNG pictures the tests make, written by libpng itself.
struct png_fixture {
    // The fixture tables fill these fields by position, so a new field belongs at the end, with a
    // default.
    const char *name;
    int width, height;
    int color_type;
    int bit_depth;
    bool interlaced = false;
    int palette_size = 0;     // palette pictures
    int trans_count = 0;      // palette entries with their own alpha
    // Used only when trans_count is 0, since make_png writes one form of tRNS or the other.
    bool trans_color = false; // a tRNS colour for gray and RGB pictures
    double gamma = 0;         // a gAMA chunk when non-zero
    bool srgb = false;
};

int channels_of(int color_type)
{
    // A palette pixel stores one index, not three colours, so it counts as one channel. The
    // default is RGB with alpha.
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

// A sample that differs by row, column and channel and spans the full range.
unsigned sample(int x, int y, int channel, int bit_depth)
{
    // The product is unsigned, so it wraps instead of overflowing. The first pixel's channel 0
    // mixes to 0, so that sample is 0 at any bit depth.
    const std::uint32_t mixed =
        static_cast<std::uint32_t>(x * 7919 + y * 104729 + channel * 1299709) * 2654435761u;
    // Keeps bit_depth bits from above the lowest seven: 0 to 3 for a depth of 2, 0 to 65535 for
    // 16. The 25 bits left after the shift are enough for either.
    return (mixed >> 7) & ((1u << bit_depth) - 1);
}

void append_to(png_structp png, png_bytep data, std::size_t length)
{
    // The pointer is the string make_png gave to png_set_write_fn, which therefore has to outlive
    // the writing.
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<char *>(data), length);
}

// Given in place of a null pointer, for which libpng may use its own flush, which takes the io
// pointer for a FILE.
void no_flush(png_structp) {}

[[noreturn]] void throw_error(png_structp, png_const_charp message)
{
    // libpng requires that its error function does not return. The exception makes a fixture
    // libpng rejects fail its test, with libpng's message.
    throw std::runtime_error(message);
}

std::string make_png(const png_fixture &fixture)
{
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, throw_error, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &bytes, append_to, no_flush);
    png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bit_depth, fixture.color_type,
                 fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    // Entry i takes the three channels of the sample at column i, so the colours are the same on
    // every run.
    std::vector<png_color> palette;
    for (int i = 0; i < fixture.palette_size; ++i)
        palette.push_back({static_cast<png_byte>(sample(i, 0, 0, 8)),
                           static_cast<png_byte>(sample(i, 0, 1, 8)),
                           static_cast<png_byte>(sample(i, 0, 2, 8))});
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), fixture.palette_size);
    // The alphas go to the first trans_count palette entries; entries past them stay opaque, as
    // PNG defines a short tRNS.
    std::vector<png_byte> alphas;
    for (int i = 0; i < fixture.trans_count; ++i)
        alphas.push_back(static_cast<png_byte>(sample(i, 1, 3, 8)));
    // The colour of the first pixel, so that some pixels are transparent.
    png_color_16 trans{};
    trans.gray = static_cast<png_uint_16>(sample(0, 0, 0, fixture.bit_depth));
    // Gray and red are both channel 0, so one value serves either kind of picture; libpng uses the
    // fields that fit the colour type.
    trans.red = trans.gray;
    trans.green = static_cast<png_uint_16>(sample(0, 0, 1, fixture.bit_depth));
    trans.blue = static_cast<png_uint_16>(sample(0, 0, 2, fixture.bit_depth));
    if (fixture.trans_count > 0)
        png_set_tRNS(png, info, alphas.data(), fixture.trans_count, nullptr);
    else if (fixture.trans_color)
        png_set_tRNS(png, info, nullptr, 0, &trans);
    if (fixture.gamma != 0)
        png_set_gAMA(png, info, fixture.gamma);
    if (fixture.srgb)
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    // Writes the header and the chunks set above, so every png_set call for them has to come
    // before it.
    png_write_info(png, info);

    const int channels = channels_of(fixture.color_type);
    const int row_bits = fixture.width * channels * fixture.bit_depth;
    // Rows are rounded up to whole bytes and start as zeros, since the loop below only sets bits:
    // 13 gray pixels of 1 bit take 2 bytes, of 2 bits (26 in all) 4 bytes.
    std::vector<std::vector<png_byte>> rows(fixture.height,
                                            std::vector<png_byte>((row_bits + 7) / 8));
    for (int y = 0; y < fixture.height; ++y) {
        // Counts bits from the start of the row, across pixels and channels. In a 2-bit gray row,
        // the pixel at x = 5 has bits 10 and 11, which are masks 0x20 and 0x10 of byte 1.
        int bit = 0;
        for (int x = 0; x < fixture.width; ++x)
            for (int c = 0; c < channels; ++c) {
                // The remainder keeps an index inside the palette: with 3 entries in a 2-bit
                // picture, the index 3 would fit the sample but name no colour.
                unsigned value = fixture.palette_size ? sample(x, y, c, 8) % fixture.palette_size
                                                      : sample(x, y, c, fixture.bit_depth);
                if (x == 0 && y == 0 && fixture.trans_color)
                    value = c == 0 ? trans.red : c == 1 ? trans.green : trans.blue;
                // Most significant bit first, so 16-bit samples are big-endian.
                for (int b = fixture.bit_depth - 1; b >= 0; --b, ++bit)
                    if (value >> b & 1)
                        rows[y][bit / 8] |= static_cast<png_byte>(0x80 >> bit % 8);
            }
    }
    std::vector<png_bytep> pointers;
    for (auto &row : rows)
        pointers.push_back(row.data());
    // Takes whole rows even for an interlaced picture; libpng picks out the pixels of each Adam7
    // pass itself.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

using file_ptr = std::unique_ptr<ALLEGRO_FILE, decltype(&al_fclose)>;

file_ptr open_bytes(std::string &bytes)
{
    // The memory file reads the string's own buffer and makes no copy, so bytes must stay alive
    // and unchanged until the file is closed.
    return file_ptr(al_open_memfile(bytes.data(), static_cast<int64_t>(bytes.size()), "r"),
                    &al_fclose);
}

bitmap_ptr decode(std::string bytes, int flags = ALLEGRO_NO_PREMULTIPLIED_ALPHA)
{
    // bytes came by value, so this function owns the buffer the file reads. The bitmap is null
    // when the library cannot decode it.
    const file_ptr file = open_bytes(bytes);
    return bitmap_ptr(al_load_bitmap_flags_f(file.get(), ".png", flags));
}

picture decode_pixels(const std::string &bytes, int flags = ALLEGRO_NO_PREMULTIPLIED_ALPHA)
{
    const bitmap_ptr bitmap = decode(bytes, flags);
    // An empty picture stands for a failed decode, so tests first assert that the expected one is
    // not empty; two failures would otherwise compare equal.
    return bitmap ? from_bitmap(bitmap.get()) : picture();
}

// What a saver writes for bitmap, or "" when it fails.
std::string encode(ALLEGRO_BITMAP *bitmap)
{
    // A memory file cannot grow, so the buffer is made large at once, 4 MiB (4 << 20 bytes); a
    // picture that needs more makes the save fail.
    std::string buffer(4 << 20, '\0');
    const file_ptr file(al_open_memfile(buffer.data(), static_cast<int64_t>(buffer.size()), "w"),
                        &al_fclose);
    if (!al_save_bitmap_f(file.get(), ".png", bitmap))
        return "";
    // The position after saving is the number of bytes written; the rest of the buffer is cut off.
    buffer.resize(static_cast<std::size_t>(al_ftell(file.get())));
    return buffer;
}

// What our own decoder and encoder make; decode, decode_pixels and encode
// above are the image library's own codec.
decoded_picture our_decode(const std::string &bytes)
{
    decoded_picture decoded = decode_png(bytes, memory_at_hand());
    // Holds on every decode in these tests: there is either a bitmap or a reason for refusing,
    // never both and never neither.
    EXPECT_EQ(decoded.bitmap == nullptr, !decoded.refusal.empty()) << decoded.refusal;
    return decoded;
}

picture our_pixels(const std::string &bytes)
{
    const decoded_picture decoded = our_decode(bytes);
    return decoded.bitmap ? from_bitmap(decoded.bitmap.get()) : picture();
}

std::string our_encode(ALLEGRO_BITMAP *bitmap)
{
    // The flag asks for PNG, as it does in encode_whole below.
    return encoded_bytes(bitmap, true);
}

class PngCodec : public testing::Test {
  protected:
    void SetUp() override
    {
        start_allegro();
    }
};

// The odd width makes rows of small samples end inside a byte: 13 pixels of 4 bits are 52 bits,
// six and a half bytes. The small interlaced pictures leave Adam7 passes empty: the third pass
// starts at row 4, which a picture of three rows lacks. Names must differ, since fixture_named
// returns the first match.
const png_fixture pixel_fixtures[] = {
    {"gray 8", 13, 11, PNG_COLOR_TYPE_GRAY, 8},
    {"gray 1", 13, 11, PNG_COLOR_TYPE_GRAY, 1},
    {"gray 2", 13, 11, PNG_COLOR_TYPE_GRAY, 2},
    {"gray 4", 13, 11, PNG_COLOR_TYPE_GRAY, 4},
    {"gray 16", 13, 11, PNG_COLOR_TYPE_GRAY, 16},
    {"gray with tRNS", 13, 11, PNG_COLOR_TYPE_GRAY, 8, false, 0, 0, true},
    {"gray 4 with tRNS", 13, 11, PNG_COLOR_TYPE_GRAY, 4, false, 0, 0, true},
    {"gray+alpha 8", 13, 11, PNG_COLOR_TYPE_GRAY_ALPHA, 8},
    {"gray+alpha 16", 13, 11, PNG_COLOR_TYPE_GRAY_ALPHA, 16},
    {"RGB 8", 13, 11, PNG_COLOR_TYPE_RGB, 8},
    {"RGB 16", 13, 11, PNG_COLOR_TYPE_RGB, 16},
    {"RGB with tRNS", 13, 11, PNG_COLOR_TYPE_RGB, 8, false, 0, 0, true},
    {"RGB 16 with tRNS", 13, 11, PNG_COLOR_TYPE_RGB, 16, false, 0, 0, true},
    {"RGBA 8", 13, 11, PNG_COLOR_TYPE_RGB_ALPHA, 8},
    {"RGBA 16", 13, 11, PNG_COLOR_TYPE_RGB_ALPHA, 16},
    {"palette 8", 13, 11, PNG_COLOR_TYPE_PALETTE, 8, false, 200},
    {"palette 8 with tRNS", 13, 11, PNG_COLOR_TYPE_PALETTE, 8, false, 200, 77},
    {"palette 4 with tRNS", 13, 11, PNG_COLOR_TYPE_PALETTE, 4, false, 16, 5},
    {"palette 2", 13, 11, PNG_COLOR_TYPE_PALETTE, 2, false, 3},
    {"palette 1", 13, 11, PNG_COLOR_TYPE_PALETTE, 1, false, 2},
    {"interlaced RGBA 8", 21, 19, PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
    {"interlaced RGB 16", 21, 19, PNG_COLOR_TYPE_RGB, 16, true},
    {"interlaced gray 2", 21, 19, PNG_COLOR_TYPE_GRAY, 2, true},
    {"interlaced palette with tRNS", 21, 19, PNG_COLOR_TYPE_PALETTE, 8, true, 100, 40},
    {"interlaced, one pixel", 1, 1, PNG_COLOR_TYPE_RGB, 8, true},
    {"interlaced, three rows", 9, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 8, true},
    {"gAMA 1/2.2, RGB", 13, 11, PNG_COLOR_TYPE_RGB, 8, false, 0, 0, false, 1 / 2.2},
    {"gAMA 1.0, RGB", 13, 11, PNG_COLOR_TYPE_RGB, 8, false, 0, 0, false, 1.0},
    {"gAMA 1.0, RGBA 16", 13, 11, PNG_COLOR_TYPE_RGB_ALPHA, 16, false, 0, 0, false, 1.0},
    {"gAMA 1.0, gray+alpha", 13, 11, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, 0, 0, false, 1.0},
    {"gAMA 1.0, gray 16 with tRNS", 13, 11, PNG_COLOR_TYPE_GRAY, 16, false, 0, 0, true, 1.0},
    {"gAMA 1.0, palette with tRNS", 13, 11, PNG_COLOR_TYPE_PALETTE, 8, false, 60, 20, false, 1.0},
    {"gAMA 0.8, interlaced RGB 16", 21, 19, PNG_COLOR_TYPE_RGB, 16, true, 0, 0, false, 0.8},
    {"sRGB", 13, 11, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, 0, 0, false, 0, true},
    {"one row", 17, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8},
    {"one column", 1, 17, PNG_COLOR_TYPE_RGB_ALPHA, 8},
};

// The same picture without its gAMA and sRGB chunks: the samples as they
// are stored, which is what our decoder keeps.
png_fixture stored_samples(png_fixture fixture)
{
    fixture.gamma = 0;
    fixture.srgb = false;
    return fixture;
}

// The library's decoder applies a gAMA chunk to the samples; ours keeps
// them as stored (and the chunk for the halves), so for those pictures it
// gives the library's pixels of the same picture without the chunk.
TEST_F(PngCodec, DecodesEveryKindOfPictureToTheLibrarysPixels)
{
    for (const png_fixture &fixture : pixel_fixtures) {
        SCOPED_TRACE(fixture.name);
        const std::string file = make_png(fixture);
        const picture expected = decode_pixels(make_png(stored_samples(fixture)));
        ASSERT_FALSE(expected.empty());
        const decoded_picture ours = our_decode(file);
        ASSERT_TRUE(ours.bitmap);
        // One format for every kind of source, gray and 16-bit ones included; in memory its bytes
        // run red, green, blue, alpha.
        EXPECT_EQ(al_get_bitmap_format(ours.bitmap.get()), ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
        EXPECT_EQ(from_bitmap(ours.bitmap.get()), expected);
    }
}

const png_fixture &fixture_named(const std::string &name)
{
    for (const png_fixture &fixture : pixel_fixtures)
        if (fixture.name == name)
            return fixture;
    // A mistyped name ends the test here instead of testing some other picture.
    throw std::runtime_error("no fixture " + name);
}

TEST_F(PngCodec, TheFixturesTellTheirKindsApart)
{
    // Without this, a gamma step or a tRNS chunk that did nothing to the
    // fixtures would let the comparison above pass without testing them.
    const picture plain = decode_pixels(make_png(fixture_named("RGB 8")));
    // Size, colour type and depth are those of "RGB 8", so the stored samples are equal and any
    // difference comes from the gAMA chunk.
    const picture gamma_one = decode_pixels(make_png(fixture_named("gAMA 1.0, RGB")));
    const picture with_trns = decode_pixels(make_png(fixture_named("RGB with tRNS")));
    ASSERT_FALSE(plain.empty());
    EXPECT_NE(plain, gamma_one);
    EXPECT_NE(plain, with_trns);
    // The first pixel has the tRNS colour and turns transparent; its neighbour in the same row has
    // another colour and stays opaque.
    EXPECT_EQ(with_trns[0][0].a, 0);
    EXPECT_EQ(with_trns[0][1].a, 255);
}

// A PNG file taken apart into its chunks and put together again, so a test
// can damage one chunk and still give every other a good CRC.
struct png_chunk {
    std::string type, data;
    // When false, png_of writes the CRC with its lowest bit flipped.
    bool good_crc = true;
};

const std::string png_signature("\x89PNG\r\n\x1a\n", 8);

std::uint32_t crc_of(const std::string &bytes)
{
    // The CRC-32 of PNG, one bit at a time with the reflected polynomial. For an IEND chunk, which
    // has no data, the bytes "IEND" give 0xAE426082.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

std::string big_endian(std::uint32_t value)
{
    // PNG stores its numbers with the highest byte first: 300 is 0x012C and becomes 00 00 01 2C.
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::vector<png_chunk> chunks_of(const std::string &bytes)
{
    std::vector<png_chunk> chunks;
    // A chunk is its data and 12 bytes more: length, type and CRC of 4 bytes each. The loop ends
    // when fewer than 12 bytes are left.
    for (std::size_t at = png_signature.size(); at + 12 <= bytes.size();) {
        // Without the cast, a byte above 0x7F could be negative where char is signed, and would
        // spoil the length.
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
        const std::size_t length =
            std::uint32_t{byte(0)} << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        // The old CRC is dropped, because png_of works out a new one.
        chunks.push_back({bytes.substr(at + 4, 4), bytes.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

std::string png_of(const std::vector<png_chunk> &chunks)
{
    std::string bytes = png_signature;
    for (const png_chunk &chunk : chunks) {
        // The CRC covers the type and the data but not the length. Both are worked out from the
        // chunk as it is now, so a test may change data freely and damage nothing else.
        const std::uint32_t crc = crc_of(chunk.type + chunk.data);
        bytes += big_endian(static_cast<std::uint32_t>(chunk.data.size())) + chunk.type +
                 chunk.data + big_endian(chunk.good_crc ? crc : crc ^ 1);
    }
    return bytes;
}

png_chunk &chunk_named(std::vector<png_chunk> &chunks, const std::string &type)
{
    // Returns the first chunk of the type, by reference, so that callers change it in place.
    for (png_chunk &chunk : chunks)
        if (chunk.type == type)
            return chunk;
    throw std::runtime_error("no " + type + " chunk");
}

const png_fixture plain_picture = {"300x200 RGB", 300, 200, PNG_COLOR_TYPE_RGB, 8};

// The image data all in the first IDAT chunk, so that damage to it cannot be
// mended by the chunks that follow.
std::vector<png_chunk> with_one_idat(std::vector<png_chunk> chunks)
{
    // joined.back() is reached only for an IDAT chunk, and IHDR comes before any of those, so
    // joined is not empty by then.
    std::vector<png_chunk> joined;
    for (png_chunk &chunk : chunks)
        if (chunk.type != "IDAT" || joined.back().type != "IDAT")
            joined.push_back(std::move(chunk));
        else
            joined.back().data += chunk.data;
    return joined;
}

std::string damaged(void (*damage)(std::vector<png_chunk> &))
{
    // Leaves exactly IHDR, IDAT and IEND, in that order. The damages count on it: begin() + 1 is
    // the image data and end() - 1 is IEND.
    std::vector<png_chunk> chunks = with_one_idat(chunks_of(make_png(plain_picture)));
    damage(chunks);
    return png_of(chunks);
}

struct damage_case {
    const char *name;
    std::string bytes;
    // The whole refusal expected, or null where the wording is not fixed.
    const char *reason;
};

TEST_F(PngCodec, RefusesDamagedDataInTheCodecsWords)
{
    const std::string sound = make_png(plain_picture);
    // The chunk damages keep good CRCs unless they clear good_crc, so the decoder gets past the
    // CRC to the fault meant. The cases made from sound cut the file itself; the last 12 bytes,
    // cut off for "no IEND", are that whole chunk, as it holds no data.
    const damage_case cases[] = {
        {"bad CRC in IHDR",
         damaged([](std::vector<png_chunk> &c) { chunk_named(c, "IHDR").good_crc = false; }),
         "damaged PNG: IHDR: CRC error"},
        {"bad CRC in IDAT",
         damaged([](std::vector<png_chunk> &c) { chunk_named(c, "IDAT").good_crc = false; }),
         "damaged PNG: IDAT: CRC error"},
        {"bad CRC in an ancillary chunk before the image data",
         damaged([](std::vector<png_chunk> &c) {
             // The length of 7 is given because the text holds a zero byte between keyword and
             // value, where a plain literal would end.
             c.insert(c.begin() + 1, png_chunk{"tEXt", std::string("Title\0a", 7), false});
         }),
         "damaged PNG: tEXt: CRC error"},
        {"bad CRC in an ancillary chunk after the image data",
         damaged([](std::vector<png_chunk> &c) {
             c.insert(c.end() - 1, png_chunk{"tEXt", std::string("Title\0a", 7), false});
         }),
         "damaged PNG: tEXt: CRC error"},
        {"bad CRC in IEND",
         damaged([](std::vector<png_chunk> &c) { chunk_named(c, "IEND").good_crc = false; }),
         "damaged PNG: IEND: CRC error"},
        {"compressed data cut off inside IDAT", damaged([](std::vector<png_chunk> &c) {
             std::string &data = chunk_named(c, "IDAT").data;
             data.resize(data.size() / 2);
         }),
         "damaged PNG: Not enough image data"},
        {"compressed data overwritten", damaged([](std::vector<png_chunk> &c) {
             std::string &data = chunk_named(c, "IDAT").data;
             // Which error the decompressor meets first depends on the bytes it finds here, so
             // this case has no fixed reason.
             for (std::size_t i = data.size() / 3; i < data.size() / 3 + 40; ++i)
                 data[i] = static_cast<char>(0xFF);
         }),
         nullptr},
        {"compressed data with a wrong checksum",
         damaged([](std::vector<png_chunk> &c) { chunk_named(c, "IDAT").data.back() ^= 1; }),
         "damaged PNG: IDAT: incorrect data check"},
        // libpng only warns of these two, and the library's loader takes them.
        {"bytes after the compressed data inside IDAT",
         damaged([](std::vector<png_chunk> &c) { chunk_named(c, "IDAT").data += "more"; }),
         "damaged PNG: IDAT: Extra compressed data"},
        {"a height that leaves image data over", damaged([](std::vector<png_chunk> &c) {
             // In IHDR the height is the second 4 bytes. One row less leaves 901 bytes over: 300
             // pixels of 3 bytes and the row's filter byte.
             chunk_named(c, "IHDR").data.replace(4, 4, big_endian(199));
         }),
         "damaged PNG: IDAT: Too much image data"},
        {"no image data", damaged([](std::vector<png_chunk> &c) { c.erase(c.begin() + 1); }),
         "damaged PNG: IEND: out of place"},
        {"no IEND", sound.substr(0, sound.size() - 12), "damaged PNG: unexpected end of file"},
        {"cut off inside IDAT", sound.substr(0, sound.size() / 2),
         "damaged PNG: unexpected end of file"},
        {"only the signature", sound.substr(0, 8), "damaged PNG: unexpected end of file"},
        {"not a PNG signature", "GIF89a" + sound.substr(6), "damaged PNG: Not a PNG file"},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.name);
        const decoded_picture decoded = our_decode(c.bytes);
        EXPECT_FALSE(decoded.bitmap);
        const std::string &reason = decoded.refusal;
        if (c.reason)
            EXPECT_EQ(reason, c.reason);
        else
            EXPECT_EQ(reason.rfind("damaged PNG: ", 0), 0u) << reason;
    }
}

TEST_F(PngCodec, LoadsHarmlessOdditiesAsTheLibraryDoes)
{
    const damage_case cases[] = {
        {"an unknown ancillary chunk", damaged([](std::vector<png_chunk> &c) {
             // The small first letter marks a chunk as ancillary, so a decoder that does not know
             // it may pass over it.
             c.insert(c.begin() + 1, png_chunk{"ruSt", "anything"});
         }),
         nullptr},
        {"a second gAMA chunk", damaged([](std::vector<png_chunk> &c) {
             c.insert(c.begin() + 1, png_chunk{"gAMA", big_endian(100000)});
             // Goes in at the same place as the one before, and so ahead of it: the file holds
             // 45455, which is 1/2.2, first and then 100000, which is 1.0.
             c.insert(c.begin() + 1, png_chunk{"gAMA", big_endian(45455)});
         }),
         nullptr},
        {"an empty IDAT after the image data", damaged([](std::vector<png_chunk> &c) {
             c.insert(c.end() - 1, png_chunk{"IDAT", ""});
         }),
         nullptr},
        {"bytes after IEND", make_png(plain_picture) + "trailing", nullptr},
    };
    std::vector<picture> expected;
    // The library decodes all the cases before our decoder runs, so nothing ours leaves behind can
    // reach the expected pixels.
    for (const damage_case &c : cases)
        expected.push_back(decode_pixels(c.bytes));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_FALSE(expected[i].empty());
        EXPECT_EQ(our_pixels(cases[i].bytes), expected[i]);
    }
}

struct size_case {
    png_uint_32 width, height;
};

TEST_F(PngCodec, RefusesAPictureTheLibraryCannotHoldBeforeDecodingIt)
{
    // A header alone is enough: nothing past it is read. The second is also
    // beyond libpng's default limit of a million pixels a side.
    for (const size_case size : {size_case{30000, 20000}, size_case{3000000, 1000}}) {
        const std::string dimensions =
            std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(dimensions);
        std::vector<png_chunk> chunks = chunks_of(make_png(plain_picture));
        // Width and height are the first 8 bytes of IHDR. The image data stays that of 300x200, so
        // a decoder that went on to it would give another reason.
        chunk_named(chunks, "IHDR")
            .data.replace(0, 8, big_endian(size.width) + big_endian(size.height));
        // 600000000 and 3000000000 pixels, both over the limit; the product is taken in 64 bits
        // because the second does not fit a signed 32-bit number.
        const std::string pixels =
            std::to_string(static_cast<std::uint64_t>(size.width) * size.height);
        EXPECT_EQ(our_decode(png_of(chunks)).refusal,
                  "too large for the image library: " + dimensions + " is " + pixels +
                      " pixels, more than the 536870911 it holds in one picture");
    }
}

bitmap_ptr bitmap_of(const picture &pixels, int format)
{
    ALLEGRO_STATE state;
    // The format for new bitmaps is a setting that outlasts this call, so it is saved, changed
    // only around to_bitmap, and put back for whatever makes the next bitmap.
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_format(format);
    bitmap_ptr bitmap = to_bitmap(pixels);
    al_restore_state(&state);
    return bitmap;
}

picture with_partial_alpha(picture pixels)
{
    int i = 0;
    for (auto &row : pixels)
        for (rgba &p : row)
            p.a = (i++ * 37) % 256;
    return pixels;
}

struct save_case {
    const char *name;
    picture pixels;
    int format;
};

TEST_F(PngCodec, SavesTheLibrarysBytes)
{
    const save_case cases[] = {
        {"one pixel", row_pattern(1, 1), ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE},
        {"one row", row_pattern(7, 1, true), ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE},
        {"one column", row_pattern(1, 9), ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE},
        {"odd size, alpha by row", row_pattern(5, 7, true), ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE},
        {"noise, partial alpha", with_partial_alpha(noise_pattern(301, 23)),
         ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE},
        {"noise, opaque", noise_pattern(64, 33), ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE},
        {"a bitmap of another format", row_pattern(6, 5, true), ALLEGRO_PIXEL_FORMAT_ARGB_8888},
    };
    // The bitmaps are kept, so that both encoders save the very same one.
    std::vector<bitmap_ptr> bitmaps;
    std::vector<std::string> expected;
    for (const save_case &c : cases) {
        bitmaps.push_back(bitmap_of(c.pixels, c.format));
        expected.push_back(encode(bitmaps.back().get()));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_NE(expected[i], "");
        // Equal bytes, not just equal pixels: filters, compression settings and chunks must all
        // match the library's.
        EXPECT_EQ(our_encode(bitmaps[i].get()), expected[i]);
        // A lock left on the bitmap would get in the way of the next one to lock it.
        EXPECT_FALSE(al_is_bitmap_locked(bitmaps[i].get()));
        // What we write reads back as the pixels.
        EXPECT_EQ(decode_pixels(expected[i]), cases[i].pixels);
    }
}

TEST_F(PngCodec, AFailedWriteStopsTheEncoderWithItsReason)
{
    const bitmap_ptr bitmap = bitmap_of(noise_pattern(200, 100), ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    // A device on which every write fails as on a full disk.
    std::FILE *full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Without a buffer the failure comes from the write itself, while the encoder is running; a
    // buffered one might show only when the file is flushed.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(encode_whole(bitmap.get(), true, full), "no space left on device");
    std::fclose(full);
    // The encoder must release its lock on the way out of a failure too.
    EXPECT_FALSE(al_is_bitmap_locked(bitmap.get()));
    // Nothing is left behind that spoils the next save.
    EXPECT_EQ(decode_pixels(our_encode(bitmap.get())), noise_pattern(200, 100));
}

TEST_F(PngCodec, NoConfigurationChangesWhatItReadsOrWrites)
{
    const std::string gamma_one = make_png(fixture_named("gAMA 1.0, RGB"));
    const bitmap_ptr bitmap =
        bitmap_of(with_partial_alpha(noise_pattern(50, 20)), ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    const picture library_pixels = decode_pixels(gamma_one);
    const picture stored = decode_pixels(make_png(stored_samples(fixture_named("gAMA 1.0, RGB"))));
    // These three are taken before the settings change, as the values to compare with afterwards.
    const std::string library_bytes = encode(bitmap.get());

    ALLEGRO_CONFIG *config = al_get_system_config();
    al_set_config_value(config, "image", "png_compression_level", "1");
    al_set_config_value(config, "image", "png_screen_gamma", "1.0");
    ASSERT_TRUE(set_environment("SCREEN_GAMMA", "1.0"));
    // The library's own codec heeds them, so the test can tell.
    EXPECT_NE(decode_pixels(gamma_one), library_pixels);
    EXPECT_NE(encode(bitmap.get()), library_bytes);

    EXPECT_EQ(our_pixels(gamma_one), stored);
    // The library's bytes from before the change: our encoder keeps to the default compression
    // whatever the configuration says.
    EXPECT_EQ(our_encode(bitmap.get()), library_bytes);
    // Configuration and environment belong to the whole process, so later tests would meet these
    // values if they stayed.
    al_remove_config_key(config, "image", "png_compression_level");
    al_remove_config_key(config, "image", "png_screen_gamma");
    unset_environment("SCREEN_GAMMA");
}

class PngTool : public working_folder_test {
  protected:
    // The bytes of every PNG half the tool writes, by name.
    std::map<std::string, std::string> png_halves() const
    {
        std::map<std::string, std::string> halves;
        for (const std::string &name : names_in(work / "output_png"))
            halves[name] = read_file(work / "output_png" / name);
        return halves;
    }
};

TEST_F(PngTool, WritesTheSameWhateverTheLibraryConfigurationAndEnvironmentSay)
{
    // A gAMA 1.0 picture is the one a screen gamma would change.
    write_file(source("gamma.jpg.png"), make_png(fixture_named("gAMA 1.0, RGB")));
    write_file(source("alpha.jpg.png"), make_png(fixture_named("RGBA 16")));
    ASSERT_EQ(run().status, 0);
    const auto plain = png_halves();
    // Two halves of each of the two sources; fewer would let the comparison at the end pass on
    // missing files.
    ASSERT_EQ(plain.size(), 4u);

    const fs::path home = scratch.path / "home";
    fs::create_directories(home);
    write_file(home / ".allegro5rc", "[image]\njpeg_quality_level=5\npng_compression_level=1\n"
                                     "png_screen_gamma=1.0\n");
    // Copied into a string at once, because changing the variable may invalidate the pointer
    // getenv returned.
    const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    set_environment("HOME", home.u8string());
    set_environment("SCREEN_GAMMA", "1.0");
    for (const char *folder : {"output", "output_png"}) {
        // Emptied, so that the halves compared below come from the second run and are not left
        // from the first.
        fs::remove_all(work / folder);
        fs::create_directories(work / folder);
    }
    const run_result configured = run();
    // Put back as soon as the run is over, before anything is checked.
    set_environment("HOME", old_home);
    unset_environment("SCREEN_GAMMA");

    EXPECT_EQ(configured.status, 0) << configured.err;
    EXPECT_EQ(png_halves(), plain);
}

#ifndef _WIN32
// Under a limit on the address space, which only POSIX systems can set.
TEST_F(PngTool, RefusesAPictureBeyondTheMemoryBeforeDecodingItAndGoesOn)
{
    if (under_address_sanitizer())
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    // Only the header says how large it is: the memory is judged from it.
    std::vector<png_chunk> chunks = chunks_of(make_png(plain_picture));
    // 16 million pixels, 64 million bytes at 4 bytes each, though the file still holds the data of
    // 300x200.
    chunk_named(chunks, "IHDR").data.replace(0, 8, big_endian(4000) + big_endian(4000));
    write_file(source("big.jpg.png"), png_of(chunks));
    write_file(source("small.jpg.png"), make_png(fixture_named("RGBA 8")));
    run_options options;
    // 100 MiB, for the whole address space of the run, its code and libraries included.
    options.address_space_limit = 100 << 20;
    const run_result result = run(options);

    // The status tells of the skipped picture even though the other one was halved.
    EXPECT_EQ(result.status, 1);
    const names diagnostics = our_diagnostics_of(result.err);
    ASSERT_EQ(diagnostics.size(), 1u) << result.err;
    // Only the start is compared, as the amount of memory named after it may differ from one
    // system to another.
    EXPECT_EQ(diagnostics.begin()->rfind("halve: source/big.jpg.png: skipped: too large for the "
                                         "memory available: 4000x4000 needs ",
                                         0),
              0u)
        << *diagnostics.begin();
    // The small picture has both halves, and the refused one left no file, not even a partial one.
    EXPECT_EQ(names_in(work / "output_png"), (names{"small.jpg_01.png", "small.jpg_02.png"}));
}
#endif

} // namespace
