#include "meta/mpf.h"

#include <expat.h>

#include <memory>
#include <type_traits>

namespace {

constexpr char mpf_name[] = "MPF"; // and its terminating zero
constexpr std::size_t mpf_name_size = sizeof mpf_name;
constexpr char xmp_name[] = "http://ns.adobe.com/xap/1.0/"; // and its zero
constexpr std::size_t xmp_name_size = sizeof xmp_name;
constexpr char iso_name[] = "urn:iso:std:iso:ts:21496:-1"; // and its zero
constexpr std::size_t iso_name_size = sizeof iso_name;
constexpr char hdrgm_namespace[] = "http://ns.adobe.com/hdr-gain-map/1.0/";

constexpr int soi_marker = 0xD8;
constexpr int eoi_marker = 0xD9;
constexpr int sos_marker = 0xDA;
constexpr int tem_marker = 0x01;
constexpr int first_rst_marker = 0xD0;
constexpr int last_rst_marker = 0xD7;
constexpr int app1_marker = 0xE1;
constexpr int app2_marker = 0xE2;
constexpr int first_app_marker = 0xE0;
constexpr int last_app_marker = 0xEF;
constexpr int com_marker = 0xFE;

constexpr std::uint16_t version_tag = 0xB000;
constexpr std::uint16_t number_of_images_tag = 0xB001;
constexpr std::uint16_t mp_entry_tag = 0xB002;
constexpr std::uint16_t long_type = 4;
constexpr std::uint16_t undefined_type = 7;
constexpr std::size_t ifd_entry_bytes = 12;
constexpr std::size_t mp_entry_bytes = 16;
constexpr std::size_t half_entries = 2;
constexpr char mpf_version[] = "0100";
// An MP entry's attribute: whether it has dependent pictures, or is one.
// The halves list none of the pictures those flags name.
constexpr std::uint32_t dependent_flags = 0xC0000000;
// An MP entry's kind, of which the large thumbnails (VGA or full HD) are
// previews of the whole picture, never its gain map.
constexpr std::uint32_t kind_class_mask = 0x00FF0000;
constexpr std::uint32_t thumbnail_class = 0x00010000;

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

struct namespace_search {
    XML_Parser parser;
    bool found;
};

void note_namespace(void *data, const XML_Char *, const XML_Char *uri)
{
    auto &search = *static_cast<namespace_search *>(data);
    if (uri && std::string_view(uri) == hdrgm_namespace) {
        search.found = true;
        XML_StopParser(search.parser, XML_FALSE);
    }
}

struct parser_deleter {
    void operator()(XML_Parser parser) const
    {
        XML_ParserFree(parser);
    }
};

using parser_ptr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, parser_deleter>;

// Whether an XMP packet declares the hdrgm namespace, in whatever encoding
// the XML parser reads; it is read only up to that declaration.
bool declares_hdrgm(std::string_view packet)
{
    const parser_ptr parser(XML_ParserCreateNS(nullptr, '|'));
    if (!parser)
        return false;
    namespace_search search{parser.get(), false};
    XML_SetUserData(parser.get(), &search);
    XML_SetStartNamespaceDeclHandler(parser.get(), note_namespace);
    XML_Parse(parser.get(), packet.data(), static_cast<int>(packet.size()), XML_TRUE);
    return search.found;
}

// Whether a JPEG header's segments name it a gain map, or (a primary's)
// name a gain map after it.
bool names_gain_map(std::string_view jpeg, const std::vector<segment_place> &segments)
{
    for (const segment_place &segment : segments) {
        const std::string_view payload = payload_of(jpeg, segment);
        if (segment.marker == app2_marker && starts_with(payload, iso_name, iso_name_size))
            return true;
        if (segment.marker == app1_marker && starts_with(payload, xmp_name, xmp_name_size) &&
            declares_hdrgm(payload.substr(xmp_name_size)))
            return true;
    }
    return false;
}

struct mp_entry {
    std::uint32_t attribute;
    std::uint32_t size;
    std::uint32_t offset;
};

struct mp_index {
    bool big_endian;
    std::vector<mp_entry> entries;
};

std::uint32_t number_at(std::string_view bytes, std::size_t at, std::size_t size, bool big_endian)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= std::uint32_t(byte_at(bytes, at + i)) << (8 * (big_endian ? size - 1 - i : i));
    return value;
}

