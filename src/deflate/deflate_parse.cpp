#include "deflate/deflate_parse.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

// zlib's lazy matcher (deflate_slow) at level 6, with every position held as
// its place in the whole stream rather than in zlib's sliding window. Level 6
// inserts every string into the hash chains, so the candidates at a position
// depend on the bytes before it only. The window's slides, which follow
// where zlib's loop comes to need input, show in two things only: a
// candidate a slide has put on window index 0 is none, and a block whose
// first bytes have slid out cannot be stored. Pieces of the stream are
// parsed at once, each from a guessed state, and joined where the parse
// coming from the piece before reaches a state the guess went through.

namespace {

// zlib's constants and its configuration for level 6 and memLevel 8.
const unsigned min_match = 3;
const unsigned max_match = 258;
const std::size_t min_lookahead = max_match + min_match + 1;
const unsigned hash_bits = 15;
const unsigned hash_shift = 5;
const std::uint32_t hash_mask = (1u << hash_bits) - 1;
const unsigned max_chain = 128;
const unsigned good_length = 8;
const unsigned nice_length = 128;
const unsigned max_lazy = 16;
const std::size_t too_far = 4096;
const unsigned filtered_dropped = 5;
const std::size_t block_symbols = 16383;

// The stream's last bytes, where zlib's lookahead runs short, are parsed in
// one run after the join; the pieces parsed at once end before them.
const std::size_t tail_length = 2 * min_lookahead + 128;
// Positions in the hash chains are 32-bit, so no piece is longer than this.
const std::size_t longest_piece = std::size_t(1) << 30;
// A guessed parse remembers its state at every loop top this far into its
// piece, and after that at one in every sparse_step bytes.
const std::size_t dense_span = 8192;
const std::size_t sparse_step = 512;
const unsigned long_hash_bits = 16;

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

bool same_feed(const feed_state &a, const feed_state &b)
{
    return a.read == b.read && a.offset == b.offset && a.next_chunk == b.next_chunk &&
           a.chunk_left == b.chunk_left && a.finishing == b.finishing;
}

// The lazy matcher at the top of its loop: strstart, the match found at the
// position before (match_length 2: none), and whether that position still
// waits for its symbol.
struct lazy_state {
    std::size_t position;
    std::size_t match_start;
    unsigned match_length;
    bool match_available;
};

bool same_lazy(const lazy_state &a, const lazy_state &b)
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

// zlib's hash chains, by stream position: head holds a position as
// position - base (0: none), prev the distance back from a position to the
// one before it with the same hash (0: none, or too far to matter).
//
// A match zlib keeps is mostly longer than three bytes (with Z_FILTERED,
// than five), and shares that many bytes with its string: long_head and
// long_prev chain positions by a hash of four (six) bytes instead, and count
// numbers the strings of each of zlib's hashes, order holding each
// position's number, so that how far down zlib's chain a candidate lies
// (where zlib's chain limit cuts) is known without walking zlib's chain.
// What is kept per hash and per position sits together.
struct hash_entry {
    std::uint32_t head;
    std::uint32_t count;
};

struct position_entry {
    std::uint32_t order;
    std::uint16_t prev;
    std::uint16_t long_prev;
};

struct hash_chains {
    std::vector<hash_entry> hashes;
    std::vector<position_entry> positions;
    std::vector<std::uint32_t> long_head;
    std::size_t base;
    std::size_t mask;
};

// A run of the parse: its symbols, the loop tops where the window slid, the
// states a join may compare with, and where it ended, its chains as zlib's
// were there.
struct run_result {
    hash_chains chains;
    std::vector<deflate_symbol> symbols;
    std::vector<std::size_t> slides;
    std::vector<checkpoint> checkpoints;
    parse_state end;
    bool final_literal = false;
};

struct parse_context {
    const unsigned char *data;
    std::size_t size;
    const std::vector<std::size_t> *chunks;
    std::size_t window;
    std::size_t max_distance;
    bool filtered;
};

// The bytes matches compare: stream position p is bytes[p - offset].
struct match_bytes {
    const unsigned char *bytes;
    std::size_t offset;
};

inline std::uint16_t load16(const unsigned char *p)
{
    std::uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

inline std::uint64_t load64(const unsigned char *p)
{
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The low bytes of an 8-byte load.
inline std::uint64_t low_bytes(unsigned bytes)
{
    return bytes >= 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * bytes)) - 1;
}

// The bytes of an 8-byte load that a match longer than best shares with its
// string: [0, best], at most all eight.
inline std::uint64_t prefix_mask(unsigned best)
{
    return low_bytes(best + 1);
}

inline std::uint32_t hash_at(const unsigned char *data, std::size_t p)
{
    return ((std::uint32_t(data[p]) << (2 * hash_shift)) ^
            (std::uint32_t(data[p + 1]) << hash_shift) ^ data[p + 2]) &
           hash_mask;
}

// A hash of the long_bytes bytes at p, which may be read eight bytes on.
template <unsigned long_bytes>
inline std::uint32_t long_hash_at(const unsigned char *data, std::size_t p)
{
    return static_cast<std::uint32_t>(
        ((load64(data + p) & low_bytes(long_bytes)) * 0x9e3779b97f4a7c15u) >>
        (64 - long_hash_bits));
}

inline std::uint16_t back_to(std::uint32_t here, std::uint32_t before)
{
    std::uint32_t back = here - before;
    return before != 0 && back <= 0xffffu ? static_cast<std::uint16_t>(back) : std::uint16_t(0);
}

// Puts the string at p in its chains; returns zlib's chain head before it.
// long_bytes: the long chains' bytes, 0 for none; with six, zlib's own chain
// is not walked and not kept.
template <unsigned long_bytes>
inline std::uint32_t insert_string(hash_chains &chains, const unsigned char *data, std::size_t p)
{
    hash_entry &entry = chains.hashes[hash_at(data, p)];
    position_entry &at = chains.positions[p & chains.mask];
    std::uint32_t before = entry.head;
    std::uint32_t here = static_cast<std::uint32_t>(p - chains.base);
    entry.head = here;
    if (long_bytes != 6)
        at.prev = back_to(here, before);
    if (long_bytes != 0) {
        at.order = ++entry.count;
        std::uint32_t &long_head = chains.long_head[long_hash_at<long_bytes>(data, p)];
        at.long_prev = back_to(here, long_head);
        long_head = here;
    }
    return before;
}

// Chains holding every string zlib has inserted by the time its loop comes
// to position start: all before it, and none of the last two of the stream.
template <unsigned long_bytes>
void seed_chains(hash_chains &chains, const parse_context &context, std::size_t start)
{
    std::size_t first = start > context.window ? start - context.window : 0;
    chains.hashes.assign(std::size_t(1) << hash_bits, hash_entry{0, 0});
    chains.positions.assign(context.window, position_entry{0, 0, 0});
    if (long_bytes != 0)
        chains.long_head.assign(std::size_t(1) << long_hash_bits, 0);
    chains.mask = context.window - 1;
    chains.base = first - 1;
    std::size_t end = context.size >= min_match ? std::min(start, context.size - min_match + 1) : 0;
    for (std::size_t p = first; p < end; ++p)
        insert_string<long_bytes>(chains, context.data, p);
}

// How many bytes from scan match those from match, at most max_match; both
// agree on their first two bytes and can be read max_match + 8 bytes on.
inline unsigned match_length(const unsigned char *scan, const unsigned char *match)
{
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (unsigned i = 2; i < max_match; i += 8) {
        std::uint64_t differ = load64(scan + i) ^ load64(match + i);
        if (differ != 0) {
            unsigned length = i + static_cast<unsigned>(__builtin_ctzll(differ)) / 8;
            return std::min(length, max_match);
        }
    }
    return max_match;
#else
    unsigned i = 2;
    while (i < max_match && scan[i] == match[i])
        ++i;
    return i;
#endif
}

// zlib's longest_match: walks zlib's chain from first (relative to the
// chains' base) while candidates lie above limit, keeping the first longest
// match longer than best and setting match_start to it. zlib looks at a
// candidate that cannot beat best only to pass it by, so which of its bytes
// are checked first does not change the result.
inline unsigned longest_match(const hash_chains &chains, const match_bytes &view, std::size_t s,
                              std::uint32_t first, std::uint32_t limit, unsigned best,
                              unsigned chain, unsigned nice, std::size_t &match_start)
{
    const std::size_t to_view = chains.base - view.offset;
    const unsigned char *scan = view.bytes + (s - view.offset);
    const std::uint64_t scan_start = load64(scan);
    std::uint64_t mask = prefix_mask(best);
    std::uint16_t scan_end = load16(scan + best - 1);
    std::uint32_t cur = first;
    do {
        const unsigned char *match = view.bytes + (cur + to_view);
        if (((load64(match) ^ scan_start) & mask) == 0 && load16(match + best - 1) == scan_end) {
            unsigned length = match_length(scan, match);
            if (length > best) {
                match_start = cur + chains.base;
                best = length;
                if (length >= nice)
                    break;
                mask = prefix_mask(best);
                scan_end = load16(scan + best - 1);
            }
        }
        std::uint16_t back = chains.positions[(cur + chains.base) & chains.mask].prev;
        if (back == 0)
            break;
        cur -= back;
    } while (cur > limit && --chain != 0);
    return best;
}

// longest_match for a best of at least long_bytes - 1: walks the long chain
// from s, passing by the candidates zlib would not reach (at or below limit,
// but for zlib's chain head head; or further down zlib's chain than chain)
// and those not sharing long_bytes bytes, which cannot beat best.
template <unsigned long_bytes>
inline unsigned longest_long_match(const hash_chains &chains, const unsigned char *data,
                                   std::size_t s, std::uint32_t head, std::uint32_t limit,
                                   unsigned best, unsigned chain, unsigned nice,
                                   std::size_t &match_start)
{
    const unsigned char *scan = data + s;
    const std::uint64_t scan_start = load64(scan);
    std::uint64_t mask = prefix_mask(best);
    std::uint16_t scan_end = load16(scan + best - 1);
    const position_entry &here = chains.positions[s & chains.mask];
    std::uint32_t cur = static_cast<std::uint32_t>(s - chains.base);
    std::uint16_t back = here.long_prev;
    while (back != 0) {
        cur -= back;
        if (cur <= limit && cur != head)
            break;
        std::size_t p = cur + chains.base;
        const position_entry &there = chains.positions[p & chains.mask];
        const unsigned char *match = data + p;
        std::uint64_t differ = load64(match) ^ scan_start;
        if ((differ & low_bytes(long_bytes)) == 0) {
            if (here.order - there.order > chain)
                break;
            if ((differ & mask) == 0 && load16(match + best - 1) == scan_end) {
                unsigned length = match_length(scan, match);
                if (length > best) {
                    match_start = p;
                    best = length;
                    if (length >= nice)
                        break;
                    mask = prefix_mask(best);
                    scan_end = load16(scan + best - 1);
                }
            }
        }
        back = there.long_prev;
    }
    return best;
}

// The first candidate down zlib's chain from head, as far as zlib goes, that
// shares three bytes with the string at s: zlib's match when none shares
// four. Returns 3 and sets match_start, or returns 2.
inline unsigned first_three_byte_match(const hash_chains &chains, const unsigned char *data,
                                       std::size_t s, std::uint32_t head, std::uint32_t limit,
                                       unsigned chain, std::size_t &match_start)
{
    const std::uint64_t scan_start = load64(data + s) & low_bytes(min_match);
    std::uint32_t cur = head;
    do {
        std::size_t p = cur + chains.base;
        if ((load64(data + p) & low_bytes(min_match)) == scan_start) {
            match_start = p;
            return min_match;
        }
        std::uint16_t back = chains.positions[p & chains.mask].prev;
        if (back == 0)
            break;
        cur -= back;
    } while (cur > limit && --chain != 0);
    return min_match - 1;
}

// fill_window, and deflate's returns for more input, at the top of zlib's
// loop at position s until zlib has its lookahead or all the input: slides
// the window when s has gone far enough into it, and reads what the current
// chunk has and the window has room for.
void fill(const parse_context &context, std::size_t s, feed_state &feed,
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
               parse_state state, run_result &out, stop_check &stop)
{
    const unsigned char *data = context.data;
    lazy_state &lazy = state.lazy;
    feed_state &feed = state.feed;
    std::vector<deflate_symbol> &symbols = out.symbols;
    for (;;) {
        if (stop(state, out))
            break;
        std::size_t s = lazy.position;
        if (feed.read - s < min_lookahead) {
            fill(context, s, feed, out.slides);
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
        std::uint32_t head = 0;
        if (!at_end || lookahead >= min_match)
            head = insert_string<long_bytes>(chains, data, s);
        unsigned prev_length = lazy.match_length;
        std::size_t prev_match = lazy.match_start;
        lazy.match_length = min_match - 1;
        // No candidate lies on window index 0 or farther than max_distance;
        // zlib's chain goes on while candidates are nearer than that.
        std::size_t nearest = s > context.max_distance ? s - context.max_distance : 0;
        std::size_t head_limit = std::max(feed.offset, nearest == 0 ? 0 : nearest - 1);
        if (head != 0 && head + chains.base > head_limit && prev_length < max_lazy) {
            std::size_t limit = std::max(feed.offset, nearest);
            std::uint32_t below = static_cast<std::uint32_t>(limit - chains.base);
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
                // and then the first.
                unsigned floor = std::max(prev_length, long_bytes - 1);
                length = longest_long_match<long_bytes>(chains, data, s, head, below, floor, chain,
                                                        nice, lazy.match_start);
                if (long_bytes == 4 && length == min_match && prev_length < min_match)
                    length = first_three_byte_match(chains, data, s, head, below, chain,
                                                    lazy.match_start);
            }
            if (at_end && length > lookahead)
                length = static_cast<unsigned>(lookahead);
            if (length <= filtered_dropped &&
                (context.filtered || (length == min_match && s - lazy.match_start > too_far)))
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

// Stops at the first loop top at or past end.
struct stop_at {
    std::size_t end;
    bool operator()(const parse_state &state, run_result &)
    {
        return state.lazy.position >= end;
    }
};

// As stop_at, remembering the states a join compares with.
struct stop_at_remembering {
    std::size_t start;
    std::size_t end;
    std::size_t next_sparse;
    bool operator()(const parse_state &state, run_result &out)
    {
        std::size_t p = state.lazy.position;
        if (p >= end)
            return true;
        if (p - start < dense_span || p >= next_sparse) {
            out.checkpoints.push_back({state.lazy, state.feed, out.symbols.size()});
            if (p >= next_sparse)
                next_sparse = p + sparse_step;
        }
        return false;
    }
};

// Stops where the parse falls into step with the guessed run, at its
// checkpoint joined_at, or at the first loop top at or past end.
struct stop_in_step {
    const run_result &guess;
    std::size_t end;
    std::size_t joined_at = 0;
    bool joined = false;
    bool operator()(const parse_state &state, run_result &)
    {
        std::size_t p = state.lazy.position;
        if (p >= end)
            return true;
        const std::vector<checkpoint> &points = guess.checkpoints;
        while (joined_at < points.size() && points[joined_at].lazy.position < p)
            ++joined_at;
        joined = joined_at < points.size() && same_lazy(points[joined_at].lazy, state.lazy) &&
                 same_feed(points[joined_at].feed, state.feed);
        return joined;
    }
};

struct never_stop {
    bool operator()(const parse_state &, run_result &)
    {
        return false;
    }
};

// Chains for a run over the stream's bytes from position, with long chains
// of six bytes for Z_FILTERED and of four otherwise.
void seed_piece_chains(const parse_context &context, hash_chains &chains, std::size_t position)
{
    if (context.filtered)
        seed_chains<6>(chains, context, position);
    else
        seed_chains<4>(chains, context, position);
}

// A run over the stream's bytes from state, with chains as zlib's were at
// its position.
template <typename stop_check>
void piece_run(const parse_context &context, hash_chains &chains, const parse_state &state,
               run_result &out, stop_check &stop)
{
    match_bytes view{context.data, 0};
    if (context.filtered)
        parse_run<false, 6>(context, chains, view, state, out, stop);
    else
        parse_run<false, 4>(context, chains, view, state, out, stop);
}

// The feed at each of starts (ascending) if zlib's loop came to the top at
// every position: the feed a guessed run starts from.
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
            fill(context, s, feed, slides);
            if (feed.read - s < min_lookahead)
                break;
        }
        guesses.push_back(feed);
    }
    return guesses;
}

// Where the pieces parsed at once start, the last entry where the tail
// starts: as many as segments asks for, none shorter than shortest_piece.
std::vector<std::size_t> piece_starts(std::size_t size, unsigned segments,
                                      std::size_t shortest_piece)
{
    std::size_t tail_from = size > tail_length ? size - tail_length : 0;
    std::size_t pieces = std::max<std::size_t>(segments, 1);
    pieces = std::max(pieces, (tail_from + longest_piece - 1) / longest_piece);
    pieces = std::max<std::size_t>(std::min(pieces, tail_from / shortest_piece), 1);
    std::vector<std::size_t> starts(pieces + 1);
    for (std::size_t i = 0; i <= pieces; ++i)
        starts[i] = tail_from / pieces * i + tail_from % pieces * i / pieces;
    return starts;
}

// Parses every piece from its start, the first from zlib's own first state,
// the others from a guess, through run.
std::vector<run_result> guess_pieces(const parse_context &context,
                                     const std::vector<std::size_t> &starts, const run_tasks &run)
{
    std::size_t pieces = starts.size() - 1;
    std::vector<feed_state> feeds = guess_feeds(context, starts);
    std::vector<run_result> guessed(pieces);
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < pieces; ++i)
        tasks.push_back([&, i]() {
            parse_state state{{starts[i], 0, min_match - 1, false}, feeds[i]};
            run_result &out = guessed[i];
            out.end = state;
            if (starts[i] == starts[i + 1])
                return;
            seed_piece_chains(context, out.chains, starts[i]);
            if (i == 0) {
                stop_at stop{starts[1]};
                piece_run(context, out.chains, state, out, stop);
            } else {
                stop_at_remembering stop{starts[i], starts[i + 1], starts[i] + dense_span};
                piece_run(context, out.chains, state, out, stop);
            }
        });
    if (run && tasks.size() > 1)
        run(tasks);
    else
        for (std::function<void()> &task : tasks)
            task();
    return guessed;
}

