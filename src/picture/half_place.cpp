#include "picture/half_place.h"

half_place top_place(int picture_width, int picture_height)
{
    return {picture_width, picture_height, 0, picture_height / 2};
}

half_place bottom_place(int picture_width, int picture_height)
{
    return {picture_width, picture_height, picture_height / 2, picture_height / 2};
}

pixel_point shown_point(pixel_point stored, int orientation, const half_place &place)
{
    // A quarter turn shows the stored rows as columns.
    const bool quarter = orientation >= 5 && orientation <= 8;
    const long long stored_width = quarter ? place.picture_height : place.picture_width;
    const long long stored_height = quarter ? place.picture_width : place.picture_height;
    const long long x = stored.x, y = stored.y;
    const long long mirrored_x = stored_width - 1 - x, mirrored_y = stored_height - 1 - y;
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
        return stored;
    }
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
