#include "deflate/deflate_parse.h"

#include "deflate/block_cut.h"
#include "deflate/parallel_join.h"

#include <algorithm>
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

deflate_parse parse_deflate(const unsigned char *data, std::size_t size,
                            const std::vector<std::size_t> &feed, const deflate_settings &settings,
                            const run_tasks &run, unsigned segments)
{
    if (settings.window_bits < 8 || settings.window_bits > 15)
        throw std::invalid_argument("deflate window bits out of range");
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

    std::vector<std::size_t> starts = piece_starts(size, segments);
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
