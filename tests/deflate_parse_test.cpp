/*
 * Builds test inputs from fixed seeds, has zlib compress them, and checks that parse_deflate cuts
 * the same blocks and chooses the same symbols. An input_case goes through zlib_like_libpng and
 * trace_zlib once, and same_as_zlib then compares that one trace with a parse for each number of
 * segments. Data, feed and settings must be the same on both sides, because zlib's choices depend
 * on how the input arrives as well as on its bytes. The tests vary window size, strategy, feed,
 * piece length and task runner, and add small cases aimed at single rules of zlib's loop.
 */
#include "batch/work_pool.h"
#include "deflate/deflate_parse.h"
#include "deflate_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// The output buffer given to zlib in most tests. ZlibWritesTheSameWhateverItsOutputBuffer shows
// that its size does not affect the stream, so it need not vary elsewhere.
const std::size_t libpng_buffer = 8192;

// Values run from low to low + alphabet - 1 and must stay below 256 or they wrap. With alphabet
// 128 and low 128 they are 128 to 255, which text_like never produces.
bytes noise(std::size_t size, unsigned seed, unsigned alphabet = 256, unsigned low = 0)
{
    // The standard fixes the sequence mt19937 gives for a seed, and a plain remainder keeps it so.
    // The library's distributions may differ between implementations, which would change the
    // inputs.
    std::mt19937 random(seed);
    bytes data(size);
    for (unsigned char &byte : data)
        byte = static_cast<unsigned char>(low + random() % alphabet);
    return data;
}

// Sixteen words give many short matches at varied distances, and about one word in seven is
// followed by a number from 0 to 999 that breaks up longer repeats. The last word is cut to reach
// the exact size, and size 0 gives no bytes.
bytes text_like(std::size_t size, unsigned seed)
{
    const char *words[] = {"halve ",   "the ",  "picture ", "top ",   "bottom ", "row ",
                           "of ",      "and ",  "a ",       "pixel ", "column ", "JPEG ",
                           "output, ", "PNG. ", "source ",  "\n"};
    std::mt19937 random(seed);
    bytes data;
    while (data.size() < size) {
        std::string word = words[random() % 16];
        if (random() % 7 == 0)
            word += std::to_string(random() % 1000);
        data.insert(data.end(), word.begin(), word.end());
    }
    data.resize(size);
    return data;
}

// Runs of random bytes, long and short.
bytes runs(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    bytes data;
    while (data.size() < size) {
        // About one run in five may reach 2000 bytes, far past deflate's longest match of 258, so
        // it takes several matches in a row. The rest have one to nine bytes, around the shortest
        // match of three. With four byte values, neighbouring runs may also merge.
        std::size_t length = random() % 5 == 0 ? 1 + random() % 2000 : 1 + random() % 9;
        data.insert(data.end(), length, static_cast<unsigned char>(random() % 4));
    }
    data.resize(size);
    return data;
}

// Random bytes in which stretches repeat from distance back, each distance
// in turn.
bytes repeats_at(std::size_t size, const std::vector<std::size_t> &distances, unsigned seed)
{
    bytes data = text_like(size, seed);
    std::mt19937 random(seed);
    // About a third of the text is overwritten with bytes from 128 up, which breaks most of the
    // text's own repeats. The ones planted below then stand out.
    for (std::size_t p = 0; p < size; ++p)
        if (random() % 3 == 0)
            data[p] = static_cast<unsigned char>(128 + random() % 128);
    std::size_t turn = 0;
    // Starting just past the first distance gives the first repeat something to copy, so distances
    // must not be empty. A repeat has at most 302 bytes, so the margin of 400 keeps it inside the
    // data.
    for (std::size_t p = distances[0] + 1; p + 400 < size; p += 700 + random() % 300) {
        std::size_t distance = distances[turn++ % distances.size()];
        if (distance > p)
            continue;
        std::size_t length = 3 + random() % 300;
        // Copying forward byte by byte matters when length exceeds distance: at distance 3 the
        // copy reads bytes it has just written and carries a period of three on.
        for (std::size_t i = 0; i < length; ++i)
            data[p + i] = data[p + i - distance];
    }
    return data;
}

