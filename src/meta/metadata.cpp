#include "meta/metadata.h"

#include "meta/exif_edit.h"
#include "meta/iptc.h"
#include "meta/xmp.h"
#include "picture/half_place.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr char icc_marker_name[] = "ICC_PROFILE"; // and its terminating zero
constexpr std::size_t icc_marker_header = sizeof icc_marker_name + 2;
constexpr std::size_t icc_most_segments = 255;
// The header and the tag count after it.
constexpr std::size_t icc_header_bytes = 132;
constexpr std::size_t icc_tag_bytes = 12;
constexpr std::uint32_t icc_most_intent = 0xFFFE;

constexpr char exif_marker_name[] = "Exif\0"; // and its terminating zero
constexpr std::size_t exif_marker_header = sizeof exif_marker_name;
constexpr char xmp_marker_name[] = "http://ns.adobe.com/xap/1.0/"; // and its zero
constexpr std::size_t xmp_marker_header = sizeof xmp_marker_name;
constexpr char extended_xmp_marker_name[] = "http://ns.adobe.com/xmp/extension/";
constexpr std::size_t extended_xmp_marker_header = sizeof extended_xmp_marker_name;
constexpr char photoshop_marker_name[] = "Photoshop 3.0";
constexpr std::size_t photoshop_marker_header = sizeof photoshop_marker_name;
// A JPEG segment holds 65535 bytes, two of them its length.
constexpr std::size_t most_app1_payload = 65533;

constexpr char icc_incomplete[] = "colour profile incomplete, not copied";
constexpr char icc_damaged[] = "colour profile damaged, not copied";
constexpr char icc_too_large[] = "colour profile too large, not copied";
constexpr char icc_for_cmyk[] = "colour profile for CMYK pictures, not copied";
constexpr char icc_for_grey[] = "colour profile for grey pictures, not copied";
constexpr char icc_not_rgb[] = "colour profile not for RGB pictures, not copied";
constexpr char icc_not_for_pictures[] = "colour profile not for a picture, not copied";
constexpr char exif_damaged[] = "EXIF damaged, not copied";
constexpr char xmp_damaged[] = "XMP damaged, not copied";
constexpr char xmp_too_large[] = "XMP too large for a JPEG segment, kept in the PNG halves only";
constexpr char exif_too_large[] = "EXIF too large for a JPEG segment, kept in the PNG halves only";

constexpr std::uint16_t orientation_tag = 0x0112;
constexpr std::uint16_t x_resolution_tag = 0x011A;
constexpr std::uint16_t y_resolution_tag = 0x011B;
constexpr std::uint16_t resolution_unit_tag = 0x0128;
constexpr std::uint16_t image_width_tag = 0x0100;
constexpr std::uint16_t image_length_tag = 0x0101;
constexpr std::uint16_t pixel_x_dimension_tag = 0xA002;
constexpr std::uint16_t pixel_y_dimension_tag = 0xA003;
constexpr std::uint16_t subject_area_tag = 0x9214;
constexpr std::uint16_t subject_location_tag = 0xA214;

constexpr double metres_per_inch = 0.0254;

