#ifndef HALVE_UPRIGHT_H
#define HALVE_UPRIGHT_H

#include "geometry/picture_geometry.h"

#include <allegro5/allegro.h>

// One half of a locked picture as it is shown: its rows are read straight
// from the picture's own pixels, turned on the way, so a half is never
// copied whole. The picture stays locked while any view of it is used.
struct half_view {
    const ALLEGRO_LOCKED_REGION *picture; // in the picture's own format
    int picture_format;
    int orientation; // how the picture's stored rows are shown
    half_place place;
};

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
