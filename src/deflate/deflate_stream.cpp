#include "deflate/deflate_stream.h"

#include "deflate/block_cut.h"
#include "deflate/deflate_blocks.h"
#include "deflate/parallel_join.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>
#include <utility>

// The input moves through one buffer, a batch of pieces at a time: the
// batch's bytes, the tail_length bytes its runs may read past its end and,
// before its first piece, the two windows a match, a seed of the chains or
// a stored block may reach back into. zlib's parse, its blocks and its bit
// stream go on from batch to batch: the lazy state and the chains where the
// last batch's join ended, the open block's symbols, the slides no cut has
// passed, and the last byte's bits not yet sent.

namespace {

constexpr std::size_t adler_bytes = 4;
// A block of fixed codes takes no more than 31 bits (a match of 3 at the
// farthest distance) for 3 bytes of input, and its header, end code and
// padding; a stored block no more than its bytes and 5.
constexpr std::size_t block_slack = 16;

// zlib's adler32 takes at most an unsigned int's worth at a time.
uLong adler_of(uLong adler, const unsigned char *data, std::size_t size)
{
    while (size > 0) {
        const uInt part = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        adler = adler32(adler, data, part);
        data += part;
        size -= part;
    }
    return adler;
}

std::size_t round_down(std::size_t n, std::size_t unit)
{
    return n / unit * unit;
}

std::size_t round_up(std::size_t n, std::size_t unit, std::size_t most)
{
    return std::min(most, (n + unit - 1) / unit * unit);
}

std::size_t window_of(int window_bits)
{
    return std::size_t(1) << std::max(window_bits, 9);
}

std::size_t piece_of(const stream_plan &plan)
{
    return std::min(std::max(plan.piece_bytes, plan.shortest_piece), longest_piece / 2);
}

// The most bytes of input a batch's buffer holds.
std::size_t buffer_bytes(const stream_plan &plan, std::size_t window)
{
    const std::size_t unit = std::max<std::size_t>(plan.unit, 1);
    return std::size_t(plan.pieces) * piece_of(plan) + plan.shortest_piece + 2 * window +
           tail_length + 2 * unit;
}

// The most input a batch's pieces cover, its tail's with them.
std::size_t batch_bytes(const stream_plan &plan)
{
    return std::size_t(std::max(plan.pieces, 1u)) * (piece_of(plan) + plan.shortest_piece) +
           tail_length;
}

// The most symbols laid out at once for a batch of that much input: the
// open block's before them, and one for each byte and a match past its end.
std::size_t laid_out_symbols(std::size_t batch)
{
    return block_symbols + batch + max_match + 2;
}

// The starts of the next batch's pieces from next, and where the last ends:
// pieces of piece bytes, the last of the stream taking what is left short
// of a piece.
std::vector<std::size_t> batch_starts(std::size_t next, std::size_t tail_from, std::size_t piece,
                                      std::size_t shortest_piece, unsigned pieces)
{
    std::vector<std::size_t> starts{next};
    for (unsigned i = 0; i < pieces && next < tail_from; ++i) {
        next = tail_from - next < piece + shortest_piece ? tail_from : next + piece;
        starts.push_back(next);
    }
    return starts;
}

// The input in the buffer: stream positions [low, high).
struct input_window {
    std::vector<unsigned char> bytes;
    std::size_t low = 0, high = 0;
};

// Moves the window on to [low, high), keeping what it holds of that and
// reading the rest from source.
void move_window(input_window &window, std::size_t low, std::size_t high,
                 const stream_source &source, const run_tasks &run)
{
    assert(low >= window.low && low <= window.high && high >= window.high);
    const std::size_t kept = window.high - low;
    if (kept != 0 && low != window.low)
        std::memmove(window.bytes.data(), window.bytes.data() + (low - window.low), kept);
    assert(high - low <= window.bytes.capacity());
    window.bytes.resize(high - low);
    if (high > window.high)
        source(window.high, high, window.bytes.data() + kept, run);
    window.low = low;
    window.high = high;
}

// What goes on from batch to batch.
struct stream_state {
    input_window input;
    feed_walk walk;
    std::vector<parsed_run> guessed, joins;
    hash_chains chains;
    hash_chains *at_chains = &chains;
    joined_parse joined;
    block_cutter cutter;
    std::vector<block_bits> blocks;
    std::vector<unsigned char> out;
    std::size_t first_bit = 0;
    unsigned char first_byte = 0;
    uLong adler = adler32(0, nullptr, 0);
};

// Encodes the blocks the batch completed and the Adler-32 of its new input
// [from, to) at once, then joins the blocks' bits after those not yet sent.
// Returns how many bytes of out are whole, all of them when last.
std::size_t encode_batch(stream_state &state, const parse_context &context, std::size_t from,
                         std::size_t to, bool last, const run_tasks &run)
{
    const std::vector<deflate_block> &cut = state.cutter.blocks;
    state.blocks.resize(cut.size());
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < cut.size(); ++i)
        tasks.push_back([&, i] {
            state.blocks[i] = encode_block(state.cutter.symbols.data(), cut[i], context.data);
            // A stored block's bytes are still in the window.
            assert(!state.blocks[i].stored || cut[i].input_begin >= state.input.low);
        });
    tasks.push_back([&] { state.adler = adler_of(state.adler, context.data + from, to - from); });
    run_each(run, tasks);

