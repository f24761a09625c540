#ifndef HALVE_XMP_H
#define HALVE_XMP_H

#include "geometry/picture_geometry.h"

#include <string>
#include <vector>

// The XMP packet of the upright half that lies as place says in a picture
// shown with orientation: tiff:Orientation is 1, and exif:PixelXDimension,
// exif:PixelYDimension, tiff:ImageWidth and tiff:ImageLength, where the
// packet gives them, are the half's. The Metadata Working Group's regions,
// given for the picture's size or its proportions (see meta/xmp_regions.h),
// are given in the half's: its dimensions, each area's centre and height
// among its rows, and a region whose centre lies outside the half taken
// out, with a reason when it lies in neither half or cannot be read. The
// packet claims only what the half carries (see meta/xmp_claims.h): a
// motion photo's fields and its video's directory item are taken out, with
// a line, and so are Adobe's hdrgm fields and the gain map's item unless a
// gain map goes with the half. Every other character is the source's. The packet may be stored in
// any encoding XMP allows; the half's is in UTF-8 (an XML declaration that names another encoding
// is mended to say so), and a UTF-8 packet keeps every other byte. It is read with an XML parser,
// as an attribute or as an element's text, however its namespaces are prefixed. NULs padding the
// packet after its root element become spaces. Empty when the packet is not well-formed XML (or
// declares a document type, which XMP never does), or its text does not decode.
std::string xmp_for_half(const std::string &packet, const half_place &place, int orientation,
                         bool gain_map, std::vector<std::string> &reasons);

#endif
