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

} // namespace

const char reproduced_versions_text[] = "zlib 1.2.13, 1.3 or 1.3.1 with libpng 1.6.39";

bool reproduces_libraries(const char *zlib_version, unsigned long zlib_flags,
                          unsigned long libpng_version)
{
    if (!zlib_version || (zlib_flags & zlib_fastest_flag) != 0 ||
        libpng_version != reproduced_libpng_version)
        return false;
    for (const char *version : reproduced_zlib_versions)
        if (std::strcmp(zlib_version, version) == 0)
            return true;
    return false;
}