// A few short strings over and over with small changes: long hash chains of
// near matches, which zlib cuts at its chain limit.
bytes chains_exhausted(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    bytes data;
    const std::string pieces[] = {"abcabcabd", "abcabdabc", "abdabcabc", "abcabcabc"};
    while (data.size() < size) {
        std::string piece = pieces[random() % 4];
        if (random() % 5 == 0)
            piece[random() % piece.size()] = static_cast<char>('a' + random() % 4);
        data.insert(data.end(), piece.begin(), piece.end());
    }
    data.resize(size);
    return data;
}

// PNG's Paeth predictor: the neighbour nearest to a + b - c, with ties going to a, then b. For a =
// 10, b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b is returned. The sums
// need int, as they can fall below 0 or pass 255.
std::uint8_t paeth(int a, int b, int c)
{
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// RGBA rows of a smooth picture with grain, each behind its filter byte and
// filtered as PNG filters them, the filter changing from row to row.
bytes filtered_rows(std::size_t width, std::size_t height, unsigned seed)
{
    std::mt19937 random(seed);
    std::size_t stride = width * 4;
    bytes picture(stride * height);
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < 4; ++c) {
                // The waves keep colour values within 28 to 228, and the grain added below moves
                // them by at most 4, so the clamp matters only if these amplitudes are raised.
                // Alpha is a constant 255 without grain.
                double value = c == 3 ? 255
                                      : 128 + 60 * std::sin(x * 0.013 * (c + 1) + y * 0.021) +
                                            40 * std::cos(y * 0.007 * (c + 2) - x * 0.004);
                int grain = c == 3 ? 0 : static_cast<int>(random() % 9) - 4;
                picture[y * stride + x * 4 + c] = static_cast<unsigned char>(
                    std::min(255, std::max(0, static_cast<int>(value) + grain)));
            }
    bytes rows;
    for (std::size_t y = 0; y < height; ++y) {
        // The first nine rows take filters 0, 2, 4, 2, 4, 1, 4, 1 and 3, so nine rows are enough
        // to use all five PNG filters.
        int filter = static_cast<int>((y * 7 + y / 3) % 5);
        rows.push_back(static_cast<unsigned char>(filter));
        for (std::size_t i = 0; i < stride; ++i) {
            // The neighbours come from the unfiltered picture, four bytes back being the same
            // channel of the pixel to the left. Those outside the picture count as 0, as PNG
            // defines it.
            int a = i >= 4 ? picture[y * stride + i - 4] : 0;
            int b = y > 0 ? picture[(y - 1) * stride + i] : 0;
            int c = i >= 4 && y > 0 ? picture[(y - 1) * stride + i - 4] : 0;
            int predictor = filter == 1   ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                            : filter == 4 ? paeth(a, b, c)
                                          : 0;
            // The difference wraps modulo 256, so 10 predicted as 20 is written as 246. With its
            // filter byte a row takes width * 4 + 1 bytes, the row length callers use for the
            // feed.
            rows.push_back(static_cast<unsigned char>(picture[y * stride + i] - predictor));
        }
    }
    return rows;
}

// The lengths must add up to size, since parse_deflate refuses a feed that does not. 100000 bytes
// in rows of 4097 make 24 full rows and one of 1672. Row must not be 0, and size 0 gives an empty
// feed.
std::vector<std::size_t> rows_of(std::size_t size, std::size_t row)
{
    std::vector<std::size_t> feed(size / row, row);
    if (size % row != 0)
        feed.push_back(size % row);
    return feed;
}

std::vector<std::size_t> random_chunks(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::size_t> feed;
    std::size_t left = size;
    while (left > 0) {
        // About a third of the chunks are shorter than 300 bytes, and a chunk may be empty. An
        // empty one stays in the feed and leaves left unchanged, so the loop just draws again.
        std::size_t chunk =
            std::min<std::size_t>(left, random() % 3 == 0 ? random() % 300 : random() % 70000);
        feed.push_back(chunk);
        left -= chunk;
    }
    return feed;
}

