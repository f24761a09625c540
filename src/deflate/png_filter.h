#ifndef HALVE_PNG_FILTER_H
#define HALVE_PNG_FILTER_H

#include "deflate/deflate_parse.h"

#include <cstddef>
#include <functional>
#include <vector>

// libpng 1.6.39's filter types, as its png_set_filter names them.
constexpr unsigned png_filter_none = 0x08;
constexpr unsigned png_filter_sub = 0x10;
constexpr unsigned png_filter_up = 0x20;
constexpr unsigned png_filter_avg = 0x40;
constexpr unsigned png_filter_paeth = 0x80;

// The filters libpng tries by default on an 8-bit picture width x height:
// all five, less those that look at a row above when there is none and at a
// pixel before when there is none.
unsigned default_png_filters(std::size_t width, std::size_t height);

// Filters row, of row_bytes bytes of pixels of pixel_bytes each, into out
// (its filter byte, then row_bytes filtered bytes) as libpng's
// png_write_find_filter does: of filters, the one whose bytes, taken as
// signed, have the least sum of magnitudes, the earlier on a tie. above is
// the row before, unfiltered, or null for the first row.
void filter_png_row(const unsigned char *row, const unsigned char *above, std::size_t row_bytes,
                    unsigned pixel_bytes, unsigned filters, unsigned char *out);

// Row y of a picture, width * 4 bytes of RGBA, perhaps made in scratch
// (as large).
using png_row_source = std::function<const unsigned char *(std::size_t y, unsigned char *scratch)>;

// The image data libpng filters an 8-bit RGBA picture width x height into,
// each row after its filter byte, with its default filters; pieces of rows
// at once through run.
// Filters rows [first, end) of that picture into out, row first at out[0],
// pieces of rows at once through run.
void filter_png_row_range(std::size_t width, std::size_t height, std::size_t first, std::size_t end,
                          const png_row_source &row_at, unsigned char *out, const run_tasks &run);

std::vector<unsigned char> filter_png_rows(std::size_t width, std::size_t height,
                                           const png_row_source &row_at, const run_tasks &run);

#endif
