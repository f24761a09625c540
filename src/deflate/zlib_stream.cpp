#include "deflate/zlib_stream.h"

#include "deflate/deflate_stream.h"
#include "deflate/lazy_parse.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned deflated = 8;
// zlib's FLEVEL for level 6, its default.
constexpr unsigned default_level_flags = 2;

} // namespace

std::string zlib_header(int window_bits)
{
    const unsigned bits = static_cast<unsigned>(std::max(window_bits, 9));
    unsigned header = (deflated + ((bits - 8) << 4)) << 8 | default_level_flags << 6;
    header += 31 - header % 31;
    return {static_cast<char>(header >> 8), static_cast<char>(header & 0xff)};
}

std::string deflate_exactly(const unsigned char *data, std::size_t size,
                            const std::vector<std::size_t> &feed, const deflate_settings &settings,
                            const run_tasks &run, unsigned segments, std::size_t shortest_piece)
{
    const unsigned pieces = std::max(segments, 1u);
    const std::size_t parsed = size > tail_length ? size - tail_length : 0;
    const stream_plan plan{(parsed + pieces - 1) / pieces, pieces, std::max<std::size_t>(size, 1),
                           shortest_piece};
    const stream_source source = [data](std::size_t begin, std::size_t end, unsigned char *out,
                                        const run_tasks &) {
        if (end > begin)
            std::memcpy(out, data + begin, end - begin);
    };
    std::string stream;
    const stream_sink sink = [&stream](const unsigned char *bytes, std::size_t count) {
        stream.append(reinterpret_cast<const char *>(bytes), count);
        return true;
    };
    deflate_streaming(source, size, feed, settings, zlib_header(settings.window_bits), plan, run,
                      sink);
    return stream;
}
