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
                            const run_tasks &run, unsigned segments, std::size_t shortest_piece)
{
    if (shortest_piece == 0)
        throw std::invalid_argument("deflate pieces of no bytes");
    const std::vector<std::size_t> chunks = feed_chunks(size, feed);
    parse_context context = make_context(chunks, settings);
    context.data = data;
    context.size = size;

    std::vector<std::size_t> starts = piece_starts(size, segments, shortest_piece);
    feed_walk walk;
    std::vector<parsed_run> guessed, joins;
    guess_pieces(context, starts, true, walk, run, guessed);
    joined_parse joined;
    joined.stretches.push_back({&guessed[0].symbols, 0, guessed[0].symbols.size(), 0});
    joined.slides = guessed[0].slides;
    joined.state = guessed[0].end;
    hash_chains *chains = &guessed[0].chains;
    join_pieces(context, starts, guessed, joins, 1, joined, chains);
    parsed_run tail = run_tail(context, joined.state);
    joined.stretches.push_back(
        {&tail.symbols, 0, tail.symbols.size(), next_symbol_at(joined.state.lazy)});
    joined.slides.insert(joined.slides.end(), tail.slides.begin(), tail.slides.end());
    return assemble(context, joined.stretches, std::move(guessed[0].symbols), tail.final_literal,
                    joined.slides, run);
}
