/*
 * Cuts a gain map down to the part one half of a picture needs, and reads and edits the XMP that
 * announces such a map. The rows are chosen first, scaled from the half's place in the picture,
 * and then each header segment is rewritten for a place measured in the gain map's own rows. The
 * samples are shared with the source map and not cut here: only the first row and the row count
 * tell a half's part apart. The XMP functions run expat with callbacks that leave their findings
 * in a small search struct passed as user data.
 */
#include "meta/gain_map.h"

#include "meta/exif_for_half.h"
#include "meta/jpeg_room.h"
#include "meta/xmp.h"
#include "meta/xmp_markup.h"
#include "meta/xmp_text.h"
#include "geometry/picture_geometry.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

constexpr std::size_t jfif_bytes = 14;
constexpr char reason_prefix[] = "gain map ";
constexpr char xmp_damaged[] = "gain map XMP damaged, gain map not copied";

constexpr char hdrgm_namespace[] = "http://ns.adobe.com/hdr-gain-map/1.0/";
constexpr char item_namespace[] = "http://ns.google.com/photos/1.0/container/item/";
constexpr char gain_map_semantic[] = "GainMap";

// A JFIF header's densities swapped by a quarter turn, and its thumbnail of
// the whole gain map cut off; none for a header too short to be one.
std::optional<std::string> jfif_for_half(const std::string &payload, int orientation)
{
    // The size check comes first because the bytes up to index 13 are written below without
    // further tests.
    if (payload.size() < jfif_bytes)
        return std::nullopt;
    std::string half = payload.substr(0, jfif_bytes);
    if (turns_a_quarter(orientation)) {
        // Bytes 8 and 9 hold the density across, 10 and 11 the density down, so swapping them
        // pairwise keeps each number's byte order.
        std::swap(half[8], half[10]);
        std::swap(half[9], half[11]);
    }
    // The thumbnail's width and height must be zero, since its pixels were cut off with everything
    // past byte 14.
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
                       std::vector<gain_map_segment> &segments, std::vector<std::string> &reasons)
{
    // Reasons gather here first, so that a failure on the XMP drops them and the caller gives its
    // single reason instead.
    std::vector<std::string> own;
    // The source's segments are read through found, not from map.segments, which may be the very
    // list being filled.
    for (const gain_map_segment &segment : map.found->segments) {
        switch (segment.content) {
        case segment_content::jfif:
            if (const std::optional<std::string> jfif =
                    jfif_for_half(segment.payload, map.orientation))
                segments.push_back({segment.marker, segment.content, *jfif});
            break;
        case segment_content::exif: {
            std::string exif = exif_for_half(segment.payload, map.orientation, place, own);
            // An EXIF block that is empty or too large for its segment is dropped alone; the rest
            // of the gain map still goes with the half.
            if (!exif.empty() && exif.size() <= most_jpeg_exif_bytes)
                segments.push_back({segment.marker, segment.content, std::move(exif)});
            break;
        }
        case segment_content::xmp: {
            std::string xmp = xmp_for_half(segment.payload, place, map.orientation, true, own);
            if (xmp.empty() || xmp.size() > most_jpeg_xmp_bytes)
                return false;
            segments.push_back({segment.marker, segment.content, std::move(xmp)});
            break;
        }
        case segment_content::other:
            segments.push_back(segment);
            break;
        }
    }
    add_reasons(own, reasons);
    return true;
}

struct namespace_search {
    XML_Parser parser;
    bool found;
};

void note_namespace(void *data, const XML_Char *, const XML_Char *uri)
{
    auto &search = *static_cast<namespace_search *>(data);
    // The uri is null when a declaration is undone, so it is tested before a string is made of it.
    if (uri && std::string(uri) == hdrgm_namespace) {
        search.found = true;
        // Stopping makes XML_Parse report an error, which is why the answer is taken from found
        // and not from its result.
        XML_StopParser(search.parser, XML_FALSE);
    }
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
    // The first matching element wins; later ones must not overwrite its position.
    if (search.found)
        return;
    // Attributes come in any order, so both are collected over the whole list before deciding.
    bool gain_map = false;
    std::string length_name;
    for (const XML_Char **attribute = attributes; *attribute; attribute += 2) {
        const expanded_name name = split_name(attribute[0]);
        if (name.space != item_namespace)
            continue;
        if (name.local == "Semantic" && std::string(attribute[1]) == gain_map_semantic)
            gain_map = true;
        if (name.local == "Length")
            length_name = qualified_name(attribute[0]);
    }
    if (!gain_map || length_name.empty())
        return;
    search.found = true;
    // Expat's byte index and count describe the current event only inside the handler, so the
    // tag's place is saved now.
    search.tag_at = static_cast<std::size_t>(XML_GetCurrentByteIndex(search.parser));
    search.tag_size = static_cast<std::size_t>(XML_GetCurrentByteCount(search.parser));
    search.name = length_name;
}

} // namespace

