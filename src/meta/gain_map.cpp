#include "meta/gain_map.h"

#include "meta/metadata.h"
#include "meta/xmp.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace {

constexpr int app0_marker = 0xE0;
constexpr int app1_marker = 0xE1;
constexpr int app2_marker = 0xE2;
constexpr int app14_marker = 0xEE;
constexpr char jfif_name[] = "JFIF"; // and its zero
constexpr std::size_t jfif_bytes = 14;
constexpr char mpf_name[] = "MPF"; // and its zero
constexpr char adobe_name[] = "Adobe";
constexpr char reason_prefix[] = "gain map ";
constexpr char xmp_damaged[] = "gain map XMP damaged, gain map not copied";

constexpr char item_namespace[] = "http://ns.google.com/photos/1.0/container/item/";
constexpr char gain_map_semantic[] = "GainMap";
// Expat joins an attribute's namespace, local name and prefix with this.
constexpr char name_separator = '|';

bool starts_with(const std::string &payload, const char *name, std::size_t size)
{
    return payload.size() >= size && payload.compare(0, size, name, size) == 0;
}

bool turns_a_quarter(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// A JFIF header's densities swapped by a quarter turn, and its thumbnail of
// the whole gain map cut off; none for a header too short to be one.
std::optional<std::string> jfif_for_half(const std::string &payload, int orientation)
{
    if (payload.size() < jfif_bytes)
        return std::nullopt;
    std::string half = payload.substr(0, jfif_bytes);
    if (turns_a_quarter(orientation)) {
        std::swap(half[8], half[10]);
        std::swap(half[9], half[11]);
    }
    half[12] = half[13] = '\0';
    return half;
}

// The reasons of an edit of the gain map's own metadata, named as its.
void add_reasons(const std::vector<std::string> &from, std::vector<std::string> &reasons)
{
    for (const std::string &reason : from)
        reasons.push_back(reason_prefix + reason);
}

// The gain map's segments made a half's; false when its XMP cannot be.
bool segments_for_half(const gain_map_image &map, const half_place &place,
                       std::vector<jpeg_segment> &segments, std::vector<std::string> &reasons)
{
    std::vector<std::string> own;
    for (const jpeg_segment &segment : map.found->segments) {
        const std::string &payload = segment.payload;
        if ((segment.marker == app2_marker && starts_with(payload, mpf_name, sizeof mpf_name)) ||
            (segment.marker == app14_marker &&
             starts_with(payload, adobe_name, sizeof adobe_name - 1)))
            continue;
        if (segment.marker == app0_marker && starts_with(payload, jfif_name, sizeof jfif_name)) {
            if (const std::optional<std::string> jfif = jfif_for_half(payload, map.orientation))
                segments.push_back({segment.marker, *jfif});
            continue;
        }
        if (segment.marker == app1_marker && !exif_from_app1(payload).empty()) {
            std::string exif = exif_for_half(exif_from_app1(payload), map.orientation,
                                             place.picture_width, place.rows, own);
            if (!exif.empty())
                exif = exif_subject_for_half(exif, map.orientation, place, own);
            if (!exif.empty() && exif_fits_jpeg(exif))
                segments.push_back({segment.marker, app1_for_exif(exif)});
            continue;
        }
        if (segment.marker == app1_marker && !xmp_from_app1(payload).empty()) {
            const std::string xmp = xmp_for_half(xmp_from_app1(payload), place, own);
            if (xmp.empty() || !fits_jpeg_segment(app1_for_xmp(xmp)))
                return false;
            segments.push_back({segment.marker, app1_for_xmp(xmp)});
            continue;
        }
        segments.push_back(segment);
    }
    add_reasons(own, reasons);
    return true;
}

// An Item:Length attribute of an element whose Item:Semantic is GainMap:
// the start tag that holds it and the name it is written under there.
struct length_search {
    XML_Parser parser = nullptr;
    std::size_t tag_at = 0;
    std::size_t tag_size = 0;
    std::string name;
    bool found = false;
};

void look_for_length(void *data, const XML_Char *, const XML_Char **attributes)
{
    auto &search = *static_cast<length_search *>(data);
    if (search.found)
        return;
    const std::string semantic = std::string(item_namespace) + name_separator + "Semantic";
    const std::string length = std::string(item_namespace) + name_separator + "Length";
    bool gain_map = false;
    std::string length_name;
    for (const XML_Char **attribute = attributes; *attribute; attribute += 2) {
        const std::string_view name(attribute[0]);
        if (name.substr(0, semantic.size() + 1) == semantic + name_separator &&
            std::string_view(attribute[1]) == gain_map_semantic)
            gain_map = true;
        if (name.substr(0, length.size() + 1) == length + name_separator)
            length_name = std::string(name.substr(length.size() + 1)) + ":Length";
    }
    if (!gain_map || length_name.empty())
        return;
    search.found = true;
    search.tag_at = static_cast<std::size_t>(XML_GetCurrentByteIndex(search.parser));
    search.tag_size = static_cast<std::size_t>(XML_GetCurrentByteCount(search.parser));
    search.name = length_name;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the value of the attribute written as name stands in a start tag
// the XML parser found well-formed: its place past the quote, and its size.
std::optional<std::pair<std::size_t, std::size_t>> attribute_value(std::string_view tag,
                                                                   std::string_view name)
{
    std::size_t at = 1;
    while (at < tag.size() && !is_space(tag[at]) && tag[at] != '>' && tag[at] != '/')
        ++at;
    for (;;) {
        while (at < tag.size() && is_space(tag[at]))
            ++at;
        const std::size_t name_at = at;
        while (at < tag.size() && !is_space(tag[at]) && tag[at] != '=' && tag[at] != '>')
            ++at;
        const std::string_view written = tag.substr(name_at, at - name_at);
        while (at < tag.size() && (is_space(tag[at]) || tag[at] == '='))
            ++at;
        if (written.empty() || at >= tag.size() || (tag[at] != '"' && tag[at] != '\''))
            return std::nullopt;
        const std::size_t value_at = at + 1;
        const std::size_t end = tag.find(tag[at], value_at);
        if (end == std::string_view::npos)
            return std::nullopt;
        if (written == name)
            return std::pair{value_at, end - value_at};
        at = end + 1;
    }
}

struct parser_deleter {
    void operator()(XML_Parser parser) const
    {
        XML_ParserFree(parser);
    }
};

using parser_ptr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, parser_deleter>;

} // namespace

bool has_gain_map(const gain_map_image &map)
{
    return map.found && map.samples && map.rows > 0;
}

gain_map_rows gain_map_rows_for(int map_height, const half_place &place)
{
    const std::int64_t picture = place.picture_height, map = map_height;
    const auto edge = [picture, map](std::int64_t row) {
        return static_cast<int>((2 * row * map + picture) / (2 * picture));
    };
    int first = edge(place.first_row);
    int end = edge(std::int64_t(place.first_row) + place.rows);
    if (end <= first) {
        first = std::min(first, map_height - 1);
        end = first + 1;
    }
    return {first, end - first};
}

gain_map_image gain_map_for_half(const gain_map_image &map, int orientation,
                                 const half_place &place, std::vector<std::string> &reasons)
{
    if (!map.found || !map.samples || place.picture_height < 1 || map.width < 1 || map.height < 1)
        return gain_map_image();
    gain_map_image half = map;
    half.orientation = orientation;
    const bool quarter = turns_a_quarter(orientation);
    const int shown_width = quarter ? map.height : map.width;
    const int shown_height = quarter ? map.width : map.height;
    const gain_map_rows rows = gain_map_rows_for(shown_height, place);
    half.first_row = rows.first_row;
    half.rows = rows.rows;
    half.segments.clear();
    const half_place map_place{shown_width, shown_height, rows.first_row, rows.rows};
    if (!segments_for_half(half, map_place, half.segments, reasons)) {
        reasons.push_back(xmp_damaged);
        return gain_map_image();
    }
    return half;
}

std::string xmp_with_gain_map_length(const std::string &packet, std::size_t length)
{
    const parser_ptr parser(XML_ParserCreateNS(nullptr, name_separator));
    if (!parser)
        return packet;
    XML_SetReturnNSTriplet(parser.get(), XML_TRUE);
    length_search search;
    search.parser = parser.get();
    XML_SetUserData(parser.get(), &search);
    XML_SetStartElementHandler(parser.get(), look_for_length);
    if (XML_Parse(parser.get(), packet.data(), static_cast<int>(packet.size()), XML_TRUE) !=
            XML_STATUS_OK ||
        !search.found || search.tag_at > packet.size() ||
        search.tag_size > packet.size() - search.tag_at)
        return packet;
    const std::string_view tag = std::string_view(packet).substr(search.tag_at, search.tag_size);
    const auto value = attribute_value(tag, search.name);
    if (!value)
        return packet;
    std::string edited = packet;
    edited.replace(search.tag_at + value->first, value->second, std::to_string(length));
    return edited;
}