// Runs the tasks in order on the calling thread, so a failure seen with this runner does not
// depend on thread timing.
run_tasks serial_runner()
{
    return [](std::vector<std::function<void()>> &tasks) {
        for (std::function<void()> &task : tasks)
            task();
    };
}

// The runner keeps a reference to the pool, so the pool must outlive every parse that uses the
// runner.
run_tasks pool_runner(work_pool &pool)
{
    return [&pool](std::vector<std::function<void()>> &tasks) { run_together(pool, tasks); };
}

std::string describe(const deflate_symbol &symbol)
{
    std::ostringstream text;
    // Distance 0 marks a literal. For a match, value holds the length less three, so deflate's
    // lengths of 3 to 258 fit in 0 to 255. The cast makes a literal print as a number, not as a
    // character.
    if (symbol.distance == 0)
        text << "literal " << int(symbol.value);
    else
        text << "match " << symbol.value + 3 << " at " << symbol.distance;
    return text.str();
}

// Our parse is zlib's: the same blocks over the same bytes, the same symbols
// in each block zlib did not store, and a stored block only where zlib
// still held its bytes. exact_store: zlib stores every block it can (random
// bytes), so may_store must say exactly which.
::testing::AssertionResult same_as_zlib(const zlib_trace &trace, const deflate_parse &parse,
                                        bool exact_store = false)
{
    // The counts are compared first so that the loop below can index both lists with the same b.
    if (trace.blocks.size() != parse.blocks.size())
        return ::testing::AssertionFailure()
               << "zlib cut " << trace.blocks.size() << " blocks, we " << parse.blocks.size();
    for (std::size_t b = 0; b < trace.blocks.size(); ++b) {
        const traced_block &theirs = trace.blocks[b];
        const deflate_block &ours = parse.blocks[b];
        if (theirs.input_begin != ours.input_begin || theirs.input_end != ours.input_end ||
            theirs.last != ours.last)
            return ::testing::AssertionFailure()
                   << "block " << b << ": zlib's covers [" << theirs.input_begin << ", "
                   << theirs.input_end << "), ours [" << ours.input_begin << ", " << ours.input_end
                   << ")";
        bool stored = theirs.type == traced_type::stored;
        // The check goes one way only: zlib also codes blocks it could have stored when coding is
        // shorter, so may_store on a coded block is normally no error.
        if (stored && !ours.may_store)
            return ::testing::AssertionFailure()
                   << "zlib stored block " << b << ", we say it could not";
        if (exact_store && !stored && ours.may_store)
            return ::testing::AssertionFailure() << "zlib could not store block " << b;
        // This must come before the symbols are read below, or a wrong range would index past the
        // end of parse.symbols.
        if (ours.first_symbol + ours.symbol_count > parse.symbols.size())
            return ::testing::AssertionFailure() << "block " << b << " runs past the symbols";
        // The trace of a stored block offers bytes and no symbols to compare. The parse's symbols
        // for it are still counted in the check after this loop.
        if (stored)
            continue;
        if (theirs.symbols.size() != ours.symbol_count)
            return ::testing::AssertionFailure()
                   << "block " << b << ": zlib has " << theirs.symbols.size() << " symbols, we "
                   << ours.symbol_count;
        // Tracks the input byte the current symbol starts at, only for the failure message. A
        // literal moves it by 1, a match with value 0 by 3.
        std::size_t position = theirs.input_begin;
        for (std::size_t i = 0; i < ours.symbol_count; ++i) {
            const deflate_symbol &a = theirs.symbols[i];
            const deflate_symbol &o = parse.symbols[ours.first_symbol + i];
            if (a.distance != o.distance || a.value != o.value)
                return ::testing::AssertionFailure()
                       << "block " << b << " symbol " << i << " at byte " << position << ": zlib's "
                       << describe(a) << ", ours " << describe(o);
            position += a.distance == 0 ? 1 : a.value + 3u;
        }
    }
    // The blocks must cover the symbols without gap or overlap. With counts of 16383 and 1,
    // first_symbol must be 0 and then 16383, and there must be 16384 symbols in all.
    std::size_t counted = 0;
    for (const deflate_block &block : parse.blocks) {
        if (block.first_symbol != counted)
            return ::testing::AssertionFailure() << "blocks leave symbols out";
        counted += block.symbol_count;
    }
    if (counted != parse.symbols.size())
        return ::testing::AssertionFailure() << "symbols past the last block";
    return ::testing::AssertionSuccess();
}

