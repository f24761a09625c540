#ifndef HALVE_XMP_H
#define HALVE_XMP_H

#include <string>

// The XMP packet of a width x height upright half: tiff:Orientation is 1,
// and exif:PixelXDimension, exif:PixelYDimension, tiff:ImageWidth and
// tiff:ImageLength, where the packet gives them, are the half's; every other
// byte is the source's. The packet is read with an XML parser, as an
// attribute or as an element's text, however its namespaces are prefixed.
// Empty when the packet is not well-formed XML (or declares a document
// type, which XMP never does).
std::string xmp_for_half(const std::string &packet, int width, int height);

#endif
