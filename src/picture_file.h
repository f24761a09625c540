#ifndef HALVE_PICTURE_FILE_H
#define HALVE_PICTURE_FILE_H

#include "bitmap_ptr.h"

#include <string>

// Decodes the encoded picture in bytes into a memory bitmap with its alpha
// left unpremultiplied. path names it in messages, and its extension chooses
// the decoder where the content does not. Before the library sees the data,
// the picture must be whole and small enough to halve in the memory there
// is. When it cannot be decoded, the reason is reported on stderr and the
// result is empty.
bitmap_ptr decode_picture(const std::string &bytes, const std::string &path);

// Reads the picture file at path as read_source_file does and decodes it as
// decode_picture does; a folder gives an empty result without a message.
bitmap_ptr load_picture(const std::string &path);

#endif
