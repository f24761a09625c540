#ifndef HALVE_PICTURE_FILE_H
#define HALVE_PICTURE_FILE_H

#include "codec/codecs.h"
#include "picture/file_kind.h"

#include <cstdint>
#include <string>

// What a picture file's first bytes and header tell, read once for every
// use of the file: which of our decoders reads it, and the memory halving it
// takes. The content alone decides the decoder, whatever the name. Only JPEG
// and PNG pictures are decoded; anything else is refused, named where its
// signature tells what it is.
struct picture_header {
    std::string refusal; // why no decoder reads it, worded to follow "skipped: "
    picture_format format = picture_format::jpeg; // when there is no refusal
    std::uint64_t memory_need = 0; // 0 when the header tells nothing (the decoder says why)
};

picture_header read_picture_header(const std::string &bytes);

// Decodes the encoded picture in bytes, which header describes, with our own
// codecs, when halving it takes at most memory_limit bytes.
decoded_picture decode_picture(const std::string &bytes, const picture_header &header,
                               std::uint64_t memory_limit);

#endif
