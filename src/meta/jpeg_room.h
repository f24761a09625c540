#ifndef HALVE_META_JPEG_ROOM_H
#define HALVE_META_JPEG_ROOM_H

#include <cstddef>

// What a JPEG half has room for, which decides what the halves' policy
// leaves to the PNG halves alone: a segment holds 65533 bytes of payload,
// less the name that marks what it carries ("Exif\0\0", XMP's namespace and
// its zero; an ICC profile's "ICC_PROFILE\0", number and count, in at most
// 255 segments). The codec frames the segments to these sizes.
constexpr std::size_t most_jpeg_exif_bytes = 65527;
constexpr std::size_t most_jpeg_xmp_bytes = 65504;
constexpr std::size_t most_jpeg_icc_profile_bytes = 255 * std::size_t(65519);

#endif