// One input and how it is handed over. The feed's chunks must add up to the data's size, and an
// empty feed hands over everything at once. random_bytes becomes exact_store in same_as_zlib, so
// set it only for data zlib stores wherever it can.
struct input_case {
    std::string name;
    bytes data;
    std::vector<std::size_t> feed;
    bool random_bytes;
};

// Compresses input with zlib and checks that every parse of it is zlib's.
void expect_parses_as_zlib(const input_case &input, const deflate_settings &settings,
                           const std::vector<unsigned> &counts, const run_tasks &run,
                           std::size_t shortest_piece = shortest_deflate_piece)
{
    // zlib runs once per input and its trace serves every segment count, as the number of segments
    // must not change the result.
    bytes stream =
        zlib_like_libpng(input.data.data(), input.data.size(), input.feed, settings, libpng_buffer);
    zlib_trace trace = trace_zlib(stream.data(), stream.size());
    for (unsigned segments : counts) {
        SCOPED_TRACE(std::to_string(segments) + " segments");
        deflate_parse parse = parse_deflate(input.data.data(), input.data.size(), input.feed,
                                            settings, run, segments, shortest_piece);
        // A failed ASSERT leaves only this helper, so the remaining counts are skipped while the
        // calling test goes on with its next input.
        ASSERT_TRUE(same_as_zlib(trace, parse, input.random_bytes));
    }
}

std::string settings_name(const deflate_settings &settings)
{
    return "window bits " + std::to_string(settings.window_bits) +
           (settings.filtered ? ", filtered" : ", default strategy");
}

// Inputs for window_bits: every kind of content, some sized around zlib's
// window.
std::vector<input_case> inputs_for(int window_bits)
{
    std::size_t w = std::size_t(1) << window_bits;
    // zlib looks back no further than the window less 262 bytes, its longest match plus its
    // shortest plus one. That is 250 for 9 window bits and 32506 for 15.
    std::size_t max_distance = w - 262;
    std::vector<input_case> inputs;
    // zlib's buffer holds two windows, and it slides once the position reaches 2 * w - 262. For 9
    // bits the sizes are 512, 762, 1023, 1024, 1025 and 1636.
    for (std::size_t size : {w, 2 * w - 262, 2 * w - 1, 2 * w, 2 * w + 1, 3 * w + 100})
        inputs.push_back({"window sized " + std::to_string(size), text_like(size, 5),
                          rows_of(size, 1001), false});
    inputs.push_back({"random", noise(100000, 1), rows_of(100000, 4097), true});
    inputs.push_back({"random in rows of 5", noise(30000, 2), rows_of(30000, 5), true});
    inputs.push_back({"sixteen letters", noise(60000, 3, 16), rows_of(60000, 3001), false});
    inputs.push_back({"text", text_like(120000, 4), rows_of(120000, 20001), false});
    inputs.push_back({"runs", runs(80000, 5), rows_of(80000, 257), false});
    inputs.push_back({"one long run", bytes(70000, 'x'), {}, false});
    // Distances on both sides of max_distance and of w: a repeat up to max_distance may be used,
    // one beyond it must be left alone. The size is 60000 up to 13 window bits and six windows
    // from 14 on, where six windows are longer.
    inputs.push_back(
        {"repeats near the window's reach",
         repeats_at(std::max<std::size_t>(6 * w, 60000),
                    {max_distance - 1, max_distance, max_distance + 1, w - 1, w, w + 1}, 6),
         rows_of(std::max<std::size_t>(6 * w, 60000), 999), false});
    // zlib drops a match of three bytes that lies more than 4096 back, so 4096 and 4097 fall on
    // either side of that rule. In windows too small to reach so far, only the short distances
    // matter.
    inputs.push_back({"repeats near too far",
                      repeats_at(60000, {4095, 4096, 4097, 4098, 3, 300}, 7),
                      {},
                      false});
    inputs.push_back({"exhausted chains", chains_exhausted(80000, 8), rows_of(80000, 1200), false});
    bytes image = filtered_rows(201, 77, 9);
    inputs.push_back({"filtered rows", image, rows_of(image.size(), 201 * 4 + 1), false});
    // Each row has 13 bytes, so a longer match runs over several rows and filter bytes.
    bytes narrow = filtered_rows(3, 2001, 10);
    inputs.push_back({"narrow filtered rows", narrow, rows_of(narrow.size(), 3 * 4 + 1), false});
    inputs.push_back(
        {"text in random chunks", text_like(100000, 11), random_chunks(100000, 12), false});
    // Matches that run to the data's end, where zlib compares the bytes its
    // window holds past the data: what lay a window before, or a period.
    bytes echo = text_like(3 * w + 5000, 28);
    std::copy(echo.end() - 900 - static_cast<std::ptrdiff_t>(w),
              echo.end() - static_cast<std::ptrdiff_t>(w), echo.end() - 900);
    inputs.push_back({"ending as a window before", echo, rows_of(echo.size(), 777), false});
    bytes period = text_like(2 * w + 3000, 29);
    // The last 400 bytes repeat with period three, which is longer than one match of 258, so the
    // data ends within or right after a further match at a short distance.
    for (std::size_t i = period.size() - 400; i < period.size(); ++i)
        period[i] = static_cast<unsigned char>('a' + i % 3);
    inputs.push_back({"ending in a period", period, rows_of(period.size(), 333), false});
    return inputs;
}

