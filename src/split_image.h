#ifndef HALVE_SPLIT_IMAGE_H
#define HALVE_SPLIT_IMAGE_H

#include "bitmap_ptr.h"
#include "metadata.h"

#include <allegro5/allegro.h>

#include <string>

// How a picture is halved besides its pixels: how its stored rows are shown
// (EXIF's orientation, 1 to 8) and what each half carries besides pixels.
// The top and bottom halves are the same size, so one serves both.
struct halving {
    int orientation = 1;
    picture_metadata half_metadata;
};

// Cuts picture, as it is shown, into a top and a bottom half, each as wide
// as the shown picture and half as tall (an odd last row belongs to
// neither), and saves the top half under first_path and the bottom half
// under second_path, in the formats their extensions name, with how's
// metadata. The picture is only read. Returns true when both halves were
// saved; each failure has been reported on stderr.
bool split_image(ALLEGRO_BITMAP *picture, std::string first_path, std::string second_path,
                 const halving &how = {});

// A new bitmap as wide as picture shown with orientation, holding its shown
// rows from first_row on, rows of them, exactly. path names the half in the
// message when it cannot be made, and the result is then empty.
bitmap_ptr cut_half(ALLEGRO_BITMAP *picture, int first_row, int rows, const std::string &path,
                    int orientation = 1);

#endif
