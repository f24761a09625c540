#ifndef HALVE_DEFLATE_TRACE_H
#define HALVE_DEFLATE_TRACE_H

#include "deflate/deflate_parse.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// How a block's symbols are coded: BTYPE 0, 1 or 2.
enum class traced_type { stored, fixed, dynamic };

// One block as it stands in a deflate stream. Bits count from the first bit
// of the deflate data (bit 0 is the lowest bit of the byte after the zlib
// header): the block starts at its 3-bit header and runs to the next block's
// header, or for the last block to its end code (or its stored bytes), before
// the stream's final padding. A stored block's bits include its padding to the
// byte and its LEN/NLEN; it has no symbols. Its input is the inflated bytes
// [input_begin, input_end).
struct traced_block {
    traced_type type;
    bool last;
    std::size_t bit_offset, bit_length;
    std::vector<deflate_symbol> symbols;
    std::size_t input_begin, input_end;
};

// A zlib stream taken apart: its two header bytes, its blocks, the inflated
// bytes, the deflate data's length in bits up to the final padding, and the
// Adler-32 its trailer holds.
struct zlib_trace {
    unsigned char cmf, flg;
    std::vector<traced_block> blocks;
    std::vector<unsigned char> output;
    std::size_t deflate_bits;
    std::uint32_t adler;
};

// Inflates the zlib stream stream[0, size) and records its blocks. Throws
// std::runtime_error on a stream that is damaged, cut short or has a preset
// dictionary.
zlib_trace trace_zlib(const unsigned char *stream, std::size_t size);

// Bits [bit_offset, bit_offset + bit_length) of data, packed from the lowest
// bit of the first byte up, the last byte's unused high bits zero.
std::vector<unsigned char> bits_at(const unsigned char *data, std::size_t bit_offset,
                                   std::size_t bit_length);

// What zlib makes of data[0, size) at level 6, memLevel 8 and settings when
// fed as libpng feeds it: one deflate() with Z_NO_FLUSH per chunk of feed
// (repeated while output_buffer bytes of output fill up), then Z_FINISH. An
// empty feed gives all the data in one chunk. Throws std::runtime_error if
// zlib fails.
std::vector<unsigned char> zlib_like_libpng(const unsigned char *data, std::size_t size,
                                            const std::vector<std::size_t> &feed,
                                            const deflate_settings &settings,
                                            std::size_t output_buffer);

// Inputs for the tests: size random bytes, and size bytes of English-like
// words, each from seed.
std::vector<unsigned char> noise(std::size_t size, unsigned seed);
std::vector<unsigned char> text_like(std::size_t size, unsigned seed);

#endif
