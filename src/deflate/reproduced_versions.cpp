#include "deflate/reproduced_versions.h"

#include <cstring>

namespace {

// zlib 1.3 and 1.3.1 deflate as 1.2.13 does, at every level, strategy,
// window and memLevel. Between the three, deflate.c, deflate.h and trees.c
// change in their function headers (ANSI in place of K&R) and in code that
// writes no stream bytes: deflateBound, deflateCopy, deflatePrime's room
// check and check_match (ZLIB_DEBUG only). 1.3.1 adds LIT_MEM, off unless
// defined at build time, which keeps a block's distances and literals in
// two arrays in place of one of three-byte entries: a block still ends at
// lit_bufsize - 1 symbols, as sym_end counts them either way, and the
// symbols are sent in the same order. fill_window, longest_match,
// deflate_slow, the configuration table, the hash, the tally, tree building
// and every bit sent are the same lines. A development version (1.2.13.1,
// 1.3.0.1) or another deflate answering as zlib ("1.3.1.zlib-ng") is none
// of them.
const char *const reproduced_zlib_versions[] = {"1.2.13", "1.3", "1.3.1"};

// libpng 1.6.40 to 1.6.58 write a picture's image data as 1.6.39 does: the
// functions it goes through, from png_write_row to the IDAT chunks
// (png_write_find_filter and the png_setup_*_row filters,
// png_write_filtered_row, png_compress_IDAT, png_deflate_claim,
// optimize_cmf, png_image_size, png_write_IHDR's defaults,
// png_create_write_struct_2, the chunk writers, ZBUF_SIZE 8192 and the
// default strategies) are the same, but for png_write_row's null check
// moved, the interlace tables moved to file scope and "return (sum)" made
// "return sum". png_write_end, which the image data of our own deflate
// skips for IEND, changes only for a palette and for an eXIf written twice,
// which the encoder never lets it write.

} // namespace

const char reproduced_versions_text[] = "zlib 1.2.13, 1.3 or 1.3.1 with libpng 1.6.39 to 1.6.58";

bool reproduces_libraries(const char *zlib_version, unsigned long zlib_flags,
                          unsigned long libpng_version)
{
    if (!zlib_version || (zlib_flags & zlib_fastest_flag) != 0 ||
        libpng_version < least_reproduced_libpng || libpng_version > most_reproduced_libpng)
        return false;
    for (const char *version : reproduced_zlib_versions)
        if (std::strcmp(zlib_version, version) == 0)
            return true;
    return false;
}
