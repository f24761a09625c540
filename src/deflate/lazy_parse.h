#ifndef HALVE_LAZY_PARSE_H
#define HALVE_LAZY_PARSE_H

#include "deflate/deflate_parse.h"
#include "deflate/deflate_window.h"
#include "deflate/match_finder.h"

#include <cassert>
#include <cstddef>
#include <vector>

// zlib's lazy matcher, deflate_slow, at level 6. Its names and ours:
//
//   zlib (deflate.c)         here
//   strstart                 lazy_state::position, a stream position
//   match_start              lazy_state::match_start, a stream position
//   match_length             lazy_state::match_length
//   prev_length, prev_match  parse_run's prev_length, prev_match
//   match_available          lazy_state::match_available
//   lookahead                feed_state::read - position
//   block_start              deflate_block::input_begin, and may_store for
//                            block_start >= 0
//   window index 0           feed_state::offset
//   head, prev               hash_chains::hashes[].head, positions[].prev
//   _tr_tally                put_symbol
//
// The stream's last bytes, where zlib's lookahead runs short, are parsed in
// one run after the join; every other run ends this many bytes before the
// data does, so the 8-byte loads of a match reaching max_match stay inside it.
inline constexpr std::size_t tail_length = 2 * min_lookahead + 128;
static_assert(tail_length >= min_lookahead + max_match + 8,
              "a run before the tail reads no byte past the data");
static_assert(tail_length >= max_match + insert_ahead + 8,
              "inserting a string before the tail reads no byte past the data");

// The lazy matcher at the top of its loop: strstart, the match found at the
// position before (match_length 2: none), and whether that position still
// waits for its symbol.
struct lazy_state {
    std::size_t position;
    std::size_t match_start;
    unsigned match_length;
    bool match_available;
};

inline bool same_lazy(const lazy_state &a, const lazy_state &b)
{
    return a.position == b.position && a.match_available == b.match_available &&
           a.match_length == b.match_length &&
           (a.match_length < min_match || a.match_start == b.match_start);
}

struct parse_state {
    lazy_state lazy;
    feed_state feed;
};

// A guessed parse's state at the top of its loop, and its symbols so far.
struct checkpoint {
    lazy_state lazy;
    feed_state feed;
    std::size_t symbols;
};

// A run of the parse: its symbols, the loop tops where the window slid, the
// states a join may compare with, and where it ended, its chains as zlib's
// were there.
struct parsed_run {
    hash_chains chains;
    std::vector<deflate_symbol> symbols;
    std::vector<std::size_t> slides;
    std::vector<checkpoint> checkpoints;
    parse_state end;
    bool final_literal = false;
};

// Appends a symbol field by field, which spares every symbol a store of its
// parts and a load of the whole (a stall).
inline void put_symbol(std::vector<deflate_symbol> &symbols, std::size_t distance, unsigned value)
{
    deflate_symbol &symbol = symbols.emplace_back();
    symbol.distance = static_cast<std::uint16_t>(distance);
    symbol.value = static_cast<std::uint8_t>(value);
}

