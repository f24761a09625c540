#ifndef HALVE_DEFLATE_WINDOW_H
#define HALVE_DEFLATE_WINDOW_H

#include "deflate/deflate_parse.h"

#include <cstddef>
#include <vector>

// The part of zlib's loop that takes input: libpng's chunks read into the
// window and the window slid, by stream position.

// What zlib has taken of its input: read bytes of the stream in its window,
// whose index 0 holds stream position offset; libpng has given it the
// chunks before next_chunk, and chunk_left bytes of the last are unread;
// finishing: no chunk is left and deflate runs with Z_FINISH.
struct feed_state {
    std::size_t read;
    std::size_t offset;
    std::size_t next_chunk;
    std::size_t chunk_left;
    bool finishing;
};

inline bool same_feed(const feed_state &a, const feed_state &b)
{
    return a.read == b.read && a.offset == b.offset && a.next_chunk == b.next_chunk &&
           a.chunk_left == b.chunk_left && a.finishing == b.finishing;
}

// The stream's input and how zlib is set to take it: the chunks libpng
// feeds, the window's size and the farthest a match reaches back.
struct parse_context {
    const unsigned char *data;
    std::size_t size;
    const std::vector<std::size_t> *chunks;
    std::size_t window;
    std::size_t max_distance;
    bool filtered;
};

// The chunks libpng feeds, feed or one of all the size bytes when it is
// empty. Throws std::invalid_argument for a feed that does not add up to
// size.
std::vector<std::size_t> feed_chunks(std::size_t size, const std::vector<std::size_t> &feed);

// The context for chunks and settings, with no data yet. Throws
// std::invalid_argument for window_bits outside 8..15.
parse_context make_context(const std::vector<std::size_t> &chunks,
                           const deflate_settings &settings);

// fill_window, and deflate's returns for more input, at the top of zlib's
// loop at position s until zlib has its lookahead or all the input: slides
// the window when s has gone far enough into it, and reads what the current
// chunk has and the window has room for.
void fill_window(const parse_context &context, std::size_t s, feed_state &feed,
                 std::vector<std::size_t> &slides);

// How far guess_feeds has come: the feed at the top of zlib's loop at s.
struct feed_walk {
    feed_state feed{0, 0, 0, 0, false};
    std::size_t s = 0;
};

// The feed at each of starts (ascending, none before walk's s) if zlib's
// loop came to the top at every position: the feed a guessed run starts
// from. Leaves walk where the last start's feed was found.
std::vector<feed_state> guess_feeds(const parse_context &context,
                                    const std::vector<std::size_t> &starts, feed_walk &walk);

#endif
