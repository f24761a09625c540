#ifndef HALVE_SPLIT_IMAGE_H
#define HALVE_SPLIT_IMAGE_H

#include "bitmap/upright.h"
#include "codec/codecs.h"
#include "console/report.h"
#include "geometry/picture_geometry.h"
#include "meta/metadata.h"
#include "picture/picture_file.h"

#include <allegro5/allegro.h>

#include <functional>
#include <string>
#include <vector>

// A decoded picture locked for reading in its own format, as its halves
// are read from it.
struct picture_rows {
    const ALLEGRO_LOCKED_REGION *lock;
    int format;
    picture_size stored;
};

// How a picture is halved besides its pixels: how its stored rows are shown
// (EXIF's orientation, 1 to 8) and what each half carries besides pixels,
// which differs where it places something among the picture's pixels.
struct halving {
    int orientation = 1;
    picture_metadata top_metadata;
    picture_metadata bottom_metadata;
};

// One half on its way to its file, and, once saved, what became of it.
struct half_save {
    std::string path;
    picture_format format = picture_format::jpeg;
    half_view half{};
    const picture_metadata *metadata = nullptr;
    // A PNG half's image data by our own deflate, or null for libpng's.
    const png_compression *compression = nullptr;
    std::string failure; // "" or why it could not be written
};

// The two halves of a picture in one format.
struct pair_save {
    half_save top, bottom;
};

// Why a picture shown this size cannot be split, or "" when it can: one
// less than 2 pixels tall has no rows for its halves.
std::string split_refusal(picture_size shown);

// Splits picture, as it is shown, into a top and a bottom half, each as wide
// as the shown picture and half as tall (an odd last row belongs to
// neither), for split_refusal's caller: a picture that has halves. Readies
// pair to save the top half under first_path and the bottom half under
// second_path, in format, with how's metadata, and returns the two tasks
// that encode and save them, which may run at once. The picture is only
// read; it stays locked, and how and pair in place, until both are done.
// Its console lines go to lines. A PNG pair whose image data compression
// makes is given as one task that saves the top half and then the bottom
// one, so that only one half's deflate is held at a time.
std::vector<std::function<void()>> split_image(const picture_rows &picture, std::string first_path,
                                               std::string second_path, picture_format format,
                                               const halving &how, pair_save &pair,
                                               held_lines &lines,
                                               const png_compression *compression = nullptr);

// Once pair's tasks are done, holds what became of them in lines; returns
// true when both halves were saved.
bool report_pair(const pair_save &pair, held_lines &lines);

#endif
