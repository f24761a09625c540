/*
 * Checks deflate output against streams that zlib itself makes from the same bytes, settings and
 * feed. Seeded generators build the input, rows_of turns a row size into a feed, and
 * zlib_like_libpng gives the expected stream. The stream under test comes from deflate_exactly in
 * one call, or from deflate_streaming, which pulls input through a source and pushes bytes to a
 * sink. same_stream then compares the two and reports where they part. The tests vary window,
 * strategy, segment count, task order and piece size, and none of the last three may change a
 * byte.
 */
#include "batch/work_pool.h"
#include "deflate/deflate_stream.h"
#include "deflate/zlib_stream.h"
#include "deflate_trace.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Whole zlib streams, ours against zlib's, byte for byte.

namespace {

constexpr std::size_t libpng_buffer = 8192;

// Stretches copied from far back and near, runs and noise between: long
// hash chains, matches at the window's far end, and slides of the window.
std::vector<unsigned char> repeats(std::size_t size, unsigned seed)
{
    // The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on
    // every platform and a failure can be repeated.
    std::mt19937 random(seed);
    std::vector<unsigned char> data = noise(3000, seed);
    while (data.size() < size) {
        const unsigned kind = random() % 4;
        const std::size_t length = 3 + random() % 300;
        if (kind == 0) {
            // The distance goes up to 40000, past the largest window of 32768, so some copies lie
            // out of a match's reach. The 3000 bytes of noise at the start keep the modulus above
            // zero.
            const std::size_t back = 1 + random() % std::min<std::size_t>(data.size(), 40000);
            // The vector grows with each push, so the distance stays constant. A distance shorter
            // than the length repeats its own output: with 1, the last byte is copied over and
            // over.
            for (std::size_t i = 0; i < length; ++i)
                data.push_back(data[data.size() - back]);
        } else if (kind == 1) {
            data.insert(data.end(), length, static_cast<unsigned char>(random() % 3));
        } else {
            for (std::size_t i = 0; i < length / 4 + 1; ++i)
                data.push_back(static_cast<unsigned char>(random() % (kind == 2 ? 4 : 256)));
        }
    }
    // The last stretch may overshoot, and the starting noise alone is too long for a size under
    // 3000, so the tail is cut.
    data.resize(size);
    return data;
}

// PNG-like rows: a filter byte, then small differences of a smooth picture.
std::vector<unsigned char> photo_rows(std::size_t width, std::size_t height, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> data;
    for (std::size_t y = 0; y < height; ++y) {
        data.push_back(static_cast<unsigned char>(1 + y % 4));
        // Every fourth byte is 0. The others are 250 to 257 before the cast, which wraps 256 to 0
        // and 257 to 1, so they read as differences from -6 to 1.
        for (std::size_t x = 0; x < 4 * width; ++x)
            data.push_back(
                static_cast<unsigned char>(x % 4 == 3 ? 0 : random() % 7 + 250 + (x % 9 == 0)));
    }
    return data;
}

// The last chunk takes what is left: size 10 with row 4 gives 4, 4, 2. A row or size of 0 gives an
// empty feed, which zlib_like_libpng treats as one chunk of the whole input.
std::vector<std::size_t> rows_of(std::size_t size, std::size_t row)
{
    std::vector<std::size_t> feed;
    for (std::size_t fed = 0; row != 0 && fed < size; fed += row)
        feed.push_back(std::min(row, size - fed));
    return feed;
}

void run_in_turn(std::vector<std::function<void()>> &tasks)
{
    for (std::function<void()> &task : tasks)
        task();
}

struct stream_case {
    std::string name;
    std::vector<unsigned char> data;
    std::size_t row; // the feed's chunk size; 0 for all at once
};

std::vector<stream_case> stream_cases()
{
    // The photo case feeds 513 * 4 + 1 = 2053 bytes at a time, exactly one row of photo_rows with
    // its filter byte.
    return {
        {"empty", {}, 0},
        {"one byte", {7}, 0},
        {"a short text", text_like(100, 1), 0},
        {"text", text_like(700000, 2), 4001},
        {"noise", noise(200003, 3), 0},
        {"repeats", repeats(1500000, 4), 16385},
        {"photo rows", photo_rows(513, 301, 5), 513 * 4 + 1},
        {"zeros", std::vector<unsigned char>(2000000, 0), 65536},
        {"noise then text",
         [] {
             std::vector<unsigned char> data = noise(70000, 6);
             const std::vector<unsigned char> text = text_like(90000, 7);
             data.insert(data.end(), text.begin(), text.end());
             return data;
         }(),
         999},
    };
}

::testing::AssertionResult same_stream(const std::string &ours,
                                       const std::vector<unsigned char> &zlib)
{
    const std::string expected(zlib.begin(), zlib.end());
    if (ours == expected)
        return ::testing::AssertionSuccess();
    // If one stream is a prefix of the other, this stops at the shorter one's length, and the
    // sizes in the message show which ended early.
    std::size_t at = 0;
    while (at < ours.size() && at < expected.size() && ours[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << ours.size() << " bytes against zlib's "
                                         << expected.size() << ", first apart at byte " << at;
}

TEST(DeflateStream, WritesZlibsHeader)
{
    // zlib's deflate uses a window of 9 bits when asked for 8, so zlib_header has to agree with
    // that substitution too.
    for (int bits = 8; bits <= 15; ++bits) {
        SCOPED_TRACE(bits);
        const std::vector<unsigned char> stream =
            zlib_like_libpng(nullptr, 0, {}, {bits, true}, 64);
        EXPECT_EQ(zlib_header(bits), std::string(stream.begin(), stream.begin() + 2));
    }
}

TEST(DeflateStream, WritesZlibsStreamAtEveryWindow)
{
    for (const stream_case &c : stream_cases())
        for (int bits = 8; bits <= 15; ++bits)
            for (const bool filtered : {true, false}) {
                SCOPED_TRACE(c.name + ", window bits " + std::to_string(bits) +
                             (filtered ? ", filtered" : ""));
                // Both sides get the same feed, since how the input is cut up is part of what has
                // to be reproduced.
                const std::vector<std::size_t> feed = rows_of(c.data.size(), c.row);
                const std::vector<unsigned char> zlib = zlib_like_libpng(
                    c.data.data(), c.data.size(), feed, {bits, filtered}, libpng_buffer);
                EXPECT_TRUE(same_stream(deflate_exactly(c.data.data(), c.data.size(), feed,
                                                        {bits, filtered}, run_in_turn, 1),
                                        zlib));
            }
}

// Any number of segments, their tasks run one after another, backwards, at
// once on threads or with no runner given, gives the same stream.
TEST(DeflateStream, WritesTheSameStreamInAnyPieces)
{
    // Declared before the runners because one of them holds a reference to it.
    work_pool pool(5);
    const run_tasks runs[] = {
        run_in_turn,
        [](std::vector<std::function<void()>> &tasks) {
            // Running backwards shows up a task that relies on an earlier one in the same vector
            // having finished.
            for (auto task = tasks.rbegin(); task != tasks.rend(); ++task)
                (*task)();
        },
        [&pool](std::vector<std::function<void()>> &tasks) { run_together(pool, tasks); },
        run_tasks(),
    };
    for (const stream_case &c : stream_cases()) {
        const std::vector<std::size_t> feed = rows_of(c.data.size(), c.row);
        const std::vector<unsigned char> zlib =
            zlib_like_libpng(c.data.data(), c.data.size(), feed, {15, true}, libpng_buffer);
        // The empty and one-byte cases go through here too, so there can be far more segments than
        // bytes to share out. The expected stream is made once per case, as neither segments nor
        // runner may affect it.
        for (unsigned segments : {2u, 3u, 8u, 61u})
            for (std::size_t run = 0; run < std::size(runs); ++run) {
                SCOPED_TRACE(c.name + ", " + std::to_string(segments) + " segments, run " +
                             std::to_string(run));
                EXPECT_TRUE(same_stream(deflate_exactly(c.data.data(), c.data.size(), feed,
                                                        {15, true}, runs[run], segments),
                                        zlib));
            }
    }
}

// Sizes around the end of a block and of the window, where zlib writes an
// empty last block or slides its window just before the end.
TEST(DeflateStream, EndsAsZlibDoesAtEverySize)
{
    const std::vector<unsigned char> all = repeats(140000, 8);
    const std::vector<unsigned char> literals = noise(70000, 9);
    // In noise nearly every byte becomes a literal, so the byte count stays close to the number of
    // symbols in the block. The repeats reach the same sizes with far fewer symbols.
    for (const std::size_t size :
         {16382u, 16383u, 16384u, 32505u, 32506u, 32768u, 65274u, 65536u, 98304u, 131072u})
        for (const bool noisy : {false, true}) {
            const std::vector<unsigned char> &source = noisy ? literals : all;
            // The noise has 70000 bytes, so 98304 and 131072 are tried with the repeats alone.
            if (size > source.size())
                continue;
            SCOPED_TRACE(std::to_string(size) + (noisy ? " bytes of noise" : " bytes"));
            const std::vector<unsigned char> data(source.begin(), source.begin() + size);
            const std::vector<unsigned char> zlib =
                zlib_like_libpng(data.data(), data.size(), {}, {15, !noisy}, libpng_buffer);
            EXPECT_TRUE(same_stream(
                deflate_exactly(data.data(), data.size(), {}, {15, !noisy}, run_in_turn, 4), zlib));
        }
}

// The stream made a batch of pieces at a time, the input read in units as
// it is needed and sent out in bytes as they are made, whatever the pieces'
// size, their number at a time and the unit: zlib's, byte for byte, and the
// input read once, in order, in whole units.
TEST(DeflateStream, StreamsInBatchesOfPieces)
{
    struct plan_case {
        std::size_t piece_bytes;
        unsigned pieces;
        std::size_t unit;
    };
    // The units are chosen not to fit the pieces: 777 does not divide 4096, 2053 does not divide
    // 5000, and pieces of 70000 are longer than a unit of 65536.
    const plan_case plans[] = {{4096, 1, 1}, {4096, 3, 777}, {5000, 2, 2053}, {70000, 4, 65536}};
    for (const stream_case &c : stream_cases())
        for (const plan_case &p : plans)
            for (const bool filtered : {true, false}) {
                SCOPED_TRACE(c.name + ", pieces of " + std::to_string(p.piece_bytes) + ", " +
                             std::to_string(p.pieces) + " at once, units of " +
                             std::to_string(p.unit) + (filtered ? ", filtered" : ""));
                const std::vector<std::size_t> feed = rows_of(c.data.size(), c.row);
                // The three shortest cases use a 9-bit window, so the header passed in is not the
                // same for all streams.
                const int bits = c.data.size() < 1000 ? 9 : 15;
                const std::vector<unsigned char> zlib = zlib_like_libpng(
                    c.data.data(), c.data.size(), feed, {bits, filtered}, libpng_buffer);
                std::size_t read = 0;
                bool in_order = true;
                const stream_source source = [&](std::size_t begin, std::size_t end,
                                                 unsigned char *out, const run_tasks &) {
                    // Once false, the flag stays false. With units of 777, a read of 0 to 4662
                    // passes, being six units, and the next must begin at 4662. The last read
                    // alone may end inside a unit, at the end of the input.
                    in_order = in_order && begin == read && begin % p.unit == 0 &&
                               (end % p.unit == 0 || end == c.data.size());
                    std::copy(c.data.begin() + static_cast<std::ptrdiff_t>(begin),
                              c.data.begin() + static_cast<std::ptrdiff_t>(end), out);
                    read = end;
                };
                std::string stream;
                // Returning true asks for more. The pieces are joined here so that header, blocks
                // and trailer are compared as one stream.
                const stream_sink sink = [&stream](const unsigned char *bytes, std::size_t size) {
                    stream.append(reinterpret_cast<const char *>(bytes), size);
                    return true;
                };
                EXPECT_TRUE(deflate_streaming(source, c.data.size(), feed, {bits, filtered},
                                              zlib_header(bits), {p.piece_bytes, p.pieces, p.unit},
                                              run_in_turn, sink));
                EXPECT_TRUE(same_stream(stream, zlib));
                EXPECT_TRUE(in_order);
                // Order alone would not notice a read that stopped early, so the final position is
                // checked as well.
                EXPECT_EQ(read, c.data.size());
            }
}

// A sink that says stop ends the stream there.
TEST(DeflateStream, StopsWhereTheSinkSaysSo)
{
    const std::vector<unsigned char> data = repeats(400000, 11);
    std::size_t calls = 0;
    const stream_source source = [&](std::size_t begin, std::size_t end, unsigned char *out,
                                     const run_tasks &) {
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(begin),
                  data.begin() + static_cast<std::ptrdiff_t>(end), out);
    };
    // The first two calls return true and the third false. A count of exactly 3 afterwards proves
    // that the sink is not called again once it has refused.
    const stream_sink sink = [&calls](const unsigned char *, std::size_t) { return ++calls < 3; };
    EXPECT_FALSE(deflate_streaming(source, data.size(), {}, {15, true}, zlib_header(15),
                                   {4096, 2, 1}, run_in_turn, sink));
    EXPECT_EQ(calls, 3u);
}

// With no runner every task runs in turn: the parse, the encoding and the
// join alike.
TEST(DeflateStream, RunsWithoutARunner)
{
    // The eight segments give the missing runner more than one piece of work to stand in for.
    const std::vector<unsigned char> data = repeats(300000, 10);
    const std::vector<unsigned char> zlib =
        zlib_like_libpng(data.data(), data.size(), {}, {15, true}, libpng_buffer);
    EXPECT_TRUE(
        same_stream(deflate_exactly(data.data(), data.size(), {}, {15, true}, {}, 8), zlib));
}

} // namespace