// A stretch of the final parse: symbols [first, first + count) of a run,
// the first of them at stream position position.
struct stretch {
    const std::vector<deflate_symbol> *symbols;
    std::size_t first, count, position;
};

// Where the next symbol of a parse at the top of its loop starts.
std::size_t next_symbol_at(const lazy_state &lazy)
{
    return lazy.position - (lazy.match_available ? 1 : 0);
}

// The parse joined: its stretches in order, the loop tops where zlib's
// window slid, and the state the tail starts from.
struct joined_parse {
    std::vector<stretch> stretches;
    std::vector<std::size_t> slides;
    parse_state state;
};

// The parse from each piece before goes on into the next (with the chains
// it ended with, seeded again when they have come far from their base)
// until it reaches a state the guess went through; the guess's parse from
// there on is zlib's. joins keeps the runs in between.
joined_parse join_pieces(const parse_context &context, const std::vector<std::size_t> &starts,
                         std::vector<run_result> &guessed, std::vector<run_result> &joins)
{
    joined_parse joined;
    joined.stretches.push_back({&guessed[0].symbols, 0, guessed[0].symbols.size(), 0});
    joined.slides = guessed[0].slides;
    joined.state = guessed[0].end;
    hash_chains *chains = &guessed[0].chains;
    for (std::size_t i = 1; i < guessed.size(); ++i) {
        if (joined.state.lazy.position >= starts[i + 1])
            continue;
        run_result &joining = joins[i];
        if (joined.state.lazy.position - chains->base > longest_piece) {
            seed_piece_chains(context, joining.chains, joined.state.lazy.position);
            chains = &joining.chains;
        }
        std::size_t from = next_symbol_at(joined.state.lazy);
        stop_in_step stop{guessed[i], starts[i + 1]};
        piece_run(context, *chains, joined.state, joining, stop);
        joined.stretches.push_back({&joining.symbols, 0, joining.symbols.size(), from});
        joined.slides.insert(joined.slides.end(), joining.slides.begin(), joining.slides.end());
        joined.state = joining.end;
        if (!stop.joined)
            continue;
        const run_result &guess = guessed[i];
        const checkpoint &point = guess.checkpoints[stop.joined_at];
        joined.stretches.push_back({&guess.symbols, point.symbols,
                                    guess.symbols.size() - point.symbols,
                                    next_symbol_at(point.lazy)});
        for (std::size_t slide : guess.slides)
            if (slide >= point.lazy.position)
                joined.slides.push_back(slide);
        joined.state = guess.end;
        chains = &guessed[i].chains;
    }
    return joined;
}

