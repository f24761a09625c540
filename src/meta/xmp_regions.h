#ifndef HALVE_META_XMP_REGIONS_H
#define HALVE_META_XMP_REGIONS_H

#include "geometry/picture_geometry.h"

#include <cstddef>
#include <string>
#include <vector>

// The Metadata Working Group's regions (mwg-rs:Regions, such as faces) of
// an XMP packet, as the packet's parse found them, and the edits that
// place them in a half.

// A value in the packet, as an attribute or as an element's text: where its
// bytes stand, and what it says (entities and character references
// resolved, CDATA unwrapped).
struct xmp_value {
    bool found = false;
    std::size_t at = 0;
    std::size_t size = 0;
    std::string text;
};

// Text to stand in place of size bytes at at.
struct xmp_replacement {
    std::size_t at;
    std::size_t size;
    std::string text;
};

// A region: its rdf:li element whole, and its area.
struct mwg_region {
    std::size_t start = 0;
    std::size_t end = 0;
    xmp_value x, y, h, unit;
};

// An mwg-rs:Regions: the dimensions its areas are given in, and its regions.
struct region_set {
    xmp_value width, height, unit;
    std::vector<mwg_region> regions;
};

// The edits that place the regions of each set whose dimensions are the
// proportions of the picture shown with orientation as place says (or of
// the picture as stored) in the half: its dimensions scaled alike, each
// region's centre and height among its rows, and a region whose centre the
// half does not show taken out. Each region or set left as it stood adds
// its reason to reasons.
std::vector<xmp_replacement> placed_regions(const std::string &packet,
                                            const std::vector<region_set> &sets,
                                            const half_place &place, int orientation,
                                            std::vector<std::string> &reasons);

#endif
