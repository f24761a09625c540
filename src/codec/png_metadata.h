#ifndef HALVE_CODEC_PNG_METADATA_H
#define HALVE_CODEC_PNG_METADATA_H

#include "meta/metadata.h"

#include <optional>
#include <string>
#include <vector>

// The metadata of a PNG from its colour profile (iCCP, uncompressed), its
// EXIF block (eXIf), its XMP packet (iTXt), the text of its IPTC profile
// (zTXt) and its pHYs chunk when it has one.
picture_metadata png_metadata(const std::string &icc_profile, const std::string &exif,
                              const std::string &xmp, const std::string &iptc_text,
                              const std::optional<png_physical> &physical,
                              std::vector<std::string> &reasons);

#endif