// The rest of the stream from state, where zlib's lookahead runs short. Its
// matches compare whatever zlib's window holds past the data, but only a
// candidate that matches up to the data's end reads that far, and there the
// lookahead caps the match and nice_match (capped too) ends the search: the
// bytes past the data never change the parse, so zeros stand in for them.
run_result run_tail(const parse_context &context, const parse_state &state)
{
    run_result tail;
    std::size_t s = state.lazy.position;
    seed_chains<0>(tail.chains, context, s);
    std::size_t first = s > context.window ? s - context.window : 0;
    std::vector<unsigned char> bytes(context.data + first, context.data + context.size);
    bytes.resize(bytes.size() + max_match + 16, 0);
    never_stop stop;
    parse_run<true, 0>(context, tail.chains, {bytes.data(), first}, state, tail, stop);
    return tail;
}

// The blocks zlib cuts: one whenever its buffer holds block_symbols symbols
// tallied in its loop, and the last (perhaps empty) when it finishes, which
// holds a final literal tallied after the loop if there is one. A block may
// be stored if its first byte has not slid out of the window by the time
// zlib flushes it: for one cut in the loop, at the loop top after its last
// symbol's start. ends and last_starts: each full block's end and its last
// symbol's start.
std::vector<deflate_block> cut_blocks(std::size_t symbols, const std::vector<std::size_t> &ends,
                                      const std::vector<std::size_t> &last_starts,
                                      const std::vector<std::size_t> &slides, std::size_t window,
                                      std::size_t size)
{
    std::vector<deflate_block> blocks;
    std::size_t begin = 0, slid = 0;
    for (std::size_t b = 0; b < ends.size(); ++b) {
        while (slid < slides.size() && slides[slid] <= last_starts[b] + 1)
            ++slid;
        blocks.push_back(
            {b * block_symbols, block_symbols, begin, ends[b], begin >= slid * window, false});
        begin = ends[b];
    }
    std::size_t first = ends.size() * block_symbols;
    blocks.push_back({first, symbols - first, begin, size, begin >= slides.size() * window, true});
    return blocks;
}

