#include "codec/gain_map_codec.h"
#include "codec/jpeg_segments.h"

namespace {

constexpr char iso_name[] = "urn:iso:std:iso:ts:21496:-1"; // and its zero
constexpr std::size_t iso_name_size = sizeof iso_name;
constexpr char jfif_name[] = "JFIF"; // and its zero
constexpr std::size_t jfif_name_size = sizeof jfif_name;
constexpr char adobe_name[] = "Adobe";
constexpr std::size_t adobe_name_size = sizeof adobe_name - 1;

constexpr int soi_marker = 0xD8;
constexpr int eoi_marker = 0xD9;
constexpr int sos_marker = 0xDA;
constexpr int tem_marker = 0x01;
constexpr int first_rst_marker = 0xD0;
constexpr int last_rst_marker = 0xD7;
constexpr int jfif_marker = JPEG_APP0;
constexpr int app1_marker = JPEG_APP0 + 1;
constexpr int app2_marker = JPEG_APP0 + 2;
constexpr int adobe_marker = JPEG_APP0 + 14;
constexpr int last_app_marker = JPEG_APP0 + 15;

// A picture the index lists has a handful of segments before its scan; one
// with more is read no further, so a hostile index of thousands of
// entries costs little.
constexpr std::size_t most_listed_segments = 1024;

constexpr char index_damaged[] = "MPF index damaged, not copied";
constexpr char index_damaged_gain_map[] = "MPF index damaged, gain map not copied";
constexpr char not_listed[] = "gain map not found in the MPF index, not copied";

// A segment of a JPEG's header, where it stands in the JPEG.
struct segment_place {
    int marker;
    std::size_t payload_at;
    std::size_t payload_size;
};

unsigned byte_at(std::string_view bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]);
}

bool starts_with(std::string_view payload, const char *name, std::size_t size)
{
    return payload.size() >= size && payload.compare(0, size, std::string_view(name, size)) == 0;
}

// The segments of a JPEG's header, from its SOI to its first scan; none
// when it is no JPEG, is cut short before a scan or has more than most.
std::optional<std::vector<segment_place>> header_segments(std::string_view jpeg, std::size_t most)
{
    if (jpeg.size() < 2 || byte_at(jpeg, 0) != 0xFF || byte_at(jpeg, 1) != soi_marker)
        return std::nullopt;
    std::vector<segment_place> segments;
    std::size_t at = 2;
    for (;;) {
        if (at >= jpeg.size() || byte_at(jpeg, at) != 0xFF)
            return std::nullopt;
        // A marker may be preceded by any number of fill bytes.
        while (at < jpeg.size() && byte_at(jpeg, at) == 0xFF)
            ++at;
        if (at >= jpeg.size())
            return std::nullopt;
        const int marker = static_cast<int>(byte_at(jpeg, at++));
        if (marker == sos_marker)
            return segments;
        if (marker == 0 || marker == eoi_marker || marker == soi_marker)
            return std::nullopt;
        if (marker == tem_marker || (marker >= first_rst_marker && marker <= last_rst_marker))
            continue;
        if (jpeg.size() - at < 2)
            return std::nullopt;
        const std::size_t length = byte_at(jpeg, at) << 8 | byte_at(jpeg, at + 1);
        if (length < 2 || length > jpeg.size() - at || segments.size() == most)
            return std::nullopt;
        segments.push_back({marker, at + 2, length - 2});
        at += length;
    }
}

std::string_view payload_of(std::string_view jpeg, const segment_place &segment)
{
    return jpeg.substr(segment.payload_at, segment.payload_size);
}

bool is_iso_segment(int marker, std::string_view payload)
{
    return marker == app2_marker && starts_with(payload, iso_name, iso_name_size);
}

// Whether a JPEG header's segments name it a gain map, or (a primary's)
// name a gain map after it.
bool names_gain_map(std::string_view jpeg, const std::vector<segment_place> &segments)
{
    for (const segment_place &segment : segments) {
        const std::string_view payload = payload_of(jpeg, segment);
        if (is_iso_segment(segment.marker, payload))
            return true;
        if (segment.marker != app1_marker)
            continue;
        const std::string xmp = xmp_from_app1(std::string(payload));
        if (declares_hdrgm(xmp) || is_apple_gain_map(xmp))
            return true;
    }
    return false;
}

