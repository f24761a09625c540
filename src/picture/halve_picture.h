#ifndef HALVE_HALVE_PICTURE_H
#define HALVE_HALVE_PICTURE_H

#include "bitmap/bitmap_ptr.h"
#include "codec/codecs.h"
#include "console/report.h"
#include "picture/picture_file.h"
#include "picture/split_image.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Told by the thread that finished a pair's last task, once the pair's
// lines are held, so that they can be written while the other pair is
// still being saved.
using pair_finished = std::function<void(const pair_save &pair)>;

// One picture on its way: decoded, locked for reading while its halves are
// saved, and the halves themselves.
struct picture_halving {
    decoded_picture decoded;
    std::optional<bitmap_lock> lock;
    halving how;
    pair_save jpeg, png;
    // Each pair's tasks not yet done, and whether its lines are held; told
    // pairs are done before run_together returns.
    std::atomic<int> jpeg_left{0}, png_left{0};
    bool jpeg_told = false, png_told = false;
};

// Decodes the picture in bytes, which header describes, read from the file
// at path and named name, and, when halving it takes at most memory_limit
// bytes, readies its halves to be saved under outputs. Returns the four
// tasks that encode and save them, which may all run at once, or none when
// the picture is refused, as outcome's lines then say. The tasks use
// halving, which must stay in place until they are done. A PNG pair's image
// data is made as compression says when it is not null. When told is given,
// each pair's last task holds the pair's lines and tells it; told too must
// stay in place until the tasks are done. Throws
// std::bad_alloc when memory runs out before the tasks.
std::vector<std::function<void()>>
start_halving(const std::string &bytes, const picture_header &header, const std::string &path,
              const std::string &name, const output_names &outputs, std::uint64_t memory_limit,
              picture_halving &halving, halving_outcome &outcome,
              const png_compression *compression = nullptr, const pair_finished &told = {});

// Once the tasks that start_halving gave are all done: each pair's lines,
// and whether it was saved, for the pairs not told already.
void finish_halving(const picture_halving &halving, halving_outcome &outcome);

#endif