// Copies from into symbols at at, noting the end and last start of each of
// the first full_blocks blocks that ends in it.
void place_stretch(const stretch &from, std::size_t at, std::vector<deflate_symbol> &symbols,
                   std::size_t full_blocks, std::vector<std::size_t> &ends,
                   std::vector<std::size_t> &last_starts)
{
    const deflate_symbol *source = from.symbols->data() + from.first;
    deflate_symbol *target = symbols.data() + at;
    if (source != target)
        std::copy(source, source + from.count, target);
    std::size_t position = from.position;
    std::size_t next_end = (at / block_symbols + 1) * block_symbols - 1;
    for (std::size_t i = 0; i < from.count; ++i) {
        std::size_t length = source[i].distance == 0 ? 1 : source[i].value + min_match;
        if (at + i == next_end) {
            std::size_t b = next_end / block_symbols;
            if (b < full_blocks) {
                last_starts[b] = position;
                ends[b] = position + length;
            }
            next_end += block_symbols;
        }
        position += length;
    }
}

// The stretches laid out one after the other, through run, and cut into
// blocks. The first stretch's symbols become the result's.
deflate_parse assemble(const parse_context &context, std::vector<stretch> stretches,
                       std::vector<deflate_symbol> &&first_symbols, bool final_literal,
                       const std::vector<std::size_t> &slides, const run_tasks &run)
{
    std::size_t total = 0;
    for (const stretch &part : stretches)
        total += part.count;
    std::size_t full_blocks = (total - (final_literal ? 1 : 0)) / block_symbols;
    std::vector<std::size_t> ends(full_blocks), last_starts(full_blocks);
    deflate_parse result;
    result.symbols = std::move(first_symbols);
    result.symbols.resize(total);
    stretches[0].symbols = &result.symbols;
    std::vector<std::function<void()>> tasks;
    std::size_t at = 0;
    for (const stretch &part : stretches) {
        tasks.push_back([&, part, at]() {
            place_stretch(part, at, result.symbols, full_blocks, ends, last_starts);
        });
        at += part.count;
    }
    if (run && tasks.size() > 1)
        run(tasks);
    else
        for (std::function<void()> &task : tasks)
            task();
    result.blocks = cut_blocks(total, ends, last_starts, slides, context.window, context.size);
    return result;
}

} // namespace