    const std::size_t end_bit = joined_bits(state.blocks, state.first_bit);
    state.out.resize(std::max<std::size_t>(1, (end_bit + 7) / 8));
    state.out[0] = state.first_byte;
    join_blocks(state.blocks, state.first_bit, state.out.data(), run);
    state.blocks.clear();
    state.first_bit = end_bit % 8;
    state.first_byte = state.first_bit != 0 ? state.out[end_bit / 8] : 0;
    return last ? (end_bit + 7) / 8 : end_bit / 8;
}

} // namespace

std::uint64_t deflate_stream_memory(const stream_plan &plan, int window_bits)
{
    const std::uint64_t window = window_of(window_bits);
    const std::uint64_t piece = piece_of(plan) + plan.shortest_piece;
    const std::uint64_t pieces = std::max(plan.pieces, 1u);
    const std::uint64_t chains = sizeof(hash_entry) << hash_bits;
    const std::uint64_t positions = sizeof(position_entry) * window;
    const std::uint64_t long_heads = sizeof(std::uint32_t) << long_hash_bits;
    const std::uint64_t symbol = sizeof(deflate_symbol);
    // A guess: its chains, its symbols, its checkpoints; a join: its
    // symbols, grown by doubling.
    const std::uint64_t guess = chains + positions + long_heads + symbol * (piece + 2) +
                                sizeof(checkpoint) * (dense_span + piece / sparse_step + 2);
    const std::uint64_t join = 2 * symbol * (piece + 2);
    const std::uint64_t batch = batch_bytes(plan);
    // The tail's chains, bytes and symbols.
    const std::uint64_t tail = chains + positions + 2 * (window + tail_length + max_match + 16) +
                               2 * symbol * (window + tail_length);
    // The open block and the batch's symbols laid out after it; the blocks'
    // bits and their join, 31 bits for 3 bytes at most, and the open
    // block's at 31 for each symbol.
    const std::uint64_t laid_out = symbol * laid_out_symbols(static_cast<std::size_t>(batch));
    const std::uint64_t blocks = batch / block_symbols + 2;
    const std::uint64_t bits = batch * 31 / 24 + block_symbols * 31 / 8 +
                               blocks * (block_slack + sizeof(block_bits) + 2 * 400);
    const std::uint64_t per_block_tasks = blocks * (sizeof(std::function<void()>) + 64) * 2;
    const std::uint64_t buffer = buffer_bytes(plan, static_cast<std::size_t>(window));
    return buffer + pieces * (guess + join) + chains + positions + long_heads + tail + laid_out +
           2 * bits + per_block_tasks + (std::uint64_t(64) << 10);
}

