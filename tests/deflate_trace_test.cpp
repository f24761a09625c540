/*
 * Checks the stream tracer against streams that zlib itself writes, so the expected blocks,
 * symbols and bit positions come from a known input and known zlib settings. Most tests build data
 * with a seeded generator, compress it with a local helper, trace the result and pass both to
 * expect_consistent, which checks the rules every trace must keep. Each then adds what is special
 * to its case, such as block types, exact matches or bit offsets. The remaining tests cover bit
 * extraction, refusal of damaged streams and the helper that feeds zlib in chunks.
 */
#include "deflate_trace.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The generator starts from the same seed on each call, so equal sizes give equal bytes. Inside
// this unnamed namespace the name hides the header's text_like, and noise below hides its namesake
// too.
std::vector<unsigned char> text_like(std::size_t size)
{
    const char *words[] = {"halve ", "the ", "picture ", "top ", "bottom ", "row ", "of ", "\n"};
    std::mt19937 random(7);
    std::vector<unsigned char> data;
    while (data.size() < size) {
        std::string word = words[random() % 8];
        data.insert(data.end(), word.begin(), word.end());
    }
    // Whole words are appended until size is reached or passed, so the last one may have to be
    // cut.
    data.resize(size);
    return data;
}

std::vector<unsigned char> noise(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> data(size);
    for (unsigned char &byte : data)
        byte = static_cast<unsigned char>(random());
    return data;
}

// Random bytes, each repeated one to eight times.
std::vector<unsigned char> runs(std::size_t size)
{
    std::mt19937 random(11);
    std::vector<unsigned char> data;
    while (data.size() < size)
        data.insert(data.end(), 1 + random() % 8, static_cast<unsigned char>(random()));
    data.resize(size);
    return data;
}

