// Our deflate against zlib's: for any input, fed in any rows, at every window
// and strategy libpng may ask for, in any number of pieces run in any order,
// the stream must be zlib's byte for byte. Pieces may be far shorter than the
// tool cuts them, so that an input of a few kilobytes is parsed in several
// and joined.

#include "deflate/zlib_stream.h"
#include "deflate_trace.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// The first bytes choose the settings; the rest is the data.
constexpr std::size_t setting_bytes = 4;

// The windows the fuzzer asks for: 9 to 15 bits (zlib takes 8 as 9).
constexpr int least_window_bits = 9;
constexpr int window_sizes = 7;

// Features libFuzzer counts beside its coverage, so that the kept corpus
// holds an input for each: the window slid, and a stream of more than one
// block, at each window size. The code that slides and cuts blocks is the
// same at every size, so coverage alone keeps one input for all sizes.
enum reached_kind { window_slid, blocks_several, reached_kinds };
__attribute__((used, section("__libfuzzer_extra_counters")))
std::uint8_t reached[reached_kinds][window_sizes];

// Whether the zlib stream holds more than one block: inflated a block at a
// time, it stops after the header and after every block's end, and says
// when that block was the last.
bool several_blocks(const std::vector<unsigned char> &stream)
{
    z_stream inflating{};
    if (inflateInit(&inflating) != Z_OK)
        std::abort();
    std::vector<unsigned char> out(1 << 16);
    inflating.next_in = const_cast<unsigned char *>(stream.data());
    inflating.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    int block_ends = 0; // the header's end counts as one
    while (status == Z_OK && block_ends < 2) {
        inflating.next_out = out.data();
        inflating.avail_out = static_cast<uInt>(out.size());
        status = inflate(&inflating, Z_BLOCK);
        const bool at_block_end = (inflating.data_type & 128) != 0;
        const bool last_block = (inflating.data_type & 64) != 0;
        if (status == Z_OK && at_block_end && !last_block)
            ++block_ends;
    }
    inflateEnd(&inflating);
    if (status != Z_OK && status != Z_STREAM_END)
        std::abort();
    return block_ends >= 2;
}

// Runs the tasks last first, so no piece may lean on the order it runs in.
void run_backwards(std::vector<std::function<void()>> &tasks)
{
    for (auto task = tasks.rbegin(); task != tasks.rend(); ++task)
        (*task)();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    if (size < setting_bytes)
        return 0;
    const int window = bytes[0] % window_sizes;
    const deflate_settings settings{least_window_bits + window, (bytes[0] & 0x80) != 0};
    // Up to four pieces a batch: each pair of neighbours is joined as any
    // other is, and every piece costs the set-up of its chains, which on
    // inputs this short would take most of the time.
    const unsigned segments = 1 + bytes[1] % 4;
    const std::size_t shortest_piece = std::size_t{64} << (bytes[1] >> 4) % 7;
    // Rows of 1 to 4096 bytes, as libpng hands over a filtered row at a time.
    const std::size_t row = 1 + ((std::size_t{bytes[2]} << 8 | bytes[3]) % 4096);
    const unsigned char *data = bytes + setting_bytes;
    const std::size_t length = size - setting_bytes;
    std::vector<std::size_t> feed;
    for (std::size_t at = 0; at < length; at += row)
        feed.push_back(std::min(row, length - at));

    const std::vector<unsigned char> zlib = zlib_like_libpng(data, length, feed, settings, 8192);
    const std::string ours =
        deflate_exactly(data, length, feed, settings, run_backwards, segments, shortest_piece);
    if (ours.size() != zlib.size() ||
        !std::equal(zlib.begin(), zlib.end(), ours.begin(),
                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
        std::abort();
    // zlib slides its window once its loop is a window and a distance in,
    // certainly so once it has read two windows.
    if (length >= std::size_t{2} << settings.window_bits)
        reached[window_slid][window] = 1;
    if (several_blocks(zlib))
        reached[blocks_several][window] = 1;
    return 0;
}
