#ifndef HALVE_PICTURE_HEADER_H
#define HALVE_PICTURE_HEADER_H

#include <cstddef>
#include <string>

// Reads the width and height that the header of an encoded picture claims,
// without decoding it. format is the library's name for the format, such as
// ".jpg" or ".png". Returns false when the format is unknown here or the
// header is cut short or claims no pixels at all.
bool read_picture_size(const std::string &bytes, const std::string &format, int &width,
                       int &height);

// Whether data, which starts with a JPEG start marker, runs on to an end
// marker, through every segment and every scan.
bool is_complete_jpeg(const unsigned char *data, std::size_t size);

// Whether data, which starts with the PNG signature, holds whole chunks with
// matching checksums up to and including the end chunk.
bool is_complete_png(const unsigned char *data, std::size_t size);

#endif