// Inputs too short to be cut into pieces: sizes around zlib's lookahead.
TEST(DeflateParse, FollowsZlibOnShortInputs)
{
    // The sizes sit around 3, the shortest match, 258, the longest, and 262, the lookahead zlib
    // wants before it goes on. Below three bytes there can be no match at all.
    for (int window_bits = 9; window_bits <= 15; ++window_bits)
        for (bool filtered : {false, true})
            for (std::size_t size : {0, 1, 2, 3, 4, 257, 258, 259, 261, 262, 263, 600, 1000}) {
                deflate_settings settings{window_bits, filtered};
                SCOPED_TRACE(std::to_string(size) + " bytes, " + settings_name(settings));
                expect_parses_as_zlib({"text", text_like(size, 3), {}, false}, settings, {1},
                                      serial_runner());
                expect_parses_as_zlib({"zeros", bytes(size, 0), rows_of(size, 17), false}, settings,
                                      {1}, serial_runner());
            }
}

const unsigned segment_counts[] = {1, 2, 3, 7, 16};

// The parameter is the window bits. Each value becomes a test of its own, so a failure names its
// window and can be run alone.
class DeflateParseWindow : public ::testing::TestWithParam<int> {};

TEST_P(DeflateParseWindow, FollowsZlibOnEveryInput)
{
    work_pool pool(4);
    for (const input_case &input : inputs_for(GetParam()))
        for (bool filtered : {false, true}) {
            deflate_settings settings{GetParam(), filtered};
            SCOPED_TRACE(input.name + ", " + settings_name(settings));
            // The serial and the pooled run take different segment counts, so between them five
            // ways of cutting and both runners are covered for each input.
            expect_parses_as_zlib(input, settings, {1, 3, 7}, serial_runner());
            expect_parses_as_zlib(input, settings, {2, 16}, pool_runner(pool));
        }
}

// Range leaves out its end, so this covers 9 to 15.
INSTANTIATE_TEST_SUITE_P(WindowBits, DeflateParseWindow, ::testing::Range(9, 16));

