#ifndef HALVE_UPRIGHT_H
#define HALVE_UPRIGHT_H

#include <allegro5/allegro.h>

// Pictures whose stored rows are shown turned or mirrored, as EXIF's
// Orientation tag says: 1 upright, 2 mirrored left to right, 3 turned half
// round, 4 mirrored top to bottom, 5 mirrored along the main diagonal
// (transposed), 6 to be turned a quarter clockwise, 7 mirrored along the
// other diagonal (transverse), 8 to be turned a quarter anticlockwise.

struct picture_size {
    int width;
    int height;
};

// The size of a width x height stored picture as it is shown: a quarter
// turn (orientations 5 to 8) swaps width and height.
picture_size upright_size(int width, int height, int orientation);

// Fills half, which is as wide as picture shown upright, with the shown rows
// from first_row on, pixel for pixel. Both bitmaps are read and written in
// place, in their own formats (8 bits a channel), so nothing else the size of
// the picture is made. Returns false, leaving half unfinished, when a bitmap
// cannot be locked, has a format this does not copy, or the rows lie outside
// the picture.
bool fill_upright_half(ALLEGRO_BITMAP *picture, int orientation, int first_row,
                       ALLEGRO_BITMAP *half);

#endif
