#include "deflate/deflate_window.h"

#include "deflate/zlib_level6.h"

#include <algorithm>

void fill_window(const parse_context &context, std::size_t s, feed_state &feed,
                 std::vector<std::size_t> &slides)
{
    const std::vector<std::size_t> &chunks = *context.chunks;
    const std::size_t w = context.window;
    for (;;) {
        do {
            if (s - feed.offset >= w + context.max_distance) {
                feed.offset += w;
                slides.push_back(s);
            }
            if (feed.chunk_left == 0)
                break;
            std::size_t room = 2 * w - (feed.read - feed.offset);
            std::size_t n = std::min(feed.chunk_left, room);
            feed.read += n;
            feed.chunk_left -= n;
        } while (feed.read - s < min_lookahead && feed.chunk_left != 0);
        if (feed.read - s >= min_lookahead || feed.finishing)
            return;
        while (feed.next_chunk < chunks.size() && chunks[feed.next_chunk] == 0)
            ++feed.next_chunk;
        if (feed.next_chunk < chunks.size())
            feed.chunk_left = chunks[feed.next_chunk++];
        else
            feed.finishing = true;
    }
}

std::vector<feed_state> guess_feeds(const parse_context &context,
                                    const std::vector<std::size_t> &starts)
{
    std::vector<feed_state> guesses;
    feed_state feed{0, 0, 0, 0, false};
    std::vector<std::size_t> slides;
    std::size_t s = 0;
    for (std::size_t start : starts) {
        for (;;) {
            std::size_t next_fill =
                feed.read - s < min_lookahead ? s : std::max(s, feed.read - min_lookahead + 1);
            if (next_fill >= start)
                break;
            s = next_fill;
            fill_window(context, s, feed, slides);
            if (feed.read - s < min_lookahead)
                break;
        }
        guesses.push_back(feed);
    }
    return guesses;
}
