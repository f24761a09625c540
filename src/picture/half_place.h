#ifndef HALVE_HALF_PLACE_H
#define HALVE_HALF_PLACE_H

// Where a half lies in its picture as the picture is shown (upright): it is
// as wide as the picture and takes rows from its first on. The halves are
// the same height and meet in the middle; an odd last row belongs to
// neither.
struct half_place {
    int picture_width = 0; // the whole picture, shown
    int picture_height = 0;
    int first_row = 0; // the half's first, among the picture's shown rows
    int rows = 0;
};

half_place top_place(int picture_width, int picture_height);
half_place bottom_place(int picture_width, int picture_height);

// A pixel of a picture; coordinates may lie outside it.
struct pixel_point {
    long long x;
    long long y;
};

// Where the stored pixel at point is shown in a picture shown with
// orientation (EXIF's, 1 to 8) as place says.
pixel_point shown_point(pixel_point stored, int orientation, const half_place &place);

// Whether a shown pixel lies in the half, and in either half.
bool in_half(pixel_point shown, const half_place &place);
bool in_either_half(pixel_point shown, const half_place &place);

#endif
