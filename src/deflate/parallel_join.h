#ifndef HALVE_PARALLEL_JOIN_H
#define HALVE_PARALLEL_JOIN_H

#include "deflate/lazy_parse.h"

// Pieces of the stream parsed at once, each but the first from a guessed
// state, and joined where the parse coming from the piece before reaches a
// state the guess went through.

// Positions in the hash chains are 32-bit, so no piece is longer than this.
inline constexpr std::size_t longest_piece = std::size_t(1) << 30;
// A guessed parse remembers its state at every loop top this far into its
// piece, and after that at one in every sparse_step bytes.
inline constexpr std::size_t dense_span = 8192;
inline constexpr std::size_t sparse_step = 512;

// Where the pieces parsed at once start, the last entry where the tail
// starts: as many as segments asks for, none shorter than shortest_piece.
std::vector<std::size_t> piece_starts(std::size_t size, unsigned segments,
                                      std::size_t shortest_piece);

// Parses every piece into guessed (one for each, their buffers kept for
// the next call) from its start, each from a guess, or the first from
// zlib's own first state if exact_first, through run. walk: how far the
// guesses of the feed have come.
void guess_pieces(const parse_context &context, const std::vector<std::size_t> &starts,
                  bool exact_first, feed_walk &walk, const run_tasks &run,
                  std::vector<parsed_run> &guessed);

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
// there on is zlib's. Joins the pieces from first on to joined, the parse
// so far, whose chains are at chains; joins keeps the runs in between.
void join_pieces(const parse_context &context, const std::vector<std::size_t> &starts,
                 std::vector<parsed_run> &guessed, std::vector<parsed_run> &joins,
                 std::size_t first, joined_parse &joined, hash_chains *&chains);

// The rest of the stream from state, where zlib's lookahead runs short. Its
// matches compare whatever zlib's window holds past the data, but only a
// candidate that matches up to the data's end reads that far, and there the
// lookahead caps the match and nice_match (capped too) ends the search: the
// bytes past the data never change the parse, so zeros stand in for them.
parsed_run run_tail(const parse_context &context, const parse_state &state);

#endif
