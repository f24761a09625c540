#ifndef HALVE_SPLIT_IMAGE_H
#define HALVE_SPLIT_IMAGE_H

#include "batch/work_pool.h"
#include "console/report.h"
#include "meta/metadata.h"
#include "picture/upright.h"

#include <allegro5/allegro.h>

#include <string>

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

// Why a picture shown this size cannot be split, or "" when it can: one
// less than 2 pixels tall has no rows for its halves.
std::string split_refusal(picture_size shown);

// Splits picture, as it is shown, into a top and a bottom half, each as wide
// as the shown picture and half as tall (an odd last row belongs to
// neither), and saves the top half under first_path and the bottom half
// under second_path, at once on pool, in the formats their extensions name,
// with how's metadata. The picture is only read. Its console lines go to
// lines. Returns true when both halves were saved.
bool split_image(const picture_rows &picture, std::string first_path, std::string second_path,
                 const halving &how, work_pool &pool, held_lines &lines);

#endif
