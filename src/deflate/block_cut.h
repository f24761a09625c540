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

#endif
