#ifndef HALVE_PICTURE_FILE_H
#define HALVE_PICTURE_FILE_H

#include "codec/codecs.h"
#include "picture/file_kind.h"

#include <cstdint>
#include <string>

// What a picture file's first bytes and header tell, read once for every
// use of the file and handed to its decoder: which of our decoders reads
// it, the memory halving it takes, and for a JPEG its gain map, found once.
// The content alone decides the decoder, whatever the name. Only JPEG and
// PNG pictures are decoded; anything else is refused, named where its
// signature tells what it is. A JPEG's is read whole here: its size, its
// metadata (orientation among it) from its segments, its gain map; its
// decoder then reads only the frame's header again, saving no segment, as
// no decoder is held open while the picture waits for its memory.
struct picture_header {
    std::string refusal; // why no decoder reads it, worded to follow "skipped: "
    picture_format format = picture_format::jpeg; // when there is no refusal
    std::uint64_t memory_need = 0; // 0 when the header tells nothing (the decoder says why)
    jpeg_inspection jpeg;          // for a JPEG
};

picture_header read_picture_header(const std::string &bytes);

// Decodes the encoded picture in bytes, which header describes, with our own
// codecs, when halving it takes at most memory_limit bytes.
decoded_picture decode_picture(const std::string &bytes, const picture_header &header,
                               std::uint64_t memory_limit);

#endif
