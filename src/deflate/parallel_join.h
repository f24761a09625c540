#ifndef HALVE_PARALLEL_JOIN_H
#define HALVE_PARALLEL_JOIN_H

#include "deflate/lazy_parse.h"

// Pieces of the stream parsed at once, each but the first from a guessed
// state, and joined where the parse coming from the piece before reaches a
// state the guess went through.

// Where the pieces parsed at once start, the last entry where the tail
// starts: as many as segments asks for, none shorter than shortest_piece.
std::vector<std::size_t> piece_starts(std::size_t size, unsigned segments);

// Parses every piece from its start, the first from zlib's own first state,
// the others from a guess, through run.
std::vector<run_result> guess_pieces(const parse_context &context,
                                     const std::vector<std::size_t> &starts, const run_tasks &run);

// A stretch of the final parse: symbols [first, first + count) of a run,
// the first of them at stream position position.
struct stretch {
    const std::vector<deflate_symbol> *symbols;
    std::size_t first, count, position;
};

// Where the next symbol of a parse at the top of its loop starts.
std::size_t next_symbol_at(const lazy_state &lazy);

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
                         std::vector<run_result> &guessed, std::vector<run_result> &joins);

// The rest of the stream from state, where zlib's lookahead runs short. Its
// matches compare whatever zlib's window holds past the data, but only a
// candidate that matches up to the data's end reads that far, and there the
// lookahead caps the match and nice_match (capped too) ends the search: the
// bytes past the data never change the parse, so zeros stand in for them.
run_result run_tail(const parse_context &context, const parse_state &state);

#endif