// zlib's window slides, and with them which candidates are lost and which
// blocks could be stored, follow where its loop comes to need input: many
// random small cases of short rows, matches across the rows' ends and
// small windows, cut into many pieces.
TEST(DeflateParse, FollowsZlibAcrossManyWindowSlides)
{
    std::mt19937 random(23);
    work_pool pool(4);
    for (int round = 0; round < 40; ++round) {
        int window_bits = 9 + static_cast<int>(random() % 3);
        std::size_t w = std::size_t(1) << window_bits;
        std::size_t size = 30000 + random() % 40000;
        bytes data = noise(size, static_cast<unsigned>(random()), round % 2 == 0 ? 256 : 6);
        for (std::size_t p = 300; p + 300 < size; p += 20 + random() % 400) {
            // Half of the repeats lie at the last three distances zlib can reach, 248 to 250 for a
            // window of 512. There, a slide that comes a little earlier or later decides whether
            // the candidate is still found.
            std::size_t distance = random() % 2 == 0 ? w - 262 - random() % 3 : 1 + random() % 290;
            std::size_t length = 3 + random() % 280;
            // A repeat from before the data's start has nothing to copy.
            if (distance > p)
                continue;
            for (std::size_t i = 0; i < length && p + i < size; ++i)
                data[p + i] = data[p + i - distance];
        }
        std::size_t row = 5 + random() % 700;
        // The planted repeats let zlib code some blocks it could have stored, so the exact check
        // for random bytes must stay off even on rounds with all 256 values.
        input_case input{"round " + std::to_string(round), data, rows_of(size, row), false};
        deflate_settings settings{window_bits, random() % 2 == 0};
        SCOPED_TRACE(input.name + ", rows of " + std::to_string(row) + ", " +
                     settings_name(settings));
        expect_parses_as_zlib(input, settings, {1, 5, 16}, pool_runner(pool));
    }
}

// zlib flushes a block when its symbol buffer fills in its loop, so one
// that fills with the last symbol is followed by an empty last block, while
// a final literal tallied after the loop goes into the last block even when
// that fills it.
TEST(DeflateParse, EndsBlocksAsZlibDoes)
{
    const std::size_t full = 16383;
    bytes ending_with_match = noise(full - 1, 24);
    ending_with_match.insert(ending_with_match.end(), ending_with_match.begin() + 5,
                             ending_with_match.begin() + 25);
    // block_symbols lists the symbols expected in each block, in order, with 0 for an empty last
    // block.
    struct ending {
        const char *name;
        bytes data;
        std::vector<std::size_t> block_symbols;
    } endings[] = {
        {"a full block ending in a final literal", noise(full, 25), {full}},
        {"a full block and a final literal", noise(full + 1, 26), {full, 1}},
        {"a full block ending in a match", ending_with_match, {full, 0}},
        {"two full blocks and a final literal", noise(2 * full + 1, 27), {full, full, 1}},
    };
    for (const ending &e : endings) {
        SCOPED_TRACE(e.name);
        // With the filtered strategy zlib drops matches of five bytes or fewer, so noise stays one
        // literal per byte and byte counts can stand for symbol counts.
        deflate_settings settings{15, true};
        bytes stream = zlib_like_libpng(e.data.data(), e.data.size(), {}, settings, libpng_buffer);
        zlib_trace trace = trace_zlib(stream.data(), stream.size());
        deflate_parse parse =
            parse_deflate(e.data.data(), e.data.size(), {}, settings, serial_runner(), 3);
        ASSERT_TRUE(same_as_zlib(trace, parse));
        // same_as_zlib does not compare symbol counts of stored blocks, and zlib may store noise.
        // The counts are therefore checked here against fixed numbers.
        std::vector<std::size_t> counts;
        for (const deflate_block &block : parse.blocks)
            counts.push_back(block.symbol_count);
        EXPECT_EQ(counts, e.block_symbols);
    }
}