deflate_parse parse_deflate(const unsigned char *data, std::size_t size,
                            const std::vector<std::size_t> &feed, const deflate_settings &settings,
                            const run_tasks &run, unsigned segments, std::size_t shortest_piece)
{
    if (settings.window_bits < 8 || settings.window_bits > 15)
        throw std::invalid_argument("deflate window bits out of range");
    if (shortest_piece == 0)
        throw std::invalid_argument("deflate pieces of no bytes");
    std::vector<std::size_t> chunks = feed.empty() ? std::vector<std::size_t>{size} : feed;
    std::size_t fed = 0;
    for (std::size_t chunk : chunks)
        fed += chunk;
    if (fed != size)
        throw std::invalid_argument("deflate feed does not add up to the data");

    parse_context context{};
    context.data = data;
    context.size = size;
    context.chunks = &chunks;
    context.window = std::size_t(1) << std::max(settings.window_bits, 9);
    context.max_distance = context.window - min_lookahead;
    context.filtered = settings.filtered;

    std::vector<std::size_t> starts = piece_starts(size, segments, shortest_piece);
    std::vector<run_result> guessed = guess_pieces(context, starts, run);
    std::vector<run_result> joins(guessed.size());
    joined_parse joined = join_pieces(context, starts, guessed, joins);
    run_result tail = run_tail(context, joined.state);
    joined.stretches.push_back(
        {&tail.symbols, 0, tail.symbols.size(), next_symbol_at(joined.state.lazy)});
    joined.slides.insert(joined.slides.end(), tail.slides.begin(), tail.slides.end());
    return assemble(context, joined.stretches, std::move(guessed[0].symbols), tail.final_literal,
                    joined.slides, run);
}