bool deflate_streaming(const stream_source &source, std::size_t size,
                       const std::vector<std::size_t> &feed, const deflate_settings &settings,
                       const std::string &header, const stream_plan &plan, const run_tasks &run,
                       const stream_sink &sink)
{
    if (plan.shortest_piece == 0)
        throw std::invalid_argument("deflate pieces of no bytes");
    const std::vector<std::size_t> chunks = feed_chunks(size, feed);
    parse_context context = make_context(chunks, settings);
    const std::size_t window = context.window;
    const std::size_t unit = std::max<std::size_t>(plan.unit, 1);
    const std::size_t piece = piece_of(plan);
    const unsigned pieces = std::max(plan.pieces, 1u);
    const std::size_t tail_from = size > tail_length ? size - tail_length : 0;

    stream_state state;
    state.input.bytes.reserve(std::min(size, buffer_bytes(plan, window)));
    // A batch makes a symbol at most for each byte from where the last one
    // ended to a match past its end, and the tail's.
    state.cutter.symbols.reserve(laid_out_symbols(std::min(size, batch_bytes(plan))));
    // zlib's loop starts at the top with nothing read and no match.
    state.joined.state = {{0, 0, min_match - 1, false}, {0, 0, 0, 0, false}};
    if (!sink(reinterpret_cast<const unsigned char *>(header.data()), header.size()))
        return false;

    std::size_t next = 0;
    bool last = false;
    while (!last) {
        const std::vector<std::size_t> starts =
            batch_starts(next, tail_from, piece, plan.shortest_piece, pieces);
        next = starts.back();
        last = next >= tail_from;
        // The two windows before the batch: a match reaches one back, and a
        // block that may be stored began within two of where zlib flushes it.
        const std::size_t low =
            starts[0] > 2 * window ? round_down(starts[0] - 2 * window, unit) : 0;
        const std::size_t high = last ? size : round_up(next + tail_length, unit, size);
        const std::size_t read_from = state.input.high;
        move_window(state.input, low, high, source, run);
        // Stream position p is at data[p], for p in [low, high): data
        // points before the buffer, and is only ever read at p in there.
        context.data = state.input.bytes.data() - low;
        context.size = high;

        // The stream's first piece starts from zlib's own first state; every
        // other from a guess that the parse coming into it joins.
        const bool first = starts[0] == 0 && starts.size() > 1;
        guess_pieces(context, starts, first, state.walk, run, state.guessed);
        state.joined.stretches.clear();
        state.joined.slides.clear();
        if (first) {
            const parsed_run &exact = state.guessed[0];
            state.joined.stretches.push_back({&exact.symbols, 0, exact.symbols.size(), 0});
            state.joined.slides = exact.slides;
            state.joined.state = exact.end;
            state.at_chains = &state.guessed[0].chains;
        }
        join_pieces(context, starts, state.guessed, state.joins, first ? 1 : 0, state.joined,
                    state.at_chains);
        bool final_literal = false;
        parsed_run tail;
        if (last) {
            tail = run_tail(context, state.joined.state);
            state.joined.stretches.push_back(
                {&tail.symbols, 0, tail.symbols.size(), next_symbol_at(state.joined.state.lazy)});
            state.joined.slides.insert(state.joined.slides.end(), tail.slides.begin(),
                                       tail.slides.end());
            final_literal = tail.final_literal;
        } else if (state.at_chains != &state.chains) {
            // The chains the next batch goes on with, out of the runs it
            // will use again.
            std::swap(state.chains, *state.at_chains);
            state.at_chains = &state.chains;
        }
        cut_batch(state.joined.stretches, state.joined.slides, last, final_literal, window, size,
                  state.cutter, run);
        const std::size_t whole = encode_batch(state, context, read_from, high, last, run);
        keep_open_block(state.cutter);
        if (whole != 0 && !sink(state.out.data(), whole))
            return false;
    }
    unsigned char adler[adler_bytes];
    for (std::size_t i = 0; i < adler_bytes; ++i)
        adler[i] = static_cast<unsigned char>(state.adler >> (8 * (adler_bytes - 1 - i)) & 0xff);
    return sink(adler, adler_bytes);
}