// A window slide that lands a candidate on zlib's window index 0 drops it.
// The slide comes where the parse first finds too little lookahead, which
// the row ending one byte short of a full window moves to the very position
// whose candidate lies max_distance back.
TEST(DeflateParse, DropsTheCandidateASlideLandsOnIndexZero)
{
    for (int window_bits = 9; window_bits <= 15; ++window_bits)
        for (bool filtered : {false, true}) {
            SCOPED_TRACE("window bits " + std::to_string(window_bits));
            std::size_t w = std::size_t(1) << window_bits;
            std::size_t max_distance = w - 262;
            // For a window of 512 this is position 762, and its candidate 250 bytes back is at
            // 512. A slide by one window moves that candidate to index 0, which zlib reads as the
            // end of a chain.
            std::size_t at = w + max_distance;
            bytes data = text_like(4 * w + 5000, 13);
            // Bytes from 128 up surround both places, so the text around them offers no other
            // match there. The twelve bytes copied below are long enough for the filtered strategy
            // to keep.
            bytes patch = noise(1200, 14, 128, 128);
            std::copy(patch.begin(), patch.begin() + 600, data.begin() + at - 300);
            std::copy(patch.begin() + 600, patch.end(), data.begin() + (at - max_distance - 300));
            for (std::size_t i = 0; i < 12; ++i)
                data[at + i] = data[at - max_distance + i];
            deflate_settings settings{window_bits, filtered};
            std::vector<std::vector<deflate_symbol>> found;
            // At position at, a first row of 2 * w - 1 leaves 261 bytes of lookahead, one too few,
            // so zlib slides there and loses the candidate. With 2 * w there are 262, and the
            // search comes before the slide.
            for (std::size_t first_row : {2 * w - 1, 2 * w}) {
                std::vector<std::size_t> feed{first_row};
                std::vector<std::size_t> rest = rows_of(data.size() - first_row, 1500);
                feed.insert(feed.end(), rest.begin(), rest.end());
                bytes stream =
                    zlib_like_libpng(data.data(), data.size(), feed, settings, libpng_buffer);
                zlib_trace trace = trace_zlib(stream.data(), stream.size());
                for (unsigned segments : segment_counts) {
                    deflate_parse parse = parse_deflate(data.data(), data.size(), feed, settings,
                                                        serial_runner(), segments);
                    ASSERT_TRUE(same_as_zlib(trace, parse));
                }
                std::vector<deflate_symbol> symbols;
                for (const traced_block &block : trace.blocks)
                    symbols.insert(symbols.end(), block.symbols.begin(), block.symbols.end());
                found.push_back(symbols);
            }
            // Shows that the case really arises: a lost match turns into other symbols, so the two
            // feeds must give different counts. If they were equal, the comparisons above would
            // prove nothing about index 0.
            EXPECT_NE(found[0].size(), found[1].size());
        }
}

// zlib's stream does not change with its output buffer, as long as libpng
// calls it again while input is left.
TEST(DeflateParse, ZlibWritesTheSameWhateverItsOutputBuffer)
{
    bytes data = filtered_rows(517, 61, 15);
    std::vector<std::size_t> feed = rows_of(data.size(), 517 * 4 + 1);
    for (bool filtered : {false, true}) {
        deflate_settings settings{15, filtered};
        // The picture filters to 126209 bytes, so four megabytes take the whole stream without
        // zlib running out of output. That makes it the reference for the small buffers.
        bytes large = zlib_like_libpng(data.data(), data.size(), feed, settings, 1 << 22);
        for (std::size_t buffer : {1, 7, 100, 8192})
            EXPECT_EQ(zlib_like_libpng(data.data(), data.size(), feed, settings, buffer), large)
                << "output buffer of " << buffer;
    }
}

// Different feeds of the same bytes move zlib's reads and slides.
TEST(DeflateParse, FollowsZlibWhateverTheFeed)
{
    bytes data = filtered_rows(517, 101, 16);
    std::vector<std::vector<std::size_t>> feeds = {{},
                                                   rows_of(data.size(), 1),
                                                   rows_of(data.size(), 2),
                                                   rows_of(data.size(), 261),
                                                   rows_of(data.size(), 262),
                                                   rows_of(data.size(), 32768),
                                                   rows_of(data.size(), 70001),
                                                   random_chunks(data.size(), 17)};
    // Adds an empty chunk before every two rows, as the list grows by one with each insertion: 0,
    // row, row, 0, row, row. The sum stays the same, so the feed remains valid.
    std::vector<std::size_t> with_empty = rows_of(data.size(), 4125);
    for (std::size_t i = 0; i < with_empty.size(); i += 3)
        with_empty.insert(with_empty.begin() + static_cast<std::ptrdiff_t>(i), 0);
    feeds.push_back(with_empty);
    work_pool pool(4);
    for (std::size_t f = 0; f < feeds.size(); ++f)
        for (int window_bits : {9, 12, 15})
            for (bool filtered : {false, true}) {
                deflate_settings settings{window_bits, filtered};
                SCOPED_TRACE("feed " + std::to_string(f) + ", " + settings_name(settings));
                expect_parses_as_zlib({"picture", data, feeds[f], false}, settings, {1, 5, 16},
                                      pool_runner(pool));
            }
}

