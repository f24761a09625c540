#ifndef HALVE_PICTURE_FILE_H
#define HALVE_PICTURE_FILE_H

#include "bitmap_ptr.h"

#include <string>

// Decodes the encoded picture in bytes into a memory bitmap with its alpha
// left unpremultiplied. The content decides the decoder, and where it names
// no picture kind, the extension of path does, as when the library loads a
// path. Only JPEG and PNG pictures are decoded, by our own codecs. When
// the picture cannot be decoded, the reason is reported on stderr under path
// and the result is empty.
bitmap_ptr decode_picture(const std::string &bytes, const std::string &path);

// Reads the picture file at path as read_source_file does and decodes it as
// decode_picture does; a folder gives an empty result without a message.
bitmap_ptr load_picture(const std::string &path);

#endif
