#ifndef HALVE_PNG_IDAT_H
#define HALVE_PNG_IDAT_H

#include "deflate/deflate_parse.h"
#include "deflate/deflate_stream.h"
#include "deflate/png_filter.h"

#include <cstdint>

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

// The most our deflate holds for a PNG half's image data, filtered and
// compressed segments pieces at once, beyond what png_row_memory says for
// its rows: whatever the picture's size.
std::uint64_t png_deflate_memory(unsigned segments);

// The most our deflate holds for a picture's two PNG halves, written at once
// in segments pieces each at most, beyond what png_row_memory says for each.
std::uint64_t png_pair_memory(unsigned segments);

// What the deflate holds for the rows of a PNG half of rows rows of
// row_bytes (RGBA with its filter byte): rows being filtered, a window's
// ends that fall inside one, and the feed of a row at a time.
std::uint64_t png_row_memory(std::uint64_t row_bytes, std::uint64_t rows);

// The zlib stream libpng writes as the image data of an 8-bit RGBA picture
// width x height, its rows as row_at gives them, byte for byte: the rows
// filtered as libpng filters them and compressed as zlib compresses them,
// fed a row at a time, and the first header byte as libpng rewrites it for
// a small picture. Filters and compresses pieces at once through run, the
// compression in at most segments pieces at a time, fewer for a small
// half. libpng writes it in IDAT chunks of png_idat_size bytes, the last
// one shorter.
std::string png_image_stream(std::size_t width, std::size_t height, const png_row_source &row_at,
                             const run_tasks &run, unsigned segments);

// Makes that stream as png_image_stream does, sending it to sink as it is
// made, in bounded memory (png_deflate_memory and png_row_memory). Returns
// false when sink stopped it.
bool stream_png_image(std::size_t width, std::size_t height, const png_row_source &row_at,
                      const run_tasks &run, unsigned segments, const stream_sink &sink);

#endif
