#include "codec/gain_map_codec.h"
#include "codec/jpeg_segments.h"
#include "meta/container_directory.h"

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
constexpr char index_missing[] = "MPF index missing, gain map not copied";
constexpr char another_listed[] = "MPF index lists another gain map, left out";

// How an index made for a gain map the directory found lists the pictures,
// as Ultra HDR writes it: big endian, a baseline primary, then a picture of
// no kind in particular.
constexpr mpf_listing directory_listing = {true, 0x00030000, 0};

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

// A gain map's JPEG, SOI to EOI, as it is taken with its segments.
found_gain_map gain_map_at(std::string_view picture, const std::vector<segment_place> &segments,
                           const mpf_listing &listing)
{
    found_gain_map found;
    found.jpeg = std::string(picture);
    found.listing = listing;
    found.segments = kept_segments(picture, segments);
    return found;
}

// The segments of picture's header when it is a gain map; none when it is
// none.
std::optional<std::vector<segment_place>> gain_map_segments(std::string_view picture)
{
    std::optional<std::vector<segment_place>> segments =
        header_segments(picture, most_listed_segments);
    if (segments && !names_gain_map(picture, *segments))
        segments.reset();
    return segments;
}

// Where in jpeg a listed picture starts.
struct listed_picture {
    std::size_t at;
    std::size_t size;
    std::uint32_t attribute;
};

// The gain maps among the pictures the index lists after the primary,
// whose offsets count from tiff_at in jpeg: enough of them to know which is
// kept and whether another was, the one at named among them where it is
// listed. Sets damaged when an entry points past the file or at no JPEG.
std::vector<listed_picture> listed_gain_maps(std::string_view jpeg, std::size_t tiff_at,
                                             const mp_index &index,
                                             const std::optional<std::size_t> &named, bool &damaged)
{
    std::vector<listed_picture> listed;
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
        listed.push_back({tiff_at + entry.offset, entry.size, entry.attribute});
        bool has_named = !named;
        for (const listed_picture &found : listed)
            has_named = has_named || found.at == *named;
        if (listed.size() > 1 && has_named)
            break;
    }
    return listed;
}

// Where the primary's XMP directory puts the gain map in jpeg, counted back
// from its end; none when it names none, or none lies there.
std::optional<listed_picture> directory_gain_map_of(std::string_view jpeg,
                                                    const std::vector<segment_place> &segments)
{
    for (const segment_place &segment : segments) {
        if (segment.marker != app1_marker)
            continue;
        const std::string xmp = xmp_from_app1(std::string(payload_of(jpeg, segment)));
        if (xmp.empty())
            continue;
        // Only the main XMP packet, the first, holds the directory.
        const std::optional<directory_gain_map> place = gain_map_in_directory(xmp);
        if (!place || place->from_end > jpeg.size() || place->length > place->from_end)
            return std::nullopt;
        const std::size_t at = jpeg.size() - static_cast<std::size_t>(place->from_end);
        const std::size_t size = static_cast<std::size_t>(place->length);
        // The primary's header lies before it, whole.
        if (at < segments.back().payload_at + segments.back().payload_size ||
            !gain_map_segments(jpeg.substr(at, size)))
            return std::nullopt;
        return listed_picture{at, size, 0};
    }
    return std::nullopt;
}

// The first MPF index among the primary's segments, and where its offsets
// count from; none when there is none.
const segment_place *index_segment(std::string_view jpeg,
                                   const std::vector<segment_place> &segments)
{
    for (const segment_place &segment : segments)
        if (segment.marker == app2_marker && is_mpf_payload(payload_of(jpeg, segment)))
            return &segment;
    return nullptr;
}

} // namespace

std::optional<found_gain_map> find_gain_map(std::string_view jpeg,
                                            std::vector<std::string> &reasons)
{
    const std::optional<std::vector<segment_place>> segments = header_segments(jpeg, jpeg.size());
    if (!segments)
        return std::nullopt;
    // A reader finds the gain map through the MPF index, or where the index
    // is missing, damaged or lists none, where the XMP directory says.
    const std::optional<listed_picture> named = directory_gain_map_of(jpeg, *segments);
    const segment_place *segment = index_segment(jpeg, *segments);
    std::optional<mp_index> index;
    if (segment)
        index = read_mp_index(payload_of(jpeg, *segment));
    bool damaged = segment && !index;
    std::vector<listed_picture> listed;
    if (index)
        listed =
            listed_gain_maps(jpeg, segment->payload_at + mpf_offsets_base, *index,
                             named ? std::optional<std::size_t>(named->at) : std::nullopt, damaged);
    std::optional<found_gain_map> found;
    if (!listed.empty()) {
        // Of two, the one the directory names is kept, else the first.
        listed_picture kept = listed.front();
        for (const listed_picture &picture : listed)
            if (named && picture.at == named->at)
                kept = picture;
        if (listed.size() > 1)
            reasons.push_back(another_listed);
        const std::string_view picture = jpeg.substr(kept.at, kept.size);
        found = gain_map_at(picture, *gain_map_segments(picture),
                            {index->big_endian, index->entries[0].attribute, kept.attribute});
    } else if (named) {
        const std::string_view picture = jpeg.substr(named->at, named->size);
        found = gain_map_at(picture, *gain_map_segments(picture), directory_listing);
    }
    if (found) {
        found->primary_iso = primary_iso(jpeg, *segments);
        return found;
    }
    // A primary that names a gain map the index does not give has lost it.
    const bool names = names_gain_map(jpeg, *segments);
    if (damaged)
        reasons.push_back(names ? index_damaged_gain_map : index_damaged);
    else if (names)
        reasons.push_back(segment ? not_listed : index_missing);
    return std::nullopt;
}
