#ifndef HALVE_PICTURE_FILE_H
#define HALVE_PICTURE_FILE_H

#include "codec/codecs.h"

#include <cstdint>
#include <string>

// Decodes the encoded picture in bytes with our own codecs, when halving it
// takes at most memory_limit bytes. The content alone decides the decoder.
// Only JPEG and PNG pictures are decoded; anything else is refused, named
// where its signature tells what it is.
decoded_picture decode_picture(const std::string &bytes, std::uint64_t memory_limit);

// The memory that halving the picture in bytes takes, as its header tells;
// 0 when it tells nothing (decode_picture then says why).
std::uint64_t memory_to_halve(const std::string &bytes);

// Whether bytes begin as a picture of any kind the refusal can name, ours
// or another (a GIF, a TIFF, an SVG...), damaged or not; a document, an
// archive, a program or an unknown beginning is none.
bool is_picture_of_some_kind(const std::string &bytes);

#endif
