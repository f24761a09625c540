#include "meta/xmp.h"

#include "meta/xmp_claims.h"
#include "meta/xmp_markup.h"
#include "meta/xmp_regions.h"
#include "meta/xmp_text.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

// The packet is read in UTF-8 (decoded first when it is stored in UTF-16
// or UTF-32, which Expat cannot all read), and every edit is made where
// Expat says the markup stands: an element's text between its tags, an
// attribute's value inside the start tag Expat reports, found there by the
// attribute's own name.

namespace {

constexpr char tiff_namespace[] = "http://ns.adobe.com/tiff/1.0/";
constexpr char exif_namespace[] = "http://ns.adobe.com/exif/1.0/";
constexpr char rdf_namespace[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr char regions_namespace[] = "http://www.metadataworkinggroup.com/schemas/regions/";
constexpr char dimensions_namespace[] = "http://ns.adobe.com/xap/1.0/sType/Dimensions#";
constexpr char area_namespace[] = "http://ns.adobe.com/xmp/sType/Area#";

struct open_element {
    std::string name;       // expanded, as Expat gives it
    std::string value;      // what its text becomes, empty to leave it
    std::size_t text_start; // just past its start tag
    bool has_children;
    bool empty;       // an empty element tag, its own end
    std::string text; // its character data, as Expat gives it
};

// How deep the open Regions, its RegionList and the region within it lie
// among the open elements; -1 for none open.
struct region_depths {
    int set = -1;
    int list = -1;
    int region = -1;
};

// The XML declaration, when the packet has one.
struct xml_declaration {
    bool found = false;
    std::size_t at = 0;
    std::size_t size = 0;
    std::string version;
    std::string encoding;
    int standalone = -1; // as Expat gives it: -1 not said, 0 no, 1 yes
};

struct xmp_edit {
    XML_Parser parser;
    const std::string &packet;
    std::string orientation, width, height;
    std::vector<open_element> open;
    std::vector<xmp_replacement> replacements;
    std::vector<region_set> sets;
    region_depths depths;
    xml_declaration declaration;
    std::size_t root_end = std::string::npos; // just past the root element
    bool refused = false;
    claim_search claims;
};

// What a property of the half's becomes, empty for one left as it is.
std::string new_value(const xmp_edit &edit, const char *name)
{
    const expanded_name parts = split_name(name);
    if (parts.space == tiff_namespace) {
        if (parts.local == "Orientation")
            return edit.orientation;
        if (parts.local == "ImageWidth")
            return edit.width;
        if (parts.local == "ImageLength")
            return edit.height;
    } else if (parts.space == exif_namespace) {
        if (parts.local == "PixelXDimension")
            return edit.width;
        if (parts.local == "PixelYDimension")
            return edit.height;
    }
    return std::string();
}

// Notes where a value of a region's area, or of the dimensions it is given
// in, stands.
void note_region_value(xmp_edit &edit, const char *name, const xmp_value &found)
{
    if (edit.depths.set < 0)
        return;
    const expanded_name parts = split_name(name);
    region_set &set = edit.sets.back();
    xmp_value *value = nullptr;
    if (edit.depths.region >= 0 && parts.space == area_namespace) {
        mwg_region &region = set.regions.back();
        value = parts.local == "x"      ? &region.x
                : parts.local == "y"    ? &region.y
                : parts.local == "h"    ? &region.h
                : parts.local == "unit" ? &region.unit
                                        : nullptr;
    } else if (edit.depths.list < 0 && parts.space == dimensions_namespace) {
        value = parts.local == "w"      ? &set.width
                : parts.local == "h"    ? &set.height
                : parts.local == "unit" ? &set.unit
                                        : nullptr;
    }
    if (value)
        *value = found;
}

// Follows the way down into a Regions, its RegionList and its regions (the
// items of the list's one container).
void open_regions(xmp_edit &edit, const char *name, std::size_t at, std::size_t size)
{
    const expanded_name parts = split_name(name);
    const int depth = static_cast<int>(edit.open.size());
    region_depths &depths = edit.depths;
    if (depths.set < 0 && parts.space == regions_namespace && parts.local == "Regions") {
        depths.set = depth;
        edit.sets.emplace_back();
    } else if (depths.set >= 0 && depths.list < 0 && parts.space == regions_namespace &&
               parts.local == "RegionList") {
        depths.list = depth;
    } else if (depths.list >= 0 && depths.region < 0 && depth == depths.list + 2 &&
               parts.space == rdf_namespace && parts.local == "li") {
        depths.region = depth;
        edit.sets.back().regions.push_back({at, at + size, {}, {}, {}, {}});
    }
}

// Leaves the element that ends at end, as the element open_regions
// followed it into.
void close_regions(xmp_edit &edit, std::size_t end)
{
    const int depth = static_cast<int>(edit.open.size());
    region_depths &depths = edit.depths;
    if (depth == depths.region) {
        edit.sets.back().regions.back().end = end;
        depths.region = -1;
    } else if (depth == depths.list) {
        depths.list = -1;
    } else if (depth == depths.set) {
        depths.set = -1;
    }
}

void start_element(void *data, const XML_Char *name, const XML_Char **attributes)
{
    xmp_edit &edit = *static_cast<xmp_edit *>(data);
    if (!edit.open.empty())
        edit.open.back().has_children = true;
    const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(edit.parser));
    const auto size = static_cast<std::size_t>(XML_GetCurrentByteCount(edit.parser));
    // An empty element's start is also its end, with no text to change.
    const bool empty = size >= 2 && edit.packet[at + size - 2] == '/';
    open_regions(edit, name, at, size);
    open_claims(edit.claims, edit.packet, name, attributes, at, size,
                static_cast<int>(edit.open.size()));
    for (std::size_t i = 0; attributes[2 * i]; ++i) {
        const attribute_place place =
            value_place(edit.packet, at, at + size, qualified_name(attributes[2 * i]));
        if (!place.found)
            continue;
        const std::string value = new_value(edit, attributes[2 * i]);
        if (!value.empty())
            edit.replacements.push_back({place.at, place.size, value});
        note_region_value(edit, attributes[2 * i],
                          {true, place.at, place.size, attributes[2 * i + 1]});
    }
    if (empty)
        close_regions(edit, at + size);
    if (empty && edit.open.empty())
        edit.root_end = at + size;
    edit.open.push_back(
        {name, empty ? std::string() : new_value(edit, name), at + size, false, empty, {}});
}

void end_element(void *data, const XML_Char *)
{
    xmp_edit &edit = *static_cast<xmp_edit *>(data);
    const open_element element = std::move(edit.open.back());
    edit.open.pop_back();
    const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(edit.parser));
    const auto size = static_cast<std::size_t>(XML_GetCurrentByteCount(edit.parser));
    const bool simple = !element.empty && !element.has_children && at >= element.text_start;
    close_claims(edit.claims, element.name.c_str(), static_cast<int>(edit.open.size()),
                 element.empty ? element.text_start : at + size,
                 simple ? xmp_value{true, element.text_start, at - element.text_start, element.text}
                        : xmp_value{});
    if (element.empty)
        return;
    close_regions(edit, at + size);
    if (edit.open.empty())
        edit.root_end = at + size;
    if (element.has_children || at < element.text_start)
        return;
    note_region_value(edit, element.name.c_str(),
                      {true, element.text_start, at - element.text_start, element.text});
    if (!element.value.empty())
        edit.replacements.push_back({element.text_start, at - element.text_start, element.value});
}