// The APP and COM segments that go with a gain map, EXIF and XMP taken out
// of their segments' framing for its halves' edits.
std::vector<gain_map_segment> kept_segments(std::string_view jpeg,
                                            const std::vector<segment_place> &segments)
{
    std::vector<gain_map_segment> kept;
    for (const segment_place &segment : segments) {
        const int marker = segment.marker;
        if ((marker < jfif_marker || marker > last_app_marker) && marker != comment_marker)
            continue;
        std::string payload(payload_of(jpeg, segment));
        if ((marker == app2_marker && is_mpf_payload(payload)) ||
            (marker == adobe_marker && starts_with(payload, adobe_name, adobe_name_size)))
            continue;
        segment_content content = segment_content::other;
        if (marker == jfif_marker && starts_with(payload, jfif_name, jfif_name_size))
            content = segment_content::jfif;
        if (marker == app1_marker) {
            if (std::string exif = exif_from_app1(payload); !exif.empty()) {
                content = segment_content::exif;
                payload = std::move(exif);
            } else if (std::string xmp = xmp_from_app1(payload); !xmp.empty()) {
                content = segment_content::xmp;
                payload = std::move(xmp);
            }
        }
        kept.push_back({marker, content, std::move(payload)});
    }
    return kept;
}

std::string primary_iso(std::string_view jpeg, const std::vector<segment_place> &segments)
{
    for (const segment_place &segment : segments)
        if (is_iso_segment(segment.marker, payload_of(jpeg, segment)))
            return std::string(payload_of(jpeg, segment));
    return std::string();
}

// The gain map among the pictures the index lists after the primary, whose
// offsets count from tiff_at in jpeg; the first one found counts. Sets
// damaged when an entry points past the file or at no JPEG.
std::optional<found_gain_map> listed_gain_map(std::string_view jpeg, std::size_t tiff_at,
                                              const mp_index &index, bool &damaged)
{
    for (std::size_t i = 1; i < index.entries.size(); ++i) {
        const mp_entry &entry = index.entries[i];
        // An entry of no picture at all, or of a preview.
        if ((entry.size == 0 && entry.offset == 0) || is_preview(entry.attribute))
            continue;
        if (entry.offset > jpeg.size() - tiff_at ||
            entry.size > jpeg.size() - tiff_at - entry.offset) {
            damaged = true;
            continue;
        }
        const std::string_view picture = jpeg.substr(tiff_at + entry.offset, entry.size);
        const std::optional<std::vector<segment_place>> segments =
            header_segments(picture, most_listed_segments);
        if (!segments) {
            damaged = true;
            continue;
        }
        if (!names_gain_map(picture, *segments))
            continue;
        found_gain_map found;
        found.jpeg = std::string(picture);
        found.listing = {index.big_endian, index.entries[0].attribute, entry.attribute};
        found.segments = kept_segments(picture, *segments);
        return found;
    }
    return std::nullopt;
}

} // namespace

std::optional<found_gain_map> find_gain_map(std::string_view jpeg,
                                            std::vector<std::string> &reasons)
{
    const std::optional<std::vector<segment_place>> segments = header_segments(jpeg, jpeg.size());
    if (!segments)
        return std::nullopt;
    for (const segment_place &segment : *segments) {
        const std::string_view payload = payload_of(jpeg, segment);
        if (segment.marker != app2_marker || !is_mpf_payload(payload))
            continue;
        // Only the first index counts.
        const std::optional<mp_index> index = read_mp_index(payload);
        bool damaged = !index;
        std::optional<found_gain_map> found;
        if (index)
            found = listed_gain_map(jpeg, segment.payload_at + mpf_offsets_base, *index, damaged);
        if (found) {
            found->primary_iso = primary_iso(jpeg, *segments);
            return found;
        }
        // A primary that names a gain map the index does not give has lost it.
        const bool named = names_gain_map(jpeg, *segments);
        if (damaged)
            reasons.push_back(named ? index_damaged_gain_map : index_damaged);
        else if (named)
            reasons.push_back(not_listed);
        return std::nullopt;
    }
    return std::nullopt;
}
