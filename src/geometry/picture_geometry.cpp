#include "geometry/picture_geometry.h"

namespace {

// Where point of a picture of size lands when that picture is shown with
// orientation.
pixel_point moved(pixel_point point, int orientation, picture_size size)
{
    const long long x = point.x, y = point.y;
    const long long mirrored_x = size.width - 1LL - x, mirrored_y = size.height - 1LL - y;
    switch (orientation) {
    case 2:
        return {mirrored_x, y};
    case 3:
        return {mirrored_x, mirrored_y};
    case 4:
        return {x, mirrored_y};
    case 5:
        return {y, x};
    case 6:
        return {mirrored_y, x};
    case 7:
        return {mirrored_y, mirrored_x};
    case 8:
        return {y, mirrored_x};
    default:
        return point;
    }
}

// The orientation that shows a picture shown with orientation as it is
// stored: each undoes itself, but for the two quarter turns.
int undoing(int orientation)
{
    return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
}

picture_size whole_picture(const half_place &place)
{
    return {place.picture_width, place.picture_height};
}

} // namespace

bool turns_a_quarter(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

picture_size shown_size(picture_size size, int orientation)
{
    if (turns_a_quarter(orientation))
        return {size.height, size.width};
    return size;
}

half_place top_place(int picture_width, int picture_height)
{
    return {picture_width, picture_height, 0, picture_height / 2};
}

half_place bottom_place(int picture_width, int picture_height)
{
    return {picture_width, picture_height, picture_height / 2, picture_height / 2};
}

picture_size half_size(const half_place &place)
{
    return {place.picture_width, place.rows};
}

pixel_point shown_point(pixel_point stored, int orientation, const half_place &place)
{
    return moved(stored, orientation, shown_size(whole_picture(place), orientation));
}

pixel_point stored_point(pixel_point shown, int orientation, const half_place &place)
{
    return moved(shown, undoing(orientation), whole_picture(place));
}

bool in_half(pixel_point shown, const half_place &place)
{
    return shown.x >= 0 && shown.x < place.picture_width && shown.y >= place.first_row &&
           shown.y < static_cast<long long>(place.first_row) + place.rows;
}

bool in_either_half(pixel_point shown, const half_place &place)
{
    return shown.x >= 0 && shown.x < place.picture_width && shown.y >= 0 &&
           shown.y < 2LL * (place.picture_height / 2);
}
