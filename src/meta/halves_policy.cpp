#include "meta/halves_policy.h"

#include "meta/exif_for_half.h"
#include "meta/exif_offsets.h"
#include "meta/gain_map.h"
#include "meta/iptc.h"
#include "meta/jpeg_room.h"
#include "meta/xmp.h"
#include "meta/xmp_text.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr char xmp_damaged[] = "XMP damaged, not copied";
constexpr char xmp_too_large[] = "XMP too large for a JPEG segment, kept in the PNG halves only";

} // namespace

void take_from_exif(picture_metadata &metadata, const picture_resolution &own)
{
    metadata.orientation = exif_orientation(metadata.exif);
    metadata.resolution = choose_resolution(
        own, metadata.exif.empty() ? std::nullopt : exif_resolution(metadata.exif));
}

picture_metadata metadata_for_half(const picture_metadata &metadata, const half_place &place,
                                   std::vector<std::string> &reasons)
{
    picture_metadata half;
    half.icc_profile = metadata.icc_profile;
    half.colour_chunks = metadata.colour_chunks;
    if (!metadata.exif.empty()) {
        half.exif = exif_for_half(metadata.exif, metadata.orientation, place, reasons);
        png_exif_block png = exif_for_png(half.exif, metadata.exif_offset);
        half.png_exif = std::move(png.exif);
        half.png_exif_file_offsets = std::move(png.file_offsets);
    }
    // The gain map is settled first: the XMP claims one only where it goes.
    std::vector<std::string> gain_map_reasons;
    half.gain_map =
        gain_map_for_half(metadata.gain_map, metadata.orientation, place, gain_map_reasons);
    if (!metadata.xmp.empty()) {
        const bool gain_map = has_gain_map(half.gain_map);
        const std::string edited =
            xmp_for_half(metadata.xmp, place, metadata.orientation, gain_map, reasons);
        // The PNG half keeps the packet bare where its source had it so;
        // the JPEG half's stands in its wrapper, as JPEG's readers expect,
        // where the wrapper leaves it room in its segment.
        const std::string wrapped = xmp_in_wrapper(edited);
        half.xmp = wrapped.size() <= most_jpeg_xmp_bytes ? wrapped : edited;
        if (half.xmp.empty())
            reasons.push_back(xmp_damaged);
        else if (half.xmp.size() > most_jpeg_xmp_bytes)
            reasons.push_back(xmp_too_large);
        // The same packet without the gain map says the same lines.
        std::vector<std::string> said_again;
        half.png_xmp =
            gain_map ? xmp_for_half(metadata.xmp, place, metadata.orientation, false, said_again)
                     : edited;
    }
    // The extended part belongs to the main packet that names it.
    if (!half.xmp.empty())
        half.extended_xmp = metadata.extended_xmp;
    // Resources that cannot be read would be misread in any half.
    std::string reason;
    const std::string iptc = iptc_resources(metadata.photoshop, reason);
    if (reason.empty())
        half.photoshop = metadata.photoshop;
    else
        reasons.push_back(reason);
    if (!iptc.empty())
        half.png_iptc_text = raw_profile_text(iptc);
    half.comments = metadata.comments;
    half.exif_leads = metadata.exif_leads;
    half.resolution = upright_resolution(metadata.resolution, metadata.orientation);
    reasons.insert(reasons.end(), gain_map_reasons.begin(), gain_map_reasons.end());
    return half;
}

halves_metadata metadata_for_halves(const picture_metadata &metadata, int picture_width,
                                    int picture_height, std::vector<std::string> &reasons)
{
    const std::vector<std::string> before = reasons;
    halves_metadata halves;
    halves.top = metadata_for_half(metadata, top_place(picture_width, picture_height), reasons);
    // Most reasons hold for both halves alike: each is said once.
    const std::vector<std::string> said = reasons;
    std::vector<std::string> bottom_reasons = before;
    halves.bottom =
        metadata_for_half(metadata, bottom_place(picture_width, picture_height), bottom_reasons);
    for (std::size_t i = before.size(); i < bottom_reasons.size(); ++i)
        if (std::find(said.begin() + std::ptrdiff_t(before.size()), said.end(),
                      bottom_reasons[i]) == said.end())
            reasons.push_back(bottom_reasons[i]);
    return halves;
}
