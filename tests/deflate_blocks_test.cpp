#include "deflate/deflate_blocks.h"
#include "deflate_trace.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

// zlib's own streams taken apart: each block zlib coded, encoded again from
// its symbols, must come out as the same bits, and the blocks joined must
// make the same deflate data.

namespace {

constexpr std::size_t libpng_buffer = 8192;
// A block that spans more than the window less zlib's lookahead may have
// been flushed after its start left the window.
constexpr std::size_t min_lookahead = 262;
// zlib flushes a block every 16383 symbols; coding bytes alone, as many
// bytes.
constexpr std::size_t block_symbols = 16383;

// Random bytes each repeated one to twelve times, from a small alphabet.
std::vector<unsigned char> runs(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> data;
    while (data.size() < size)
        data.insert(data.end(), 1 + random() % 12, static_cast<unsigned char>(random() % 40));
    data.resize(size);
    return data;
}

// Rows of a smooth picture with some noise, each after a filter byte and
// its differences from the pixel before, as PNG rows filtered with Sub are.
std::vector<unsigned char> photo_rows(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> data;
    for (int y = 0; y < height; ++y) {
        data.push_back(1);
        int previous[4] = {};
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                const int value =
                    c == 3 ? 255 : (x * (c + 1) + y * 3 + static_cast<int>(random() % 9)) & 0xff;
                data.push_back(static_cast<unsigned char>(value - previous[c]));
                previous[c] = value;
            }
    }
    return data;
}

// Long stretches of one byte: blocks of long matches that span many
// windows.
std::vector<unsigned char> flat(std::size_t size)
{
    std::vector<unsigned char> data(size, 7);
    for (std::size_t i = 0; i < size; i += 100000)
        data[i] = 9;
    return data;
}

// Blocks of bytes alone whose frequencies make trees deeper than zlib
// allows: a literal code past 15 bits (counts growing as Fibonacci's
// numbers), and bit length codes past 7 bits (a few bytes very common, many
// rare); the last block is three bytes.
std::vector<unsigned char> skewed_literals(unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> data;
    unsigned count = 1, next = 2;
    for (int k = 0; count <= 4181; ++k) {
        data.insert(data.end(), count, static_cast<unsigned char>(k * 11));
        const unsigned sum = count + next;
        count = next;
        next = sum;
    }
    data.resize(block_symbols, 250);
    for (int block = 0; block < 12; ++block) {
        std::vector<unsigned char> part;
        for (int n = 0; n < 256; ++n) {
            if (random() % 3 != 0)
                continue;
            const unsigned times = 1 + (random() % 3 == 0 ? 1u << (random() % 12) : random() % 4);
            part.insert(part.end(), times, static_cast<unsigned char>(n));
        }
        part.resize(std::min(part.size(), block_symbols));
        part.resize(block_symbols, part.empty() ? 0 : part[0]);
        data.insert(data.end(), part.begin(), part.end());
    }
    data.insert(data.end(), {1, 2, 3});
    for (std::size_t at = 0; at < data.size(); at += block_symbols)
        std::shuffle(data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() +
                         static_cast<std::ptrdiff_t>(std::min(data.size(), at + block_symbols)),
                     random);
    return data;
}

// zlib coding bytes alone, no matches looked for.
std::vector<unsigned char> huffman_only(const std::vector<unsigned char> &data)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 15, 8, Z_HUFFMAN_ONLY), Z_OK);
    std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef *>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::vector<std::size_t> rows_of(std::size_t size, std::size_t row)
{
    std::vector<std::size_t> feed;
    if (row == 0)
        return feed;
    for (std::size_t fed = 0; fed < size; fed += row)
        feed.push_back(std::min(row, size - fed));
    return feed;
}

void run_in_turn(std::vector<std::function<void()>> &tasks)
{
    for (std::function<void()> &task : tasks)
        task();
}

struct stream_case {
    const char *name;
    std::vector<unsigned char> data;
    int window_bits;
    bool filtered;
    std::size_t row; // the feed's chunk size; 0 for all at once
};

