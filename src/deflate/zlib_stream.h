#ifndef HALVE_ZLIB_STREAM_H
#define HALVE_ZLIB_STREAM_H

#include "deflate/deflate_parse.h"

#include <cstddef>
#include <string>
#include <vector>

// The two header bytes zlib 1.2.13 writes at level 6 for window_bits (8 to
// 15; zlib takes 8 as 9).
std::string zlib_header(int window_bits);

// The zlib stream zlib 1.2.13's deflate writes of data[0, size) at level 6,
// memLevel 8 and settings, fed as feed says (as parse_deflate takes it),
// byte for byte: its header, its blocks, parsed in segments pieces (none
// shorter than shortest_piece) and encoded at once through run, and the
// Adler-32 of the data.
std::string deflate_exactly(const unsigned char *data, std::size_t size,
                            const std::vector<std::size_t> &feed, const deflate_settings &settings,
                            const run_tasks &run, unsigned segments,
                            std::size_t shortest_piece = shortest_deflate_piece);

#endif
