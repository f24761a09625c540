// Our deflate against zlib's: for any input, fed in any rows, at every window
// and strategy libpng may ask for, in any number of pieces run in any order,
// the stream must be zlib's byte for byte. Pieces may be far shorter than the
// tool cuts them, so that an input of a few kilobytes is parsed in several
// and joined.

#include "deflate/zlib_stream.h"
#include "deflate_trace.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// The first bytes choose the settings; the rest is the data.
constexpr std::size_t setting_bytes = 4;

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
    const deflate_settings settings{9 + bytes[0] % 7, (bytes[0] & 0x80) != 0};
    const unsigned segments = 1 + bytes[1] % 16;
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
    return 0;
}
