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

// One half of a locked picture as it is shown: its rows are read straight
// from the picture's own pixels, turned on the way, so a half is never
// copied whole. The picture stays locked while any view of it is used.
struct half_view {
    const ALLEGRO_LOCKED_REGION *picture; // in the picture's own format
    int picture_format;
    picture_size stored;
    int orientation;
    int first_row;      // the half's first row, among the shown rows
    picture_size shown; // of the half
};

// The two halves of a picture locked as picture, stored width x height, in
// format: each as wide as the picture shown with orientation and half as
// tall; an odd last row belongs to neither.
half_view top_half(const ALLEGRO_LOCKED_REGION *picture, int format, picture_size stored,
                   int orientation);
half_view bottom_half(const ALLEGRO_LOCKED_REGION *picture, int format, picture_size stored,
                      int orientation);

// The pixel formats a half's rows are read in: R, G, B bytes, or R, G, B, A
// bytes (a picture without alpha reads as opaque).
enum class row_bytes { rgb = 3, rgba = 4 };

// Whether upright_row can read the rows of a picture in format.
bool is_readable_format(int format);

// Fills out with row y (0 at the top) of half, pixel for pixel.
void upright_row(const half_view &half, int y, row_bytes kind, unsigned char *out);

// Row y of half where it stands in the picture's own pixels just as kind
// wants it (an upright picture already in that format), so it need not be
// copied; null otherwise.
const unsigned char *row_in_place(const half_view &half, int y, row_bytes kind);

#endif
