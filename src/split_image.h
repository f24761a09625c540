#ifndef HALVE_SPLIT_IMAGE_H
#define HALVE_SPLIT_IMAGE_H

#include "bitmap_ptr.h"

#include <allegro5/allegro.h>

#include <string>

// Cuts picture into a top and a bottom half, each as wide as the picture and
// half as tall (an odd last row belongs to neither), and saves the top half
// under first_path and the bottom half under second_path, in the formats
// their extensions name. The picture is only read. Returns true when both
// halves were saved; each failure has been reported on stderr.
bool split_image(ALLEGRO_BITMAP *picture, std::string first_path, std::string second_path);

// A new bitmap as wide as picture holding its rows from first_row on, rows
// of them, exactly. path names the half in the message when it cannot be
// made, and the result is then empty.
bitmap_ptr cut_half(ALLEGRO_BITMAP *picture, int first_row, int rows, const std::string &path);

#endif
