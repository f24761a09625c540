#ifndef HALVE_REPRODUCED_VERSIONS_H
#define HALVE_REPRODUCED_VERSIONS_H

// The versions of zlib and libpng whose image data our deflate writes byte
// for byte. With any other, the PNG halves are left to libpng and zlib, so
// that they always hold what the library's own saver writes on the machine.

// libpng 1.6.39 to 1.6.58, as png_access_version_number numbers them.
inline constexpr unsigned long least_reproduced_libpng = 10639;
inline constexpr unsigned long most_reproduced_libpng = 10658;

// The bit of zlibCompileFlags() set in a zlib built with FASTEST, whose
// deflate knows one level only and parses otherwise.
inline constexpr unsigned long zlib_fastest_flag = 1ul << 21;

// The versions reproduced, as one names them to a reader.
extern const char reproduced_versions_text[];

// Whether our deflate writes what libpng numbered libpng_version writes with
// the zlib whose zlibVersion() is zlib_version and whose zlibCompileFlags()
// are zlib_flags.
bool reproduces_libraries(const char *zlib_version, unsigned long zlib_flags,
                          unsigned long libpng_version);

#endif
