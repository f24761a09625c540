/*
 * Replays how zlib takes its input, as arithmetic on stream positions with no bytes moved. The
 * chunk list, once checked against the data's size, goes into a context by pointer, so it must
 * outlive it. fill_window advances a feed_state at one loop position, and guess_feeds steps it
 * from fill to fill to predict the state at later starts.
 */
#include "deflate/deflate_window.h"

#include "deflate/zlib_level6.h"

#include <algorithm>
#include <stdexcept>

std::vector<std::size_t> feed_chunks(std::size_t size, const std::vector<std::size_t> &feed)
{
    std::vector<std::size_t> chunks = feed.empty() ? std::vector<std::size_t>{size} : feed;
    std::size_t fed = 0;
    for (std::size_t chunk : chunks)
        fed += chunk;
    if (fed != size)
        throw std::invalid_argument("deflate feed does not add up to the data");
    return chunks;
}

parse_context make_context(const std::vector<std::size_t> &chunks, const deflate_settings &settings)
{
    if (settings.window_bits < 8 || settings.window_bits > 15)
        throw std::invalid_argument("deflate window bits out of range");
    parse_context context{};
    context.chunks = &chunks;
    // Window bits of 8 are raised to 9, giving 512 bytes.
    context.window = std::size_t(1) << std::max(settings.window_bits, 9);
    context.max_distance = context.window - min_lookahead;
    context.filtered = settings.filtered;
    return context;
}

void fill_window(const parse_context &context, std::size_t s, feed_state &feed,
                 std::vector<std::size_t> &slides)
{
    const std::vector<std::size_t> &chunks = *context.chunks;
    const std::size_t w = context.window;
    for (;;) {
        do {
            // The buffer spans 2 * w bytes. If it is full and the lookahead short, s is past this
            // threshold, so the slide frees room and the loop cannot stall.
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
        // An empty chunk would add no input, so it is passed over.
        while (feed.next_chunk < chunks.size() && chunks[feed.next_chunk] == 0)
            ++feed.next_chunk;
        if (feed.next_chunk < chunks.size())
            feed.chunk_left = chunks[feed.next_chunk++];
        else
            feed.finishing = true;
    }
}

std::vector<feed_state> guess_feeds(const parse_context &context,
                                    const std::vector<std::size_t> &starts, feed_walk &walk)
{
    std::vector<feed_state> guesses;
    feed_state &feed = walk.feed;
    std::vector<std::size_t> slides;
    std::size_t &s = walk.s;
    for (std::size_t start : starts) {
        for (;;) {
            // The first position where lookahead falls short: with read 5000 and min_lookahead
            // 262, that is 4739.
            std::size_t next_fill =
                feed.read - s < min_lookahead ? s : std::max(s, feed.read - min_lookahead + 1);
            if (next_fill >= start)
                break;
            s = next_fill;
            fill_window(context, s, feed, slides);
            // Still short means the input has run out; looping again would repeat this fill at the
            // same s forever.
            if (feed.read - s < min_lookahead)
                break;
        }
        guesses.push_back(feed);
    }
    return guesses;
}
