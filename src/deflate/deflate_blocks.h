#ifndef HALVE_DEFLATE_BLOCKS_H
#define HALVE_DEFLATE_BLOCKS_H

#include "deflate/deflate_parse.h"

#include <cstddef>
#include <vector>

// One block of a deflate stream as zlib 1.2.13 sends it, its bits packed
// from the lowest bit of the first byte up, the last byte's unused high bits
// zero. A coded block's bits run from its 3-bit header to its end code. A
// stored block holds its header alone; stored points at its bytes in the
// input, which the joiner lays out after the padding to a byte and the
// LEN/NLEN words.
struct block_bits {
    std::vector<unsigned char> bytes;
    std::size_t bit_count = 0;
    const unsigned char *stored = nullptr;
    std::size_t stored_size = 0;
};

// Encodes block as zlib's _tr_flush_block does: its literal/length and
// distance trees built from its symbols, then stored, fixed or dynamic,
// whichever zlib takes. symbols and data are the whole stream's symbols and
// input, which block indexes.
block_bits encode_block(const deflate_symbol *symbols, const deflate_block &block,
                        const unsigned char *data);

// The number of bytes the blocks make one after another, the stream's final
// padding to a byte included.
std::size_t joined_size(const std::vector<block_bits> &blocks);

// Writes the blocks one after another into out[0, joined_size(blocks)),
// pieces at once through run.
void join_blocks(const std::vector<block_bits> &blocks, unsigned char *out, const run_tasks &run);

// Where the blocks end, in bits, laid out from bit first_bit (below 8) on.
std::size_t joined_bits(const std::vector<block_bits> &blocks, std::size_t first_bit);

// Writes the blocks one after another into out from bit first_bit of out[0]
// on, whose bits below it are kept, up to bit joined_bits(blocks,
// first_bit), the last byte's bits above that zero; pieces at once through
// run.
void join_blocks(const std::vector<block_bits> &blocks, std::size_t first_bit, unsigned char *out,
                 const run_tasks &run);

#endif
