#ifndef HALVE_CODEC_JPEG_SEGMENTS_H
#define HALVE_CODEC_JPEG_SEGMENTS_H

#include "meta/metadata.h"

#include <optional>
#include <string>
#include <vector>

// The JPEG segments that carry metadata: each APP1 payload begins with the
// name of what it carries (EXIF, an XMP packet, a part of Extended XMP),
// and an APP13 payload holding Photoshop's resources with its own.

// The EXIF block in the payload of a JPEG APP1 segment, empty when the
// segment holds something else (such as XMP).
std::string exif_from_app1(const std::string &payload);
// The APP1 payload that carries exif.
std::string app1_for_exif(const std::string &exif);
// Whether exif fits one JPEG APP1 segment.
bool exif_fits_jpeg(const std::string &exif);

// The XMP packet in the payload of a JPEG APP1 segment, empty when the
// segment holds something else.
std::string xmp_from_app1(const std::string &payload);
// The APP1 payload that carries an XMP packet.
std::string app1_for_xmp(const std::string &packet);
// Whether an APP1 payload is a part of Extended XMP.
bool is_extended_xmp(const std::string &payload);

// Whether the JPEG in bytes has its EXIF APP1 segment first, straight after
// its start, where offsets counted from the file's start (as some maker
// notes count them) find what they point at.
bool exif_segment_leads(const unsigned char *bytes, std::size_t size);

// Where the first EXIF block of the JPEG in bytes (its TIFF header, past
// the APP1 segment's name) stands from the file's start; 0 for none before
// the first scan.
std::size_t exif_block_offset(const unsigned char *bytes, std::size_t size);

// Whether a payload fits one JPEG segment.
bool fits_jpeg_segment(const std::string &payload);

// The metadata of a JPEG from the payloads of its APP1, APP2 and APP13
// segments, in file order, and the density of its JFIF header when it has
// one. The first EXIF block and the first XMP packet count. Each piece left
// out adds its reason to reasons.
picture_metadata jpeg_metadata(const std::vector<std::string> &app1_payloads,
                               const std::vector<std::string> &app2_payloads,
                               const std::vector<std::string> &app13_payloads,
                               const std::optional<jfif_density> &jfif,
                               std::vector<std::string> &reasons);

#endif