bool has_gain_map(const gain_map_image &map)
{
    return map.found && map.samples && map.rows > 0;
}

bool declares_hdrgm(const std::string &packet)
{
    const std::optional<std::string> text = xmp_in_utf8(packet, xmp_encoding_of(packet));
    const parser_ptr parser(XML_ParserCreateNS(utf8_name, name_separator));
    if (!text || !parser)
        return false;
    namespace_search search{parser.get(), false};
    XML_SetUserData(parser.get(), &search);
    XML_SetStartNamespaceDeclHandler(parser.get(), note_namespace);
    XML_Parse(parser.get(), text->data(), static_cast<int>(text->size()), XML_TRUE);
    return search.found;
}

gain_map_rows gain_map_rows_for(int map_height, const half_place &place)
{
    const std::int64_t picture = place.picture_height, map = map_height;
    const auto edge = [picture, map](std::int64_t row) {
        // Adding half the divisor rounds to the nearest edge. With a picture 10 rows tall and a
        // map of 5, row 5 gives (2 * 5 * 5 + 10) / 20 = 3, so the top half takes rows 0 to 2 and
        // the bottom half rows 3 and 4. Both halves round their common edge alike, so it falls in
        // the same place for each. The picture's height must not be zero.
        return static_cast<int>((2 * row * map + picture) / (2 * picture));
    };
    int first = edge(place.first_row);
    int end = edge(std::int64_t(place.first_row) + place.rows);
    // A very low map can leave a half no row. With a map of 1 row under a picture of 10, the
    // bottom half gets edges 1 and 1, and is moved back to row 0, which the top half takes too.
    if (end <= first) {
        first = std::min(first, map_height - 1);
        end = first + 1;
    }
    return {first, end - first};
}

gain_map_image gain_map_for_half(const gain_map_image &map, int orientation,
                                 const half_place &place, std::vector<std::string> &reasons)
{
    // The height tests also guard the division in gain_map_rows_for.
    if (!map.found || !map.samples || place.picture_height < 1 || map.width < 1 || map.height < 1)
        return gain_map_image();
    gain_map_image half = map;
    half.orientation = orientation;
    const bool quarter = turns_a_quarter(orientation);
    // Rows are counted as shown, so a quarter turn makes the stored width the shown height.
    const int shown_width = quarter ? map.height : map.width;
    const int shown_height = quarter ? map.width : map.height;
    const gain_map_rows rows = gain_map_rows_for(shown_height, place);
    half.first_row = rows.first_row;
    half.rows = rows.rows;
    half.segments.clear();
    // The segments describe the gain map, not the picture, so they are edited with the map's own
    // shown size and rows.
    const half_place map_place{shown_width, shown_height, rows.first_row, rows.rows};
    if (!segments_for_half(half, map_place, half.segments, reasons)) {
        reasons.push_back(xmp_damaged);
        return gain_map_image();
    }
    return half;
}

std::string xmp_with_gain_map_length(const std::string &packet, std::size_t length)
{
    // As for a half's edits, the XML up to the last '>' is parsed, so that
    // padding after it does not hide the item.
    const std::size_t end = packet.rfind('>');
    const parser_ptr parser(XML_ParserCreateNS(utf8_name, name_separator));
    // XML_Parse takes its length as an int, hence the upper limit.
    if (!parser || end == std::string::npos || end + 1 > static_cast<std::size_t>(INT32_MAX))
        return packet;
    // Triplets carry the prefix along with the namespace, which is needed to find the attribute
    // again by the name written in the packet.
    XML_SetReturnNSTriplet(parser.get(), XML_TRUE);
    length_search search;
    search.parser = parser.get();
    XML_SetUserData(parser.get(), &search);
    XML_SetStartElementHandler(parser.get(), look_for_length);
    // The packet is parsed as it stands, so expat's byte positions index it directly. A position
    // of -1 becomes huge when cast and fails the test against end, and only after that test is the
    // subtraction free of wrapping.
    if (XML_Parse(parser.get(), packet.data(), static_cast<int>(end + 1), XML_TRUE) !=
            XML_STATUS_OK ||
        !search.found || search.tag_at > end || search.tag_size > end + 1 - search.tag_at)
        return packet;
    const attribute_place value =
        value_place(packet, search.tag_at, search.tag_at + search.tag_size, search.name);
    if (!value.found)
        return packet;
    std::string edited = packet;
    // Only the value's bytes change, but the packet's size may too: 99 replaced by 1000 makes it
    // two bytes longer.
    edited.replace(value.at, value.size, std::to_string(length));
    return edited;
}
