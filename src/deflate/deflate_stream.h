#ifndef HALVE_DEFLATE_STREAM_H
#define HALVE_DEFLATE_STREAM_H

#include "deflate/deflate_parse.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Writes bytes [begin, end) of the input into out, through run; begin is a
// multiple of the plan's unit, and end too or the input's end.
using stream_source = std::function<void(std::size_t begin, std::size_t end, unsigned char *out,
                                         const run_tasks &run)>;

// Takes the stream's bytes in order; false stops the stream.
using stream_sink = std::function<bool(const unsigned char *bytes, std::size_t size)>;

// How a stream is made: pieces of about piece_bytes of input parsed at once,
// pieces of them at a time, the input taken from its source in whole units
// (a PNG row, say).
struct stream_plan {
    std::size_t piece_bytes;
    unsigned pieces;
    std::size_t unit;
    std::size_t shortest_piece = shortest_deflate_piece; // none parsed is shorter
};

// The most deflate_streaming holds at once for a plan and window_bits,
// whatever the input's size (as zlib's deflateBound bounds its output).
std::uint64_t deflate_stream_memory(const stream_plan &plan, int window_bits);

// Sends sink the zlib stream zlib 1.2.13's deflate writes of size bytes of
// input from source at level 6 with settings, fed as feed says (as
// parse_deflate takes it): header, its blocks and the Adler-32 of the
// input. The input passes through in windows that move along it, a batch
// of plan.pieces pieces at a time: each parsed, its blocks cut and encoded
// and their bytes sent before the next is read. Returns false when sink
// stopped it. Throws std::invalid_argument as parse_deflate does.
bool deflate_streaming(const stream_source &source, std::size_t size,
                       const std::vector<std::size_t> &feed, const deflate_settings &settings,
                       const std::string &header, const stream_plan &plan, const run_tasks &run,
                       const stream_sink &sink);

#endif
