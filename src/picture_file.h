#ifndef HALVE_PICTURE_FILE_H
#define HALVE_PICTURE_FILE_H

#include "bitmap_ptr.h"

#include <cstddef>
#include <string>

// Reads the picture file at path and decodes it into a memory bitmap with
// its alpha left unpremultiplied. When it cannot, the reason is reported on
// stderr and the result is empty.
bitmap_ptr load_picture(const std::string &path);

// Whether data, which starts with a JPEG start marker, runs on to an end
// marker, through every segment and every scan.
bool is_complete_jpeg(const unsigned char *data, std::size_t size);

#endif