bool turns_a_quarter(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

bool starts_with(const std::string &text, const char *prefix, std::size_t length)
{
    return text.size() >= length && text.compare(0, length, prefix, length) == 0;
}

std::uint32_t big_endian_32(const std::string &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A ratio brought into 1..most, keeping its proportion as well as integers
// can.
// Rounded in 64 bits, as a long has 32 on Windows, and brought into
// 1..most.
long long rounded_in_range(double value, long long most)
{
    return std::clamp(std::llround(std::min(value, double(most))), 1LL, most);
}

// A ratio brought into 1..most, keeping its proportion as well as integers
// can.
std::pair<long long, long long> scaled_ratio(double x, double y, long long most)
{
    const double scale = std::max({x, y, double(most)}) / double(most);
    return {rounded_in_range(x / scale, most), rounded_in_range(y / scale, most)};
}

// What libpng asks of a profile before it writes one: a header whose
// length, tag table, rendering intent and connection space make sense, and
// tags inside the profile. Whatever it would refuse is refused for all the
// halves alike.
bool icc_profile_sound(const std::string &profile)
{
    if (profile.size() < icc_header_bytes || big_endian_32(profile, 0) != profile.size() ||
        profile.compare(36, 4, "acsp") != 0)
        return false;
    if (static_cast<unsigned char>(profile[8]) > 3 && profile.size() % 4 != 0)
        return false;
    if (big_endian_32(profile, 64) > icc_most_intent)
        return false;
    const std::string connection_space = profile.substr(20, 4);
    if (connection_space != "XYZ " && connection_space != "Lab ")
        return false;
    const std::uint64_t tags = big_endian_32(profile, 128);
    if (tags > (profile.size() - icc_header_bytes) / icc_tag_bytes)
        return false;
    for (std::size_t i = 0; i < tags; ++i) {
        const std::size_t at = icc_header_bytes + icc_tag_bytes * i;
        const std::uint64_t start = big_endian_32(profile, at + 4);
        const std::uint64_t length = big_endian_32(profile, at + 8);
        if (start > profile.size() || length > profile.size() - start)
            return false;
    }
    return true;
}

// Sets value in every entry of the tag in the IFD (a block may repeat a
// tag), each in its own type; an entry that cannot hold it is left out.
// Returns whether one was left out.
bool set_everywhere(std::string &exif, tiff_ifd_kind ifd, std::uint16_t tag, int value)
{
    bool left_out = false;
    for (std::size_t index = 0;;) {
        const std::optional<tiff_layout> layout = walk_tiff(exif);
        if (!layout)
            return left_out;
        std::vector<const tiff_entry *> entries;
        for (const tiff_entry &entry : layout->entries)
            if (entry.ifd == ifd && entry.tag == tag)
                entries.push_back(&entry);
        if (index >= entries.size())
            return left_out;
        if (set_integer_value(exif, *layout, *entries[index], value)) {
            ++index;
        } else {
            // The next one moves up into this one's place.
            remove_entry(exif, *layout, *entries[index]);
            left_out = true;
        }
    }
}

// A pixel dimension, where the block gives it, becomes the half's.
void set_dimension(std::string &exif, tiff_ifd_kind ifd, std::uint16_t tag, const char *name,
                   int value, std::vector<std::string> &reasons)
{
    if (set_everywhere(exif, ifd, tag, value))
        reasons.push_back(std::string("EXIF ") + name + " does not fit the half's " +
                          std::to_string(value) + ", left out");
}

// Orientation 1; an entry that holds no number is left out, as a reader
// could take its text for a turn.
void set_upright(std::string &exif)
{
    set_everywhere(exif, tiff_ifd_kind::ifd0, orientation_tag, 1);
}

void swap_resolutions(std::string &exif)
{
    const std::optional<tiff_layout> layout = walk_tiff(exif);
    if (!layout)
        return;
    const tiff_entry *across = find_entry(*layout, tiff_ifd_kind::ifd0, x_resolution_tag);
    const tiff_entry *down = find_entry(*layout, tiff_ifd_kind::ifd0, y_resolution_tag);
    if (across && down && across->type == down->type && across->count == down->count)
        swap_values(exif, *across, *down);
}

// What becomes of a subject's coordinates in a half: its values there, or
// none, with the reason it is left out ("" for one that is in the other
// half, where it belongs).
struct subject_move {
    std::optional<std::vector<std::int64_t>> values;
    std::string reason;
};

// A point, a circle (and its diameter) or a rectangle (and its width and
// height), centred on a stored pixel, in the half's coordinates.
subject_move subject_for_half(const std::string &exif, const tiff_layout &layout,
                              const tiff_entry &entry, std::uint32_t most_values,
                              const std::string &name, int orientation, const half_place &place)
{
    const std::string damaged = "EXIF " + name + " damaged, left out";
    if (entry.count < 2 || entry.count > most_values)
        return {std::nullopt, damaged};
    std::vector<std::int64_t> values;
    for (std::uint32_t i = 0; i < entry.count; ++i) {
        const std::optional<std::int64_t> value = integer_value(exif, layout, entry, i);
        if (!value)
            return {std::nullopt, damaged};
        values.push_back(*value);
    }
    const pixel_point shown = shown_point({values[0], values[1]}, orientation, place);
    if (!in_half(shown, place)) {
        if (in_either_half(shown, place))
            return {};
        return {std::nullopt, "EXIF " + name + " in neither half, left out"};
    }
    values[0] = shown.x;
    values[1] = shown.y - place.first_row;
    if (values.size() == 4 && turns_a_quarter(orientation))
        std::swap(values[2], values[3]);
    return {values, ""};
}

// Moves every entry of the subject's tag in the Exif IFD into the half, each
// in its own type; one that falls outside the half, or cannot hold its
// values there, is left out.
void move_subject(std::string &exif, std::uint16_t tag, std::uint32_t most_values,
                  const std::string &name, int orientation, const half_place &place,
                  std::vector<std::string> &reasons)
{
    for (std::size_t index = 0;;) {
        const std::optional<tiff_layout> layout = walk_tiff(exif);
        if (!layout)
            return;
        std::vector<const tiff_entry *> entries;
        for (const tiff_entry &entry : layout->entries)
            if (entry.ifd == tiff_ifd_kind::exif && entry.tag == tag)
                entries.push_back(&entry);
        if (index >= entries.size())
            return;
        const tiff_entry &entry = *entries[index];
        subject_move move =
            subject_for_half(exif, *layout, entry, most_values, name, orientation, place);
        for (std::uint32_t i = 0; move.values && i < move.values->size(); ++i)
            if (!set_integer_value(exif, *layout, entry, (*move.values)[i], i))
                move = {std::nullopt, "EXIF " + name + " does not fit the half's " +
                                          std::to_string((*move.values)[i]) + ", left out"};
        if (move.values) {
            ++index;
            continue;
        }
        // The next one moves up into this one's place.
        remove_entry(exif, *layout, entry);
        if (!move.reason.empty())
            reasons.push_back(move.reason);
    }
}

} // namespace

bool carries_resolution(const picture_resolution &resolution)
{
    return resolution.unit != resolution_unit::none || resolution.x != resolution.y;
}

picture_resolution upright_resolution(const picture_resolution &resolution, int orientation)
{
    if (!turns_a_quarter(orientation))
        return resolution;
    return {resolution.unit, resolution.y, resolution.x};
}

picture_resolution choose_resolution(const picture_resolution &jfif,
                                     const std::optional<picture_resolution> &exif)
{
    if (jfif.unit == resolution_unit::none && exif && exif->unit != resolution_unit::none)
        return *exif;
    return jfif;
}

picture_resolution resolution_from_jfif(const jfif_density &density)
{
    if (density.x < 1 || density.y < 1)
        return {};
    switch (density.unit) {
    case 1:
        return {resolution_unit::inch, double(density.x), double(density.y)};
    case 2:
        return {resolution_unit::centimetre, double(density.x), double(density.y)};
    default:
        return {resolution_unit::none, double(density.x), double(density.y)};
    }
}

jfif_density jfif_density_for(const picture_resolution &resolution)
{
    if (!carries_resolution(resolution) || !(resolution.x > 0) || !(resolution.y > 0))
        return {};
    const long long most = 65535;
    const auto [x, y] = scaled_ratio(resolution.x, resolution.y, most);
    if (resolution.unit == resolution_unit::none)
        return {0, int(x), int(y)};
    // A density is a number of pixels, so a unit keeps its values unscaled.
    return {resolution.unit == resolution_unit::inch ? 1 : 2,
            int(rounded_in_range(resolution.x, most)), int(rounded_in_range(resolution.y, most))};
}

picture_resolution resolution_from_png(const png_physical &physical)
{
    if (physical.x < 1 || physical.y < 1)
        return {};
    if (physical.unit == 1)
        return {resolution_unit::inch, physical.x * metres_per_inch, physical.y * metres_per_inch};
    return {resolution_unit::none, double(physical.x), double(physical.y)};
}

png_physical png_physical_for(const picture_resolution &resolution)
{
    if (!carries_resolution(resolution) || !(resolution.x > 0) || !(resolution.y > 0))
        return {};
    const long long most = 2147483647; // PNG's largest four-byte value
    if (resolution.unit == resolution_unit::none) {
        const auto [x, y] = scaled_ratio(resolution.x, resolution.y, most);
        return {0, std::uint32_t(x), std::uint32_t(y)};
    }
    const double per_metre = resolution.unit == resolution_unit::inch ? 1 / metres_per_inch : 100.0;
    return {1, std::uint32_t(rounded_in_range(resolution.x * per_metre, most)),
            std::uint32_t(rounded_in_range(resolution.y * per_metre, most))};
}

std::string assemble_icc_profile(const std::vector<std::string> &app2_payloads, std::string &reason)
{
    reason.clear();
    std::vector<const std::string *> parts;
    std::size_t count = 0;
    for (const std::string &payload : app2_payloads) {
        if (!starts_with(payload, icc_marker_name, sizeof icc_marker_name))
            continue;
        if (payload.size() < icc_marker_header) {
            reason = icc_damaged;
            return std::string();
        }
        const std::size_t number = static_cast<unsigned char>(payload[sizeof icc_marker_name]);
        const std::size_t total = static_cast<unsigned char>(payload[sizeof icc_marker_name + 1]);
        if (parts.empty()) {
            count = total;
            parts.assign(count, nullptr);
        }
        if (total != count || number < 1 || number > count || parts[number - 1]) {
            reason = icc_damaged;
            return std::string();
        }
        parts[number - 1] = &payload;
    }
    if (std::find(parts.begin(), parts.end(), nullptr) != parts.end()) {
        reason = icc_incomplete;
        return std::string();
    }
    std::string profile;
    for (const std::string *part : parts)
        profile.append(*part, icc_marker_header, std::string::npos);
    return profile;
}

std::vector<std::string> icc_profile_segments(const std::string &profile)
{
    const std::size_t count = (profile.size() + icc_bytes_per_segment - 1) / icc_bytes_per_segment;
    if (count == 0 || count > icc_most_segments)
        return {};
    std::vector<std::string> segments;
    for (std::size_t i = 0; i < count; ++i) {
        std::string segment(icc_marker_name, sizeof icc_marker_name);
        segment += static_cast<char>(i + 1);
        segment += static_cast<char>(count);
        segment.append(profile, i * icc_bytes_per_segment, icc_bytes_per_segment);
        segments.push_back(std::move(segment));
    }
    return segments;
}

std::string icc_profile_refusal(const std::string &profile)
{
    // A JPEG carries at most 255 segments of a profile, and the halves all
    // carry the same one.
    if (profile.size() > icc_most_segments * icc_bytes_per_segment)
        return icc_too_large;
    if (!icc_profile_sound(profile))
        return icc_damaged;
    const std::string device_class = profile.substr(12, 4);
    if (device_class != "scnr" && device_class != "mntr" && device_class != "prtr" &&
        device_class != "spac")
        return icc_not_for_pictures;
    const std::string colour_space = profile.substr(16, 4);
    if (colour_space == "RGB ")
        return std::string();
    if (colour_space == "CMYK")
        return icc_for_cmyk;
    if (colour_space == "GRAY")
        return icc_for_grey;
    return icc_not_rgb;
}

std::string exif_from_app1(const std::string &payload)
{
    if (!starts_with(payload, exif_marker_name, exif_marker_header))
        return std::string();
    return payload.substr(exif_marker_header);
}

std::string app1_for_exif(const std::string &exif)
{
    return std::string(exif_marker_name, exif_marker_header) + exif;
}

std::string xmp_from_app1(const std::string &payload)
{
    if (!starts_with(payload, xmp_marker_name, xmp_marker_header))
        return std::string();
    return payload.substr(xmp_marker_header);
}

std::string app1_for_xmp(const std::string &packet)
{
    return std::string(xmp_marker_name, xmp_marker_header) + packet;
}

bool is_extended_xmp(const std::string &payload)
{
    return starts_with(payload, extended_xmp_marker_name, extended_xmp_marker_header);
}

bool fits_jpeg_segment(const std::string &payload)
{
    return payload.size() <= most_app1_payload;
}

bool exif_fits_jpeg(const std::string &exif)
{
    return exif.size() <= most_app1_payload - exif_marker_header;
}

int exif_orientation(const std::string &exif)
{
    const std::optional<tiff_layout> layout = walk_tiff(exif);
    if (!layout)
        return 1;
    const tiff_entry *entry = find_entry(*layout, tiff_ifd_kind::ifd0, orientation_tag);
    const std::optional<std::int64_t> value =
        entry ? integer_value(exif, *layout, *entry) : std::nullopt;
    return value && *value >= 1 && *value <= 8 ? int(*value) : 1;
}

std::optional<picture_resolution> exif_resolution(const std::string &exif)
{
    const std::optional<tiff_layout> layout = walk_tiff(exif);
    if (!layout)
        return std::nullopt;
    const tiff_entry *across = find_entry(*layout, tiff_ifd_kind::ifd0, x_resolution_tag);
    const tiff_entry *down = find_entry(*layout, tiff_ifd_kind::ifd0, y_resolution_tag);
    if (!across || !down)
        return std::nullopt;
    const std::optional<double> x = rational_value(exif, *layout, *across);
    const std::optional<double> y = rational_value(exif, *layout, *down);
    if (!x || !y || !(*x > 0) || !(*y > 0))
        return std::nullopt;
    // EXIF takes inches when the unit is not given.
    resolution_unit unit = resolution_unit::inch;
    const tiff_entry *unit_entry = find_entry(*layout, tiff_ifd_kind::ifd0, resolution_unit_tag);
    const std::optional<std::int64_t> unit_value =
        unit_entry ? integer_value(exif, *layout, *unit_entry) : std::nullopt;
    if (unit_value == 1)
        unit = resolution_unit::none;
    else if (unit_value == 3)
        unit = resolution_unit::centimetre;
    return picture_resolution{unit, *x, *y};
}

namespace {

// The edits a half's EXIF takes, in place; none when the block cannot be
// walked, before or after them.
std::optional<std::string> edited_for_half(const std::string &exif, int orientation, int width,
                                           int height, std::vector<std::string> &reasons)
{
    const std::optional<tiff_layout> layout = walk_tiff(exif);
    if (!layout)
        return std::nullopt;
    std::string half = exif;
    drop_thumbnail(half, *layout);
    set_upright(half);
    if (turns_a_quarter(orientation))
        swap_resolutions(half);
    set_dimension(half, tiff_ifd_kind::exif, pixel_x_dimension_tag, "PixelXDimension", width,
                  reasons);
    set_dimension(half, tiff_ifd_kind::exif, pixel_y_dimension_tag, "PixelYDimension", height,
                  reasons);
    set_dimension(half, tiff_ifd_kind::ifd0, image_width_tag, "ImageWidth", width, reasons);
    set_dimension(half, tiff_ifd_kind::ifd0, image_length_tag, "ImageLength", height, reasons);
    // A value that overlaps the structure (as only a hostile block has) can
    // break it when it is written; such a block is damaged after all.
    if (!walk_tiff(half))
        return std::nullopt;
    return half;
}

} // namespace

std::string exif_for_half(const std::string &exif, int orientation, int width, int height,
                          std::vector<std::string> &reasons)
{
    const std::optional<std::string> half =
        edited_for_half(exif, orientation, width, height, reasons);
    // The edits of a sound block change nothing when made again; where they
    // do, the block's values overlap its own structure, as only a hostile
    // block's can, and it is damaged after all.
    std::vector<std::string> again_reasons;
    if (!half || edited_for_half(*half, 1, width, height, again_reasons) != half) {
        reasons.push_back(exif_damaged);
        return std::string();
    }
    // A block with nothing left in IFD0 is not worth a segment.
    if (walk_tiff(*half)->ifds.front().count == 0)
        return std::string();
    if (!exif_fits_jpeg(*half))
        reasons.push_back(exif_too_large);
    return *half;
}

std::string exif_subject_for_half(std::string exif, int orientation, const half_place &place,
                                  std::vector<std::string> &reasons)
{
    move_subject(exif, subject_area_tag, 4, "SubjectArea", orientation, place, reasons);
    move_subject(exif, subject_location_tag, 2, "SubjectLocation", orientation, place, reasons);
    return exif;
}

namespace {

// A profile that does not fit the halves is left out with its reason.
std::string kept_profile(std::string profile, std::vector<std::string> &reasons)
{
    if (profile.empty())
        return profile;
    const std::string refusal = icc_profile_refusal(profile);
    if (refusal.empty())
        return profile;
    reasons.push_back(refusal);
    return std::string();
}

// The orientation and the resolution come from the EXIF block, unless the
// format's own header gives a resolution with a unit.
void take_from_exif(picture_metadata &metadata, const picture_resolution &own)
{
    metadata.orientation = exif_orientation(metadata.exif);
    metadata.resolution = choose_resolution(
        own, metadata.exif.empty() ? std::nullopt : exif_resolution(metadata.exif));
}

} // namespace

picture_metadata jpeg_metadata(const std::vector<std::string> &app1_payloads,
                               const std::vector<std::string> &app2_payloads,
                               const std::vector<std::string> &app13_payloads,
                               const std::optional<jfif_density> &jfif,
                               std::vector<std::string> &reasons)
{
    picture_metadata metadata;
    std::string reason;
    std::string profile = assemble_icc_profile(app2_payloads, reason);
    if (!reason.empty())
        reasons.push_back(reason);
    metadata.icc_profile = kept_profile(std::move(profile), reasons);
    for (const std::string &payload : app1_payloads) {
        if (metadata.exif.empty())
            metadata.exif = exif_from_app1(payload);
        if (metadata.xmp.empty())
            metadata.xmp = xmp_from_app1(payload);
        if (is_extended_xmp(payload))
            metadata.extended_xmp.push_back(payload);
    }
    for (const std::string &payload : app13_payloads)
        if (starts_with(payload, photoshop_marker_name, photoshop_marker_header))
            metadata.photoshop.push_back(payload);
    take_from_exif(metadata, jfif ? resolution_from_jfif(*jfif) : picture_resolution());
    return metadata;
}

picture_metadata png_metadata(const std::string &icc_profile, const std::string &exif,
                              const std::string &xmp, const std::string &iptc_text,
                              const std::optional<png_physical> &physical,
                              std::vector<std::string> &reasons)
{
    picture_metadata metadata;
    metadata.icc_profile = kept_profile(icc_profile, reasons);
    metadata.exif = exif;
    metadata.xmp = xmp;
    const std::string resources = iptc_text.empty() ? std::string() : raw_profile_data(iptc_text);
    if (!resources.empty() && fits_jpeg_segment(app13_for_resources(resources)))
        metadata.photoshop.push_back(app13_for_resources(resources));
    take_from_exif(metadata, physical ? resolution_from_png(*physical) : picture_resolution());
    return metadata;
}

picture_metadata metadata_for_half(const picture_metadata &metadata, const half_place &place,
                                   std::vector<std::string> &reasons)
{
    const int width = place.picture_width, height = place.rows;
    picture_metadata half;
    half.icc_profile = metadata.icc_profile;
    half.colour_chunks = metadata.colour_chunks;
    if (!metadata.exif.empty())
        half.exif = exif_for_half(metadata.exif, metadata.orientation, width, height, reasons);
    if (!half.exif.empty())
        half.exif = exif_subject_for_half(half.exif, metadata.orientation, place, reasons);
    if (!metadata.xmp.empty()) {
        half.xmp = xmp_for_half(metadata.xmp, place, reasons);
        if (half.xmp.empty())
            reasons.push_back(xmp_damaged);
        else if (!fits_jpeg_segment(app1_for_xmp(half.xmp)))
            reasons.push_back(xmp_too_large);
    }
    // The extended part belongs to the main packet that names it.
    if (!half.xmp.empty())
        half.extended_xmp = metadata.extended_xmp;
    half.photoshop = metadata.photoshop;
    const std::string iptc = iptc_resources(metadata.photoshop);
    if (!iptc.empty())
        half.png_iptc_text = raw_profile_text(iptc);
    half.resolution = upright_resolution(metadata.resolution, metadata.orientation);
    half.gain_map = gain_map_for_half(metadata.gain_map, metadata.orientation, place, reasons);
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