// Each coded block of zlib's stream again, and each stored block from
// its bytes as literals (what zlib found in noise with matches of six bytes
// or more only).
std::vector<block_bits> encode_again(const std::vector<unsigned char> &data, int window_bits,
                                     const zlib_trace &trace, std::vector<deflate_symbol> &symbols)
{
    const std::size_t window = std::size_t{1} << (window_bits < 9 ? 9 : window_bits);
    std::vector<deflate_block> blocks;
    for (const traced_block &traced : trace.blocks) {
        deflate_block block{symbols.size(),   0,    traced.input_begin,
                            traced.input_end, true, traced.last};
        if (traced.type == traced_type::stored)
            for (std::size_t i = traced.input_begin; i < traced.input_end; ++i)
                symbols.push_back({0, data[i]});
        else
            symbols.insert(symbols.end(), traced.symbols.begin(), traced.symbols.end());
        block.symbol_count = symbols.size() - block.first_symbol;
        blocks.push_back(block);
    }
    std::vector<block_bits> encoded;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        block_bits bits = encode_block(symbols.data(), blocks[i], data.data());
        const bool stored = trace.blocks[i].type == traced_type::stored;
        if (bits.stored && !stored) {
            // zlib no longer held the block's start, so it could not store it.
            EXPECT_GT(blocks[i].input_end - blocks[i].input_begin, window - min_lookahead)
                << "block " << i;
            blocks[i].may_store = false;
            bits = encode_block(symbols.data(), blocks[i], data.data());
        }
        EXPECT_EQ(bits.stored != nullptr, stored) << "block " << i;
        encoded.push_back(std::move(bits));
    }
    return encoded;
}

std::vector<stream_case> stream_cases()
{
    std::vector<stream_case> cases = {
        {"text", text_like(300000, 1), 15, true, 0},
        {"text, not filtered", text_like(200000, 2), 15, false, 0},
        {"noise", noise(150001, 3), 15, true, 0},
        {"noise in a small window", noise(40000, 4), 9, true, 0},
        {"runs", runs(250000, 5), 15, false, 0},
        {"runs, filtered, rows", runs(120000, 6), 12, true, 777},
        {"photo rows", photo_rows(301, 97, 7), 15, true, 301 * 4 + 1},
        {"photo rows in a small window", photo_rows(45, 41, 8), 11, true, 45 * 4 + 1},
        {"flat", flat(3000000), 15, true, 0},
        {"empty", {}, 15, true, 0},
        {"one byte", {42}, 9, true, 0},
        {"two bytes", {1, 2}, 15, false, 0},
        {"a short text", text_like(40, 9), 9, false, 0},
        {"one block exactly", text_like(16383, 10), 15, false, 0},
    };
    for (int bits = 9; bits <= 15; ++bits)
        cases.push_back({"text and noise", text_like(30000, 20 + bits), bits, bits % 2 == 0, 0});
    for (stream_case &c : cases)
        if (std::string(c.name) == "text and noise") {
            const std::vector<unsigned char> more = noise(5000, 40);
            c.data.insert(c.data.begin() + 12000, more.begin(), more.end());
        }
    return cases;
}

// Each block zlib coded in stream, of data, comes out as the same bits.
void expect_blocks_as_zlib(const std::vector<unsigned char> &stream,
                           const std::vector<unsigned char> &data, int window_bits)
{
    const zlib_trace trace = trace_zlib(stream.data(), stream.size());
    std::vector<deflate_symbol> symbols;
    const std::vector<block_bits> encoded = encode_again(data, window_bits, trace, symbols);
    ASSERT_EQ(encoded.size(), trace.blocks.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const traced_block &traced = trace.blocks[i];
        if (traced.type == traced_type::stored)
            continue;
        EXPECT_EQ(encoded[i].bit_count, traced.bit_length) << "block " << i;
        EXPECT_EQ(encoded[i].bytes,
                  bits_at(stream.data() + 2, traced.bit_offset, traced.bit_length))
            << "block " << i;
    }
}

TEST(DeflateBlocks, EncodesEveryBlockAsZlib)
{
    for (const stream_case &c : stream_cases()) {
        SCOPED_TRACE(std::string(c.name) + ", window bits " + std::to_string(c.window_bits));
        const std::vector<unsigned char> stream =
            zlib_like_libpng(c.data.data(), c.data.size(), rows_of(c.data.size(), c.row),
                             {c.window_bits, c.filtered}, libpng_buffer);
        expect_blocks_as_zlib(stream, c.data, c.window_bits);
    }
}

TEST(DeflateBlocks, LimitsCodeLengthsAsZlib)
{
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<unsigned char> data = skewed_literals(seed);
        const std::vector<unsigned char> stream = huffman_only(data);
        const zlib_trace trace = trace_zlib(stream.data(), stream.size());
        ASSERT_EQ(trace.blocks.size(), 14u);
        expect_blocks_as_zlib(stream, data, 15);
    }
}