void take_text(void *data, const XML_Char *text, int length)
{
    xmp_edit &edit = *static_cast<xmp_edit *>(data);
    if (!edit.open.empty())
        edit.open.back().text.append(text, static_cast<std::size_t>(length));
}

void note_declaration(void *data, const XML_Char *version, const XML_Char *encoding, int standalone)
{
    xmp_edit &edit = *static_cast<xmp_edit *>(data);
    xml_declaration &declaration = edit.declaration;
    declaration.found = true;
    declaration.at = static_cast<std::size_t>(XML_GetCurrentByteIndex(edit.parser));
    declaration.size = static_cast<std::size_t>(XML_GetCurrentByteCount(edit.parser));
    declaration.version = version ? version : "1.0";
    declaration.encoding = encoding ? encoding : "";
    declaration.standalone = standalone;
}

void note_namespace(void *data, const XML_Char *prefix, const XML_Char *uri)
{
    note_claim_namespace(static_cast<xmp_edit *>(data)->claims, prefix, uri);
}

void refuse_document_type(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int)
{
    xmp_edit &edit = *static_cast<xmp_edit *>(data);
    edit.refused = true;
    XML_StopParser(edit.parser, XML_FALSE);
}

// What the packet's parse found for the half's edits.
struct parsed_packet {
    bool well_formed = false;
    bool refused = false;
    std::vector<xmp_replacement> replacements;
    std::vector<region_set> sets;
    xml_declaration declaration;
    std::size_t root_end = std::string::npos;
    claim_search claims;
};

