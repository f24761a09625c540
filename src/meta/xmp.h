#ifndef HALVE_XMP_H
#define HALVE_XMP_H

#include "geometry/picture_geometry.h"

#include <string>
#include <vector>

// The XMP packet of the upright half that lies as place says: tiff:Orientation
// is 1, and exif:PixelXDimension, exif:PixelYDimension, tiff:ImageWidth and
// tiff:ImageLength, where the packet gives them, are the half's. The
// Metadata Working Group's regions, when they are given in the dimensions of
// the picture as shown, are given in the half's: its height in their
// mwg-rs:AppliedToDimensions, each area's centre and height among its rows,
// and a region whose centre lies outside the half taken out, with a reason
// when it lies in neither half or cannot be read. Every other byte is the
// source's. The packet is read with an XML parser, as an attribute or as an
// element's text, however its namespaces are prefixed. Empty when the packet
// is not well-formed XML (or declares a document type, which XMP never
// does).
std::string xmp_for_half(const std::string &packet, const half_place &place,
                         std::vector<std::string> &reasons);

#endif
