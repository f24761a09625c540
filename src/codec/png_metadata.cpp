/*
 * Gathers a PNG's separate metadata pieces into one picture_metadata, turning the IPTC text into
 * the APP13 payload a JPEG would carry. A damaged IPTC profile adds a reason, and the other pieces
 * are still kept.
 */
#include "codec/png_metadata.h"

#include "codec/jpeg_segments.h"
#include "meta/halves_policy.h"
#include "meta/icc_check.h"
#include "meta/iptc.h"

picture_metadata png_metadata(const std::string &icc_profile, const std::string &exif,
                              const std::string &xmp, const std::string &iptc_text,
                              const std::optional<png_physical> &physical,
                              std::vector<std::string> &reasons)
{
    picture_metadata metadata;
    metadata.icc_profile = kept_icc_profile(icc_profile, reasons);
    metadata.exif = exif;
    metadata.xmp = xmp;
    const std::string resources = iptc_text.empty() ? std::string() : raw_profile_data(iptc_text);
    // Only text that is present but decodes to nothing counts as damaged; a PNG without any gives
    // no reason.
    if (!iptc_text.empty() && resources.empty())
        reasons.push_back(iptc_damaged);
    if (!resources.empty() && fits_jpeg_segment(app13_for_resources(resources)))
        metadata.photoshop.push_back(app13_for_resources(resources));
    take_from_exif(metadata, physical ? resolution_from_png(*physical) : picture_resolution());
    return metadata;
}
