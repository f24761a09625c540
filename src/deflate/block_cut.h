#ifndef HALVE_BLOCK_CUT_H
#define HALVE_BLOCK_CUT_H

#include "deflate/parallel_join.h"

// The joined parse's symbols laid out in one buffer and cut into blocks
// where zlib flushes them.

// The stretches laid out one after the other, through run, and cut into
// blocks. The first stretch's symbols become the result's.
deflate_parse assemble(const parse_context &context, std::vector<stretch> stretches,
                       std::vector<deflate_symbol> &&first_symbols, bool final_literal,
                       const std::vector<std::size_t> &slides, const run_tasks &run);

// A stream's parse cut into blocks batch by batch, as it is made: the
// symbols of the open block (the one the next batch goes on with) first,
// then the batch's; the blocks the last batch completed, which index them;
// where the open block's input begins; the slides no cut has passed yet,
// after slid that have been.
struct block_cutter {
    std::vector<deflate_symbol> symbols;
    std::vector<deflate_block> blocks;
    std::size_t open_begin = 0;
    std::vector<std::size_t> slides;
    std::size_t slid = 0;
    std::size_t kept_from = 0;
    std::vector<std::size_t> ends, last_starts;
};

// Lays out a batch's stretches after the open block's symbols, through run,
// and cuts the blocks they complete, as assemble does; slides: those the
// batch's parse made. last: the stream ends with this batch, its final
// literal tallied after zlib's loop if final_literal, and the last block,
// perhaps empty, ends at size.
void cut_batch(const std::vector<stretch> &stretches, const std::vector<std::size_t> &slides,
               bool last, bool final_literal, std::size_t window, std::size_t size,
               block_cutter &cutter, const run_tasks &run);

// Once the blocks are encoded, keeps the open block's symbols alone.
void keep_open_block(block_cutter &cutter);

#endif
