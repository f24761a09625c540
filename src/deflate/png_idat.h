#ifndef HALVE_PNG_IDAT_H
#define HALVE_PNG_IDAT_H

#include "deflate/deflate_parse.h"
#include "deflate/png_filter.h"

#include <cstddef>
#include <string>

// The size of libpng 1.6.39's IDAT chunks: its compression buffer, which it
// writes out whenever zlib fills it.
constexpr std::size_t png_idat_size = 8192;

// The deflate settings libpng uses for the image data of an 8-bit RGBA
// picture width x height at its defaults: a window cut down to what a small
// picture needs, and Z_FILTERED unless no row can be filtered.
deflate_settings png_deflate_settings(std::size_t width, std::size_t height);

// libpng's rewrite of the header of the image data's zlib stream for a
// picture width x height: the smallest window that holds all the data.
void fit_png_window(std::string &stream, std::size_t width, std::size_t height);

// The least image data a piece of a PNG's deflate takes: below it, the
// pieces' start-up costs more than running at once gains.
inline constexpr std::size_t png_segment_bytes = 4 * 1024 * 1024;

// The zlib stream libpng writes as the image data of an 8-bit RGBA picture
// width x height, its rows as row_at gives them, byte for byte: the rows
// filtered as libpng filters them and compressed as zlib compresses them,
// fed a row at a time, and the first header byte as libpng rewrites it for
// a small picture. Filters and compresses pieces at once through run, the
// compression in segments pieces. libpng writes it in IDAT chunks of
// png_idat_size bytes, the last one shorter.
std::string png_image_stream(std::size_t width, std::size_t height, const png_row_source &row_at,
                             const run_tasks &run, unsigned segments);

#endif
