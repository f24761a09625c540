#include "deflate/zlib_stream.h"

#include "deflate/deflate_blocks.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

namespace {

constexpr unsigned deflated = 8;
// zlib's FLEVEL for level 6, its default.
constexpr unsigned default_level_flags = 2;
constexpr std::size_t adler_bytes = 4;
// The Adler-32 is summed in pieces of this size at once, then combined.
constexpr std::size_t adler_piece = 4 * 1024 * 1024;

struct adler_part {
    const unsigned char *data;
    std::size_t size;
    uLong adler;
};

// zlib's adler32 takes at most an unsigned int's worth at a time.
uLong adler_of(const unsigned char *data, std::size_t size)
{
    uLong adler = adler32(0, nullptr, 0);
    while (size > 0) {
        const uInt part = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        adler = adler32(adler, data, part);
        data += part;
        size -= part;
    }
    return adler;
}

std::vector<adler_part> adler_parts(const unsigned char *data, std::size_t size)
{
    std::vector<adler_part> parts;
    for (std::size_t at = 0; at < size; at += adler_piece)
        parts.push_back({data + at, std::min(adler_piece, size - at), 0});
    return parts;
}

uLong combined(const std::vector<adler_part> &parts)
{
    uLong adler = adler32(0, nullptr, 0);
    for (const adler_part &part : parts)
        adler = adler32_combine(adler, part.adler, static_cast<z_off_t>(part.size));
    return adler;
}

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
    deflate_parse parse = parse_deflate(data, size, feed, settings, run, segments, shortest_piece);

    std::vector<block_bits> blocks(parse.blocks.size());
    std::vector<adler_part> parts = adler_parts(data, size);
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        tasks.push_back(
            [&, i] { blocks[i] = encode_block(parse.symbols.data(), parse.blocks[i], data); });
    for (adler_part &part : parts)
        tasks.push_back([&part] { part.adler = adler_of(part.data, part.size); });
    run(tasks);
    tasks.clear();
    parse = deflate_parse();

    const std::string header = zlib_header(settings.window_bits);
    const std::size_t joined = joined_size(blocks);
    std::string stream(header.size() + joined + adler_bytes, '\0');
    std::copy(header.begin(), header.end(), stream.begin());
    join_blocks(blocks, reinterpret_cast<unsigned char *>(&stream[header.size()]), run);
    const uLong adler = combined(parts);
    for (std::size_t i = 0; i < adler_bytes; ++i)
        stream[header.size() + joined + i] =
            static_cast<char>(adler >> (8 * (adler_bytes - 1 - i)) & 0xff);
    return stream;
}