// Short inputs of bytes alone, of few to all byte values, land on zlib's
// ties between its choices: fixed codes as short as dynamic, a stored block
// as short as coded.
TEST(DeflateBlocks, ChoosesAsZlibAtTies)
{
    std::mt19937 random(70);
    for (int i = 0; i < 1500; ++i) {
        const std::size_t size = 1 + random() % 400;
        const unsigned alphabet = 2 + random() % 255;
        const unsigned bias = random() % 4;
        std::vector<unsigned char> data(size);
        for (unsigned char &byte : data) {
            unsigned value = random() % alphabet;
            for (unsigned b = 0; b < bias; ++b)
                value = std::min(value, static_cast<unsigned>(random() % alphabet));
            byte = static_cast<unsigned char>(value + (i % 2 == 0 ? 0 : 256 - alphabet));
        }
        SCOPED_TRACE("size " + std::to_string(size) + ", alphabet " + std::to_string(alphabet));
        expect_blocks_as_zlib(huffman_only(data), data, 15);
    }
}

TEST(DeflateBlocks, JoinsBlocksIntoZlibsData)
{
    for (const stream_case &c : stream_cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> stream =
            zlib_like_libpng(c.data.data(), c.data.size(), rows_of(c.data.size(), c.row),
                             {c.window_bits, c.filtered}, libpng_buffer);
        const zlib_trace trace = trace_zlib(stream.data(), stream.size());
        std::vector<deflate_symbol> symbols;
        const std::vector<block_bits> encoded = encode_again(c.data, c.window_bits, trace, symbols);
        const std::vector<unsigned char> data(stream.begin() + 2, stream.end() - 4);
        ASSERT_EQ(joined_size(encoded), data.size());
        // Bytes the join should not leave as they were.
        std::vector<unsigned char> joined(data.size(), 0xa5);
        join_blocks(encoded, joined.data(), run_in_turn);
        EXPECT_EQ(joined, data);
    }
}

// Stored blocks after coded ones at every bit offset, and coded blocks
// after stored ones.
TEST(DeflateBlocks, PadsStoredBlocksAtAnyOffset)
{
    const std::vector<unsigned char> bytes = noise(300, 50);
    for (unsigned offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(offset);
        block_bits coded;
        coded.bit_count = 16 + offset;
        coded.bytes = std::vector<unsigned char>((coded.bit_count + 7) / 8);
        for (std::size_t i = 0; i < coded.bit_count; i += 3)
            coded.bytes[i / 8] = static_cast<unsigned char>(coded.bytes[i / 8] | 1u << (i % 8));
        block_bits stored;
        stored.bytes = {0};
        stored.bit_count = 3;
        stored.stored = bytes.data();
        stored.stored_size = 5;
        block_bits last = coded;
        last.bytes[0] |= 1;
        const std::vector<block_bits> blocks = {coded, stored, last};

        std::vector<unsigned char> expected = coded.bytes;
        const std::size_t header_end = coded.bit_count + 3;
        expected.resize((header_end + 7) / 8);
        expected.insert(expected.end(), {5, 0, 0xfa, 0xff});
        expected.insert(expected.end(), bytes.begin(), bytes.begin() + 5);
        expected.insert(expected.end(), last.bytes.begin(), last.bytes.end());

        ASSERT_EQ(joined_size(blocks), expected.size());
        std::vector<unsigned char> joined(expected.size(), 0xff);
        join_blocks(blocks, joined.data(), run_in_turn);
        EXPECT_EQ(joined, expected);
    }
}

// Blocks of any length one after another, joined in pieces at once, make
// the bits laid end to end.
TEST(DeflateBlocks, JoinsLongRunsInPieces)
{
    std::mt19937 random(60);
    std::vector<block_bits> blocks;
    std::vector<bool> expected;
    for (int i = 0; i < 400; ++i) {
        block_bits block;
        block.bit_count = 10 + random() % 40000;
        block.bytes = std::vector<unsigned char>((block.bit_count + 7) / 8);
        for (std::size_t bit = 0; bit < block.bit_count; ++bit) {
            const bool set = random() % 3 == 0;
            if (set)
                block.bytes[bit / 8] =
                    static_cast<unsigned char>(block.bytes[bit / 8] | 1u << (bit % 8));
            expected.push_back(set);
        }
        blocks.push_back(std::move(block));
    }
    std::vector<unsigned char> joined(joined_size(blocks), 0xff);
    ASSERT_EQ(joined.size(), (expected.size() + 7) / 8);
    std::size_t pieces = 0;
    join_blocks(blocks, joined.data(), [&](std::vector<std::function<void()>> &tasks) {
        pieces = tasks.size();
        for (auto task = tasks.rbegin(); task != tasks.rend(); ++task)
            (*task)();
    });
    EXPECT_GT(pieces, 1u);
    for (std::size_t bit = 0; bit < joined.size() * 8; ++bit)
        ASSERT_EQ((joined[bit / 8] >> (bit % 8) & 1) != 0, bit < expected.size() && expected[bit])
            << "bit " << bit;
}

} // namespace