// Parses the first length bytes of packet, as UTF-8 whatever its
// declaration says, noting what the edits of a half width x height need;
// not well-formed when they are not well-formed XML or declare a document
// type.
parsed_packet parse(const std::string &packet, std::size_t length, const std::string &width,
                    const std::string &height)
{
    parsed_packet parsed;
    const parser_ptr parser(XML_ParserCreateNS(utf8_name, name_separator));
    if (!parser)
        return parsed;
    xmp_edit edit{parser.get(),      packet, "1", width, height, {}, {}, {}, {}, {},
                  std::string::npos, false,  {}};
    XML_SetReturnNSTriplet(parser.get(), XML_TRUE);
    XML_SetUserData(parser.get(), &edit);
    XML_SetElementHandler(parser.get(), start_element, end_element);
    XML_SetCharacterDataHandler(parser.get(), take_text);
    XML_SetXmlDeclHandler(parser.get(), note_declaration);
    XML_SetStartNamespaceDeclHandler(parser.get(), note_namespace);
    XML_SetStartDoctypeDeclHandler(parser.get(), refuse_document_type);
    parsed.well_formed = XML_Parse(parser.get(), packet.data(), static_cast<int>(length),
                                   XML_TRUE) == XML_STATUS_OK &&
                         !edit.refused;
    parsed.refused = edit.refused;
    parsed.replacements = std::move(edit.replacements);
    parsed.sets = std::move(edit.sets);
    parsed.declaration = std::move(edit.declaration);
    parsed.root_end = edit.root_end;
    parsed.claims = std::move(edit.claims);
    return parsed;
}

bool names_utf8(const std::string &encoding)
{
    if (encoding.size() != 5)
        return false;
    for (std::size_t i = 0; i < 5; ++i)
        if (std::toupper(static_cast<unsigned char>(encoding[i])) != utf8_name[i])
            return false;
    return true;
}

// The declaration of a packet now in UTF-8, where it names another
// encoding.
std::optional<xmp_replacement> mended_declaration(const xml_declaration &declaration)
{
    if (!declaration.found || declaration.encoding.empty() || names_utf8(declaration.encoding))
        return std::nullopt;
    std::string text = "<?xml version=\"" + declaration.version + "\" encoding=\"UTF-8\"";
    if (declaration.standalone >= 0)
        text += declaration.standalone ? " standalone=\"yes\"" : " standalone=\"no\"";
    return xmp_replacement{declaration.at, declaration.size, text + "?>"};
}

// The packet with edits made; one that lies inside another (a value of a
// region taken out) is passed over.
std::string edited(const std::string &packet, std::vector<xmp_replacement> edits)
{
    std::sort(edits.begin(), edits.end(), [](const xmp_replacement &a, const xmp_replacement &b) {
        return a.at < b.at || (a.at == b.at && a.size > b.size);
    });
    std::string half;
    half.reserve(packet.size());
    std::size_t done = 0;
    for (const xmp_replacement &change : edits) {
        if (change.at < done)
            continue;
        half.append(packet, done, change.at - done);
        half += change.text;
        done = change.at + change.size;
    }
    half.append(packet, done, std::string::npos);
    return half;
}

} // namespace

std::string xmp_for_half(const std::string &packet, const half_place &place, int orientation,
                         bool gain_map, std::vector<std::string> &reasons)
{
    std::optional<std::string> text = xmp_in_utf8(packet, xmp_encoding_of(packet));
    if (!text)
        return std::string();
    // Writers pad the packet, some with NULs after its end; only the XML up
    // to its last '>' is parsed, and all of it is kept.
    const std::size_t end = text->rfind('>');
    if (end == std::string::npos || end + 1 > static_cast<std::size_t>(INT32_MAX))
        return std::string();
    const std::string width = std::to_string(place.picture_width);
    const std::string height = std::to_string(place.rows);
    parsed_packet parsed = parse(*text, end + 1, width, height);
    if (!parsed.well_formed) {
        // The padding inside the packet's wrapper, after its root element,
        // is white space; some writers pad with NULs, which XML does not
        // allow, and which become spaces.
        const std::size_t root_end = parsed.root_end;
        if (root_end == std::string::npos || parsed.refused || text->find('\0', root_end) > end)
            return std::string();
        std::replace(text->begin() + std::ptrdiff_t(root_end),
                     text->begin() + std::ptrdiff_t(end + 1), '\0', ' ');
        parsed = parse(*text, end + 1, width, height);
        if (!parsed.well_formed)
            return std::string();
    }
    std::vector<xmp_replacement> edits =
        placed_regions(*text, parsed.sets, place, orientation, reasons);
    edits.insert(edits.end(), parsed.replacements.begin(), parsed.replacements.end());
    const std::vector<xmp_replacement> claims =
        claims_left_out(*text, parsed.claims, gain_map, reasons);
    edits.insert(edits.end(), claims.begin(), claims.end());
    if (const std::optional<xmp_replacement> declaration = mended_declaration(parsed.declaration))
        edits.push_back(*declaration);
    return edited(*text, std::move(edits));
}
