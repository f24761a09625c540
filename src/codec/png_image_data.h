#ifndef HALVE_PNG_IMAGE_DATA_H
#define HALVE_PNG_IMAGE_DATA_H

#include "bitmap/upright.h"
#include "codec/png_library.h"
#include "deflate/deflate_parse.h"

#include <png.h>

#include <string>

// The PNG encoder's image data made by our own deflate, the bytes libpng and
// zlib would write, in parallel.

// Whether our deflate writes what the libpng and zlib this run is linked
// with write; when not, every PNG half is left to them.
bool own_deflate_matches_libraries();

// One line (no newline) naming the zlib and libpng in use, and whether
// our deflate or zlib through libpng writes the PNG halves' image data.
std::string png_compression_line();

// Writes half's image data to png, filtered and compressed by our own
// deflate in segments pieces at once through run, as the IDAT chunks libpng
// cuts its own into as the stream is made, then the end, in place of
// png_write_rows and png_write_end: png_write_end takes only image data
// libpng compressed itself, and all it would write here is IEND, since the
// encoder's texts go before the image data and its eXIf is not written
// again. False when libpng failed to write a chunk (session says why).
bool write_png_image_data(png_session &session, png_structp png, const half_view &half,
                          const run_tasks &run, unsigned segments);

#endif