// deflate_slow from state until stop says so at the top of its loop, or to
// the end of the stream. at_end: the lookahead may run short (the tail);
// otherwise the run ends tail_length bytes before the data does, and bytes
// compares read past it are the stream's.
template <bool at_end, unsigned long_bytes, typename stop_check>
void parse_run(const parse_context &context, hash_chains &chains, const match_bytes &view,
               parse_state state, parsed_run &out, stop_check &stop)
{
    const unsigned char *data = context.data;
    lazy_state &lazy = state.lazy;
    feed_state &feed = state.feed;
    std::vector<deflate_symbol> &symbols = out.symbols;
    for (;;) {
        if (stop(state, out))
            break;
        std::size_t s = lazy.position;
        assert(at_end || s + tail_length <= context.size);
        if (feed.read - s < min_lookahead) {
            fill_window(context, s, feed, out.slides);
            if (feed.read == s) {
                if (lazy.match_available) {
                    put_symbol(symbols, 0, data[s - 1]);
                    out.final_literal = true;
                    lazy.match_available = false;
                }
                break;
            }
        }
        std::size_t lookahead = feed.read - s;
        inserted_string inserted{0, 0, 0};
        if (!at_end || lookahead >= min_match)
            inserted = insert_string<long_bytes>(chains, data, s);
        const std::uint32_t head = inserted.head;
        unsigned prev_length = lazy.match_length;
        std::size_t prev_match = lazy.match_start;
        lazy.match_length = min_match - 1;
        // No candidate lies on window index 0 or farther than max_distance;
        // zlib's chain goes on while candidates are nearer than that. The
        // window slides only once s is max_distance past its new index 0,
        // so index 0 is never nearer than nearest: zlib's head is reached
        // from nearest on, or from just past it where index 0 lies there.
        // Both bounds are above the chains' base, so a head of 0 (none)
        // is never reached.
        std::size_t nearest = s > context.max_distance ? s - context.max_distance : 0;
        assert(feed.offset <= nearest);
        assert(nearest >= chains.base + 1);
        std::uint32_t below = static_cast<std::uint32_t>(nearest - chains.base);
        std::uint32_t head_below = below - (feed.offset != nearest ? 1u : 0u);
        if (head > head_below && prev_length < max_lazy) {
            unsigned chain = prev_length >= good_length ? max_chain >> 2 : max_chain;
            unsigned nice = nice_length;
            if (at_end && nice > lookahead)
                nice = static_cast<unsigned>(lookahead);
            unsigned length;
            if (long_bytes == 0) {
                // With Z_FILTERED a match of 5 or less is dropped, so looking
                // for a longer one finds the same first longest match.
                unsigned floor =
                    context.filtered ? std::max(prev_length, filtered_dropped) : prev_length;
                length = longest_match(chains, view, s, head, below, floor, chain, nice,
                                       lazy.match_start);
            } else {
                // The long chains give the matches longer than long_bytes - 1;
                // zlib keeps one of three only when none longer is in reach,
                // and then the first. Most strings have no long candidate
                // within zlib's reach, and the walk is not entered for them.
                unsigned floor = std::max(prev_length, long_bytes - 1);
                std::uint32_t first =
                    static_cast<std::uint32_t>(s - chains.base) - inserted.long_back;
                length = floor;
                if (inserted.long_back != 0 && (first > below || first == head))
                    length =
                        longest_long_match<long_bytes>(chains, data, s, inserted.order, first, head,
                                                       below, floor, chain, nice, lazy.match_start);
                if (long_bytes == 4 && length == min_match && prev_length < min_match)
                    length = first_three_byte_match(chains, data, s, head, below, chain,
                                                    lazy.match_start);
            }
            if (at_end && length > lookahead)
                length = static_cast<unsigned>(lookahead);
            // Long chains of six bytes are kept for Z_FILTERED alone, of
            // four for Z_DEFAULT_STRATEGY alone.
            assert(long_bytes == 0 || context.filtered == (long_bytes == 6));
            const bool filtered = long_bytes == 0 ? context.filtered : long_bytes == 6;
            if (length <= filtered_dropped &&
                (filtered || (length == min_match && s - lazy.match_start > too_far)))
                length = min_match - 1;
            lazy.match_length = length;
        }
        if (prev_length >= min_match && lazy.match_length <= prev_length) {
            put_symbol(symbols, s - 1 - prev_match, prev_length - min_match);
            std::size_t end = s + prev_length - 1;
            std::size_t insert_end = at_end ? std::min(end, feed.read - min_match + 1) : end;
            for (std::size_t p = s + 1; p < insert_end; ++p)
                insert_string<long_bytes>(chains, data, p);
            lazy.position = end;
            lazy.match_available = false;
            lazy.match_length = min_match - 1;
        } else if (lazy.match_available) {
            put_symbol(symbols, 0, data[s - 1]);
            lazy.position = s + 1;
        } else {
            lazy.match_available = true;
            lazy.position = s + 1;
        }
    }
    out.end = state;
}

#endif