// Pieces far shorter than the tool cuts, down to less than a match: a few
// kilobytes then make sixteen pieces, each joined to the one before, with
// windows that slide within and between them.
TEST(DeflateParse, JoinsPiecesShorterThanAWindow)
{
    bytes image = filtered_rows(37, 41, 30);
    const std::vector<input_case> inputs = {
        {"text", text_like(7000, 31), rows_of(7000, 301), false},
        {"random", noise(5000, 32), rows_of(5000, 97), true},
        {"runs", runs(9000, 33), rows_of(9000, 1001), false},
        {"filtered rows", image, rows_of(image.size(), 37 * 4 + 1), false}};
    for (const input_case &input : inputs)
        for (int window_bits : {9, 11, 15})
            for (bool filtered : {false, true})
                for (std::size_t shortest : {1, 64, 300, 1000}) {
                    deflate_settings settings{window_bits, filtered};
                    SCOPED_TRACE(input.name + ", " + settings_name(settings) + ", pieces of " +
                                 std::to_string(shortest));
                    expect_parses_as_zlib(input, settings, {2, 16}, serial_runner(), shortest);
                }
}

class DeflateParseLarge : public ::testing::TestWithParam<int> {};

TEST_P(DeflateParseLarge, FollowsZlibOnSeveralMegabytes)
{
    bytes image = filtered_rows(1200, 700, 18);
    bytes mixed = text_like(1200000, 19);
    // Text, then noise, then runs in one stream make zlib change between coded and stored blocks,
    // with pieces that may start in any of the three.
    bytes random = noise(800000, 20);
    mixed.insert(mixed.end(), random.begin(), random.end());
    bytes more = runs(400000, 21);
    mixed.insert(mixed.end(), more.begin(), more.end());
    std::vector<input_case> inputs = {
        {"filtered picture", image, rows_of(image.size(), 1200 * 4 + 1), false},
        {"text, random bytes and runs", mixed, rows_of(mixed.size(), 8193), false}};
    work_pool pool(8);
    for (const input_case &input : inputs)
        for (bool filtered : {false, true}) {
            deflate_settings settings{GetParam(), filtered};
            SCOPED_TRACE(input.name + ", " + settings_name(settings));
            expect_parses_as_zlib(input, settings, {1, 8, 13}, pool_runner(pool));
        }
}

// Only the smallest and the largest window, to keep the runs over megabytes few.
// DeflateParseWindow covers the sizes between.
INSTANTIATE_TEST_SUITE_P(WindowBits, DeflateParseLarge, ::testing::Values(9, 15));

TEST(DeflateParse, RefusesFeedsAndWindowsZlibWouldNot)
{
    bytes data = text_like(1000, 22);
    // Each call breaks one rule: a feed that adds up to 999 of 1000 bytes, window bits above 15,
    // window bits below 8, and a shortest piece of 0.
    EXPECT_THROW(parse_deflate(data.data(), data.size(), {999}, {15, true}, serial_runner(), 1),
                 std::invalid_argument);
    EXPECT_THROW(parse_deflate(data.data(), data.size(), {}, {16, true}, serial_runner(), 1),
                 std::invalid_argument);
    EXPECT_THROW(parse_deflate(data.data(), data.size(), {}, {7, true}, serial_runner(), 1),
                 std::invalid_argument);
    EXPECT_THROW(parse_deflate(data.data(), data.size(), {}, {15, true}, serial_runner(), 1, 0),
                 std::invalid_argument);
    // zlib raises 8 window bits to 9, so the parse must accept 8 and act as for 9. Only the number
    // of symbols is compared here.
    deflate_parse eight =
        parse_deflate(data.data(), data.size(), {}, {8, true}, serial_runner(), 1);
    deflate_parse nine = parse_deflate(data.data(), data.size(), {}, {9, true}, serial_runner(), 1);
    EXPECT_EQ(eight.symbols.size(), nine.symbols.size());
}

} // namespace
