#ifndef HALVE_META_RESOLUTION_H
#define HALVE_META_RESOLUTION_H

#include <cstdint>
#include <optional>
#include <string>

// A picture's resolution, and the forms JPEG's JFIF header, PNG's pHYs chunk
// and EXIF give it in.

enum class resolution_unit { none, inch, centimetre };

// Pixels per unit across (x) and down (y); with no unit, only their ratio
// means anything.
struct picture_resolution {
    resolution_unit unit = resolution_unit::none;
    double x = 1;
    double y = 1;
};

// Whether a resolution says more than "square pixels, no unit", which is
// what a picture without one is taken to have.
bool carries_resolution(const picture_resolution &resolution);

// The resolution of the picture turned upright: a quarter turn swaps across
// and down.
picture_resolution upright_resolution(const picture_resolution &resolution, int orientation);

// The picture's resolution from its JPEG JFIF density and its EXIF
// resolution (when it has one): a JFIF density with a unit is what JPEG
// readers use, so it wins; otherwise EXIF's, when that has a unit.
picture_resolution choose_resolution(const picture_resolution &jfif,
                                     const std::optional<picture_resolution> &exif);

// A JFIF header's density: unit 0 (none, an aspect ratio), 1 (per inch) or
// 2 (per centimetre), each density 1 to 65535.
struct jfif_density {
    int unit = 0;
    int x = 1;
    int y = 1;
};

picture_resolution resolution_from_jfif(const jfif_density &density);
jfif_density jfif_density_for(const picture_resolution &resolution);

// A PNG pHYs chunk: pixels per metre (unit 1) or an aspect ratio (unit 0).
struct png_physical {
    int unit = 0;
    std::uint32_t x = 1;
    std::uint32_t y = 1;
};

picture_resolution resolution_from_png(const png_physical &physical);
png_physical png_physical_for(const picture_resolution &resolution);

// The resolution exif gives for the picture, none when it gives none.
std::optional<picture_resolution> exif_resolution(const std::string &exif);

#endif
