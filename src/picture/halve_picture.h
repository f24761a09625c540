#ifndef HALVE_HALVE_PICTURE_H
#define HALVE_HALVE_PICTURE_H

#include "batch/work_pool.h"
#include "console/report.h"

#include <cstdint>
#include <string>

// Where the halves of one picture go: a JPEG pair and a PNG pair, each the
// top half's path first.
struct output_names {
    std::string jpeg_top, jpeg_bottom;
    std::string png_top, png_bottom;
};

// What halving one picture gave, with its console lines held in the order
// they are written: those before the halves (the picture's line, and its
// refusal or what of its metadata was left out), then each pair's.
struct halving_outcome {
    held_lines opening;
    held_lines jpeg_lines, png_lines;
    bool jpeg_saved = false, png_saved = false;
};

// Decodes the picture in bytes, read from the file at path and named name,
// and, when halving it takes at most memory_limit bytes, saves its halves
// under outputs, all four at once on pool. Any thread may call it.
halving_outcome halve_picture(const std::string &bytes, const std::string &path,
                              const std::string &name, const output_names &outputs,
                              std::uint64_t memory_limit, work_pool &pool);

#endif
