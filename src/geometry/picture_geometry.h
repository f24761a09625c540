#ifndef HALVE_PICTURE_GEOMETRY_H
#define HALVE_PICTURE_GEOMETRY_H

// The geometry of a picture and its halves. A picture's stored rows are
// shown turned or mirrored, as EXIF's Orientation tag says: 1 upright, 2
// mirrored left to right, 3 turned half round, 4 mirrored top to bottom, 5
// mirrored along the main diagonal (transposed), 6 to be turned a quarter
// clockwise, 7 mirrored along the other diagonal (transverse), 8 to be
// turned a quarter anticlockwise. The halves are cut from the picture as it
// is shown.

struct picture_size {
    int width;
    int height;
};

// Whether orientation shows the stored rows as columns (5 to 8).
bool turns_a_quarter(int orientation);

// The size of a picture of size shown with orientation: a quarter turn
// swaps width and height. The same call gives the stored size of a shown one.
picture_size shown_size(picture_size size, int orientation);

// Where a half lies in its picture as the picture is shown: it is as wide as
// the picture and takes rows from its first on. The halves are the same
// height and meet in the middle; an odd last row belongs to neither.
struct half_place {
    int picture_width = 0; // the whole picture, shown
    int picture_height = 0;
    int first_row = 0; // the half's first, among the picture's shown rows
    int rows = 0;
};

half_place top_place(int picture_width, int picture_height);
half_place bottom_place(int picture_width, int picture_height);

// The size of the half itself.
picture_size half_size(const half_place &place);

// A pixel of a picture; coordinates may lie outside it.
struct pixel_point {
    long long x;
    long long y;
};

// Where the stored pixel at point is shown in a picture shown with
// orientation as place says.
pixel_point shown_point(pixel_point stored, int orientation, const half_place &place);

// Where the pixel shown at point is stored in a picture shown with
// orientation as place says.
pixel_point stored_point(pixel_point shown, int orientation, const half_place &place);

// Whether a shown pixel lies in the half, and in either half.
bool in_half(pixel_point shown, const half_place &place);
bool in_either_half(pixel_point shown, const half_place &place);

#endif