// The MP entries of an MPF payload (from its "MPF\0" on): its index IFD
// must lie whole inside it and give the number of pictures and as many
// entries; none otherwise.
std::optional<mp_index> read_mp_index(std::string_view payload)
{
    const std::string_view tiff = payload.substr(mpf_offsets_base);
    if (tiff.size() < 8)
        return std::nullopt;
    mp_index index{tiff.compare(0, 4, std::string_view("MM\0*", 4)) == 0, {}};
    if (!index.big_endian && tiff.compare(0, 4, std::string_view("II*\0", 4)) != 0)
        return std::nullopt;
    const bool big = index.big_endian;
    const std::size_t ifd = number_at(tiff, 4, 4, big);
    if (ifd > tiff.size() - 2)
        return std::nullopt;
    const std::size_t count = number_at(tiff, ifd, 2, big);
    if (count > (tiff.size() - ifd - 2) / ifd_entry_bytes)
        return std::nullopt;
    std::optional<std::uint32_t> images;
    std::optional<std::size_t> entries_at;
    std::size_t entries_size = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = ifd + 2 + i * ifd_entry_bytes;
        const std::uint32_t tag = number_at(tiff, at, 2, big);
        const std::uint32_t type = number_at(tiff, at + 2, 2, big);
        const std::uint32_t values = number_at(tiff, at + 4, 4, big);
        if (tag == number_of_images_tag && type == long_type && values == 1)
            images = number_at(tiff, at + 8, 4, big);
        if (tag == mp_entry_tag && type == undefined_type) {
            entries_at = number_at(tiff, at + 8, 4, big);
            entries_size = values;
        }
    }
    if (!images || !entries_at || *images == 0 || entries_size / mp_entry_bytes != *images ||
        entries_size % mp_entry_bytes != 0 || *entries_at > tiff.size() ||
        entries_size > tiff.size() - *entries_at)
        return std::nullopt;
    for (std::size_t i = 0; i < *images; ++i) {
        const std::size_t at = *entries_at + i * mp_entry_bytes;
        index.entries.push_back({number_at(tiff, at, 4, big), number_at(tiff, at + 4, 4, big),
                                 number_at(tiff, at + 8, 4, big)});
    }
    return index;
}

std::vector<jpeg_segment> kept_segments(std::string_view jpeg,
                                        const std::vector<segment_place> &segments)
{
    std::vector<jpeg_segment> kept;
    for (const segment_place &segment : segments)
        if ((segment.marker >= first_app_marker && segment.marker <= last_app_marker) ||
            segment.marker == com_marker)
            kept.push_back({segment.marker, std::string(payload_of(jpeg, segment))});
    return kept;
}

std::string primary_iso(std::string_view jpeg, const std::vector<segment_place> &segments)
{
    for (const segment_place &segment : segments)
        if (segment.marker == app2_marker &&
            starts_with(payload_of(jpeg, segment), iso_name, iso_name_size))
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
        if ((entry.size == 0 && entry.offset == 0) ||
            (entry.attribute & kind_class_mask) == thumbnail_class)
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

void put_number(std::string &bytes, std::uint32_t value, std::size_t size, bool big_endian)
{
    for (std::size_t i = 0; i < size; ++i)
        bytes += static_cast<char>(value >> (8 * (big_endian ? size - 1 - i : i)) & 0xFF);
}

void put_ifd_entry(std::string &bytes, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                   bool big_endian)
{
    put_number(bytes, tag, 2, big_endian);
    put_number(bytes, type, 2, big_endian);
    put_number(bytes, count, 4, big_endian);
}

void put_mp_entry(std::string &bytes, std::uint32_t attribute, std::uint32_t size,
                  std::uint32_t offset, bool big_endian)
{
    put_number(bytes, attribute & ~dependent_flags, 4, big_endian);
    put_number(bytes, size, 4, big_endian);
    put_number(bytes, offset, 4, big_endian);
    put_number(bytes, 0, 4, big_endian); // no dependent pictures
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
        if (segment.marker != app2_marker || !starts_with(payload, mpf_name, mpf_name_size))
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

std::string mpf_index(const mpf_listing &listing, std::uint32_t primary_size,
                      std::uint32_t gain_map_offset, std::uint32_t gain_map_size)
{
    const bool big = listing.big_endian;
    std::string payload(mpf_name, mpf_name_size);
    payload += big ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    const std::uint32_t ifd = 8;
    const std::uint32_t tags = 3;
    put_number(payload, ifd, 4, big);
    put_number(payload, tags, 2, big);
    put_ifd_entry(payload, version_tag, undefined_type, 4, big);
    payload.append(mpf_version, 4);
    put_ifd_entry(payload, number_of_images_tag, long_type, 1, big);
    put_number(payload, half_entries, 4, big);
    put_ifd_entry(payload, mp_entry_tag, undefined_type, half_entries * mp_entry_bytes, big);
    // The entries follow the IFD and its (empty) link to a next one.
    put_number(payload, ifd + 2 + tags * ifd_entry_bytes + 4, 4, big);
    put_number(payload, 0, 4, big);
    put_mp_entry(payload, listing.primary_attribute, primary_size, 0, big);
    put_mp_entry(payload, listing.gain_map_attribute, gain_map_size, gain_map_offset, big);
    return payload;
}