// Compresses in one go with any level and strategy, flushing with flush
// after the first part bytes.
std::vector<unsigned char> compress(const std::vector<unsigned char> &data, int level, int strategy,
                                    std::size_t part = 0, int flush = Z_NO_FLUSH)
{
    // Zeroed allocator fields make zlib use its own allocation functions.
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15, 8, strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // Z_FINISH is called just once below, so the buffer must hold the whole stream. deflateBound
    // reckons with a single finishing call, and the extra 64 bytes leave room for what a flush
    // adds.
    std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
    stream.next_in = const_cast<Bytef *>(data.data());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    stream.avail_in = static_cast<uInt>(part);
    // With the default part of 0 this call brings no input. Its result is not looked at: the
    // Z_STREAM_END asked of the finishing call decides. next_in is not set again afterwards,
    // because deflate has moved it past the bytes it took.
    deflate(&stream, flush);
    stream.avail_in = static_cast<uInt>(data.size() - part);
    int ret = deflate(&stream, Z_FINISH);
    // The length is read and the state freed before ret is tested, so that the throw leaks
    // nothing.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (ret != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

// One way of compressing data, and the type that each block of its stream must then have.
struct trace_case {
    const char *name;
    int level;
    int strategy;
    traced_type type;
    std::vector<unsigned char> data;
};

// Every block follows the one before it in the bits and in the inflated
// bytes, only the last is marked last, and the trailer matches the bytes.
void expect_consistent(const zlib_trace &trace, const std::vector<unsigned char> &data)
{
    EXPECT_EQ(trace.output, data);
    // adler32 with a null buffer returns the checksum's starting value, which is also the right
    // answer for empty data.
    EXPECT_EQ(trace.adler,
              adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
    std::size_t bit = 0, input = 0;
    for (std::size_t i = 0; i < trace.blocks.size(); ++i) {
        const traced_block &block = trace.blocks[i];
        EXPECT_EQ(block.bit_offset, bit);
        EXPECT_EQ(block.input_begin, input);
        EXPECT_EQ(block.last, i + 1 == trace.blocks.size());
        bit += block.bit_length;
        input = block.input_end;
        // A literal has distance 0 and stands for one byte. A match keeps its length less 3 in
        // value, so 0 means 3 bytes and 255 means 258. Stored blocks have no symbols to add up.
        if (block.type != traced_type::stored) {
            std::size_t covered = 0;
            for (const deflate_symbol &symbol : block.symbols)
                covered += symbol.distance == 0 ? 1u : symbol.value + 3u;
            EXPECT_EQ(covered, block.input_end - block.input_begin);
        }
    }
    EXPECT_EQ(bit, trace.deflate_bits);
    EXPECT_EQ(input, data.size());
}

TEST(DeflateTrace, TakesApartEveryKindOfBlock)
{
    // The inputs are long enough for more than one block each, as the last check of the loop
    // demands. A stored block's length has 16 bits, so 70001 bytes cannot fit in one. In the
    // others zlib ends a block when its symbol buffer fills up.
    std::vector<trace_case> cases = {
        {"stored", 0, Z_DEFAULT_STRATEGY, traced_type::stored, noise(70001, 1)},
        {"fixed", 6, Z_FIXED, traced_type::fixed, text_like(400000)},
        {"dynamic", 6, Z_DEFAULT_STRATEGY, traced_type::dynamic, text_like(300000)},
        {"huffman only", 6, Z_HUFFMAN_ONLY, traced_type::dynamic, text_like(50000)},
        {"run length", 6, Z_RLE, traced_type::dynamic, runs(200000)},
    };
    for (const trace_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> stream = compress(c.data, c.level, c.strategy);
        zlib_trace trace = trace_zlib(stream.data(), stream.size());
        EXPECT_EQ(trace.cmf, stream[0]);
        EXPECT_EQ(trace.flg, stream[1]);
        // The deflate data is rounded up to whole bytes, and the other 6 bytes are the two of the
        // header and the four of the Adler-32.
        EXPECT_EQ((trace.deflate_bits + 7) / 8, stream.size() - 6);
        expect_consistent(trace, c.data);
        for (const traced_block &block : trace.blocks)
            EXPECT_EQ(block.type, c.type);
        EXPECT_GT(trace.blocks.size(), 1u);
    }
}

// Window position 0 is never a match candidate in zlib, so the copy of the
// start is found from its second byte on.
TEST(DeflateTrace, RecordsMatchesAsZlibFindsThem)
{
    std::vector<unsigned char> data = noise(1000, 3);
    std::vector<unsigned char> copy(data.begin(), data.begin() + 300);
    data.insert(data.end(), copy.begin(), copy.end());
    std::vector<unsigned char> stream = compress(data, 6, Z_DEFAULT_STRATEGY);
    zlib_trace trace = trace_zlib(stream.data(), stream.size());
    expect_consistent(trace, data);
    ASSERT_EQ(trace.blocks.size(), 1u);
    const std::vector<deflate_symbol> &symbols = trace.blocks[0].symbols;
    // 1000 literals for the random bytes, then three symbols for the 300 copied ones: a literal, a
    // match of 258, the longest there is, and one of 41 for the rest, as 1 + 258 + 41 = 300.
    ASSERT_EQ(symbols.size(), 1003u);
    EXPECT_EQ(symbols[1000].distance, 0);
    EXPECT_EQ(symbols[1000].value, data[0]);
    EXPECT_EQ(symbols[1001].distance, 1000);
    EXPECT_EQ(symbols[1001].value, 258 - 3);
    EXPECT_EQ(symbols[1002].distance, 1000);
    EXPECT_EQ(symbols[1002].value, 41 - 3);
}

// A sync flush ends its data with an empty stored block on a byte boundary,
// at the bytes zlib had written by then.
TEST(DeflateTrace, PlacesBlocksAtTheirBits)
{
    std::vector<unsigned char> data = text_like(5000);
    std::vector<unsigned char> stream = compress(data, 6, Z_DEFAULT_STRATEGY, 2001, Z_SYNC_FLUSH);
    // A second compressor with the same settings makes only the flushing call, so its total_out
    // tells where the flushed part of stream ends.
    z_stream first{};
    deflateInit2(&first, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(8000);
    first.next_in = data.data();
    first.avail_in = 2001;
    first.next_out = out.data();
    first.avail_out = static_cast<uInt>(out.size());
    deflate(&first, Z_SYNC_FLUSH);
    std::size_t flushed = first.total_out;
    deflateEnd(&first);

    zlib_trace trace = trace_zlib(stream.data(), stream.size());
    expect_consistent(trace, data);
    // The data before the flush, the flush's empty stored block, and the data after it.
    ASSERT_EQ(trace.blocks.size(), 3u);
    const traced_block &sync = trace.blocks[1];
    EXPECT_EQ(sync.type, traced_type::stored);
    EXPECT_EQ(sync.input_begin, 2001u);
    EXPECT_EQ(sync.input_end, 2001u);
    // total_out counts the two bytes of the zlib header, while bit offsets start after them.
    EXPECT_EQ(sync.bit_offset + sync.bit_length, (flushed - 2) * 8);
    EXPECT_EQ(trace.blocks[0].input_end, 2001u);
}

TEST(DeflateTrace, CutsBitsOutAtAnyOffset)
{
    const unsigned char data[] = {0xb5, 0x3c, 0xe1, 0x07};
    EXPECT_EQ(bits_at(data, 0, 32), std::vector<unsigned char>(data, data + 4));
    // The high half of 0xb5 becomes the low half of the result, and the low half of 0x3c its high
    // half: 0xcb.
    EXPECT_EQ(bits_at(data, 4, 8), std::vector<unsigned char>{0xcb});
    EXPECT_EQ(bits_at(data, 3, 5), std::vector<unsigned char>{0x16});
    // Three bits come from the top of 0x3c (1) and five from the bottom of 0xe1 (1, moved up by
    // 3), giving 0x09. The last three are the top of 0xe1, giving 0x07.
    EXPECT_EQ(bits_at(data, 13, 11), (std::vector<unsigned char>{0x09, 0x07}));
    EXPECT_TRUE(bits_at(data, 9, 0).empty());
}

TEST(DeflateTrace, RefusesDamagedStreams)
{
    std::vector<unsigned char> data = text_like(20000);
    std::vector<unsigned char> stream = compress(data, 6, Z_DEFAULT_STRATEGY);
    // Takes away the trailer and the end of the deflate data.
    std::vector<unsigned char> short_stream(stream.begin(), stream.end() - 40);
    EXPECT_THROW(trace_zlib(short_stream.data(), short_stream.size()), std::runtime_error);
    std::vector<unsigned char> bad_check = stream;
    // The two header bytes, read as one big-endian number, must be a multiple of 31, which a
    // change of 1 breaks.
    bad_check[1] ^= 1;
    EXPECT_THROW(trace_zlib(bad_check.data(), bad_check.size()), std::runtime_error);
    std::vector<unsigned char> reserved = stream;
    // Bits 1 and 2 of the first deflate byte are the block's type, and setting both gives type 3,
    // which deflate reserves.
    reserved[2] = static_cast<unsigned char>(reserved[2] | 6);
    EXPECT_THROW(trace_zlib(reserved.data(), reserved.size()), std::runtime_error);
    std::vector<unsigned char> extra = stream;
    // The deflate data and the Adler-32 stay whole, but a stray byte now parts them.
    extra.insert(extra.end() - 4, 0);
    EXPECT_THROW(trace_zlib(extra.data(), extra.size()), std::runtime_error);
}

// The helper's stream is zlib's, whatever the feed and output buffer.
TEST(DeflateTrace, CompressesAsLibpngFeeds)
{
    std::vector<unsigned char> data = text_like(100000);
    // 100 chunks of 1000 bytes add up to the data's size exactly; the feed of 10 at the end of the
    // test does not, and must be refused.
    std::vector<std::size_t> rows(100, 1000);
    std::vector<unsigned char> fed =
        zlib_like_libpng(data.data(), data.size(), rows, {15, true}, 8192);
    zlib_trace trace = trace_zlib(fed.data(), fed.size());
    expect_consistent(trace, data);
    // The high four bits of this byte are the window's size in bits less 8: 15 gives 7, hence
    // 0x78, and the 9 below gives 1, hence 0x18.
    EXPECT_EQ(trace.cmf, 0x78);
    std::vector<unsigned char> empty = zlib_like_libpng(nullptr, 0, {}, {9, false}, 8192);
    zlib_trace empty_trace = trace_zlib(empty.data(), empty.size());
    expect_consistent(empty_trace, {});
    EXPECT_EQ(empty_trace.cmf, 0x18);
    EXPECT_THROW(zlib_like_libpng(data.data(), data.size(), {10}, {15, true}, 8192),
                 std::runtime_error);
}

} // namespace
