#ifndef HALVE_GAIN_MAP_H
#define HALVE_GAIN_MAP_H

#include "meta/mpf.h"
#include "picture/half_place.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A JPEG's gain map, decoded, and what of it a half takes. It is stored in
// the primary's stored orientation and shown as the primary is, stretched
// over the whole picture: a half takes the gain map's rows that lie over
// its own, as wide as the gain map.
struct gain_map_image {
    std::shared_ptr<const found_gain_map> found; // null when there is none
    // Its samples, stored rows top first, width x components bytes each
    // (1 component for grey, 3 for R, G, B).
    std::shared_ptr<const std::vector<unsigned char>> samples;
    int width = 0;
    int height = 0;
    int components = 0;
    // Its APP and COM segments as they go with it: for a half, its EXIF,
    // XMP and JFIF made the half's, and its MPF index and Adobe marker left
    // to whoever encodes it.
    std::vector<jpeg_segment> segments;
    int orientation = 1; // the primary's, by which both are shown
    int first_row = 0;   // the rows it takes, among its shown rows
    int rows = 0;
};

// Whether map holds a gain map to write.
bool has_gain_map(const gain_map_image &map);

struct gain_map_rows {
    int first_row;
    int rows;
};

// The rows of a gain map shown map_height rows tall that lie over the
// rows of a half that lies as place says: each of the half's edges, scaled
// from the picture's height to the gain map's, at the nearest edge between
// gain map rows (one midway between two to the one below), and at least
// one row.
gain_map_rows gain_map_rows_for(int map_height, const half_place &place);

// The gain map of the upright half of a picture shown with orientation
// (EXIF's) that lies as place says: map's rows over it, with its segments
// made the half's; none when its XMP cannot be edited, since it holds the
// gain map's parameters. Each piece left out adds its reason to reasons.
gain_map_image gain_map_for_half(const gain_map_image &map, int orientation,
                                 const half_place &place, std::vector<std::string> &reasons);

// The primary's XMP packet with the Length of its GainMap item (Google's
// container directory, as Ultra HDR writes it, in an Item:Length
// attribute) set to length; the packet as it is when it gives none or is
// not well-formed.
std::string xmp_with_gain_map_length(const std::string &packet, std::size_t length);

#endif
