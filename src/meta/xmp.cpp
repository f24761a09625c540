#include "meta/xmp.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Expat joins a namespace and a local name with this.
constexpr char name_separator = '|';
constexpr char tiff_namespace[] = "http://ns.adobe.com/tiff/1.0/";
constexpr char exif_namespace[] = "http://ns.adobe.com/exif/1.0/";
constexpr char rdf_namespace[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr char regions_namespace[] = "http://www.metadataworkinggroup.com/schemas/regions/";
constexpr char dimensions_namespace[] = "http://ns.adobe.com/xap/1.0/sType/Dimensions#";
constexpr char area_namespace[] = "http://ns.adobe.com/xmp/sType/Area#";
constexpr char region_damaged[] = "XMP region damaged, left out";
constexpr char region_in_neither_half[] = "XMP region in neither half, left out";
// Digits kept after the point of a region's place in the half.
constexpr int area_digits = 6;

struct replacement {
    std::size_t at;
    std::size_t size;
    std::string text;
};

struct open_element {
    std::string name;       // expanded, as Expat gives it
    std::string value;      // what its text becomes, empty to leave it
    std::size_t text_start; // just past its start tag
    bool has_children;
    bool empty; // an empty element tag, its own end
};

// A value in the packet, as an attribute or as an element's text.
struct found_value {
    bool found = false;
    std::size_t at = 0;
    std::size_t size = 0;
};

// One of the Metadata Working Group's regions: its rdf:li element whole,
// and its area.
struct mwg_region {
    std::size_t start = 0;
    std::size_t end = 0;
    found_value x, y, h, unit;
};

// An mwg-rs:Regions: the dimensions its areas are given in, and its regions.
struct region_set {
    found_value width, height, unit;
    std::vector<mwg_region> regions;
};

// How deep the open Regions, its RegionList and the region within it lie
// among the open elements; -1 for none open.
struct region_depths {
    int set = -1;
    int list = -1;
    int region = -1;
};

struct xmp_edit {
    XML_Parser parser;
    const std::string &packet;
    std::string orientation, width, height;
    std::vector<open_element> open;
    std::vector<replacement> replacements;
    std::vector<region_set> sets;
    region_depths depths;
    bool refused = false;
};

// The namespace and local name of an expanded name; an empty namespace for
// a name in none.
std::pair<std::string, std::string> split_name(const char *expanded_name)
{
    const char *separator = std::strchr(expanded_name, name_separator);
    if (!separator)
        return {std::string(), expanded_name};
    return {std::string(expanded_name, separator), std::string(separator + 1)};
}

// What a property of the half's becomes, empty for one left as it is.
std::string new_value(const xmp_edit &edit, const char *expanded_name)
{
    const auto [space, name] = split_name(expanded_name);
    if (space == tiff_namespace) {
        if (name == "Orientation")
            return edit.orientation;
        if (name == "ImageWidth")
            return edit.width;
        if (name == "ImageLength")
            return edit.height;
    } else if (space == exif_namespace) {
        if (name == "PixelXDimension")
            return edit.width;
        if (name == "PixelYDimension")
            return edit.height;
    }
    return std::string();
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The attributes of a start tag Expat has found well-formed, in document
// order: where each one's name and its value (between the quotes) stand.
struct raw_attribute {
    std::string name;
    std::size_t value_at;
    std::size_t value_size;
};

std::vector<raw_attribute> attributes_in(const std::string &packet, std::size_t at, std::size_t end)
{
    std::vector<raw_attribute> attributes;
    std::size_t i = at + 1;
    while (i < end && !is_space(packet[i]) && packet[i] != '>' && packet[i] != '/')
        ++i;
    while (i < end) {
        while (i < end && is_space(packet[i]))
            ++i;
        if (i >= end || packet[i] == '>' || packet[i] == '/')
            break;
        const std::size_t name_at = i;
        while (i < end && packet[i] != '=' && !is_space(packet[i]))
            ++i;
        const std::string name = packet.substr(name_at, i - name_at);
        while (i < end && packet[i] != '\'' && packet[i] != '"')
            ++i;
        if (i >= end)
            break;
        const char quote = packet[i++];
        const std::size_t value_at = i;
        while (i < end && packet[i] != quote)
            ++i;
        attributes.push_back({name, value_at, i - value_at});
        ++i;
    }
    return attributes;
}

bool declares_namespace(const std::string &name)
{
    return name == "xmlns" || name.compare(0, 6, "xmlns:") == 0;
}

// Notes where a value of a region's area, or of the dimensions it is given
// in, stands.
void note_region_value(xmp_edit &edit, const char *expanded_name, std::size_t at, std::size_t size)
{
    if (edit.depths.set < 0)
        return;
    const auto [space, name] = split_name(expanded_name);
    region_set &set = edit.sets.back();
    found_value *value = nullptr;
    if (edit.depths.region >= 0 && space == area_namespace) {
        mwg_region &region = set.regions.back();
        value = name == "x"      ? &region.x
                : name == "y"    ? &region.y
                : name == "h"    ? &region.h
                : name == "unit" ? &region.unit
                                 : nullptr;
    } else if (edit.depths.list < 0 && space == dimensions_namespace) {
        value = name == "w"      ? &set.width
                : name == "h"    ? &set.height
                : name == "unit" ? &set.unit
                                 : nullptr;
    }
    if (value)
        *value = {true, at, size};
}

// Follows the way down into a Regions, its RegionList and its regions (the
// items of the list's one container).
void open_regions(xmp_edit &edit, const char *expanded_name, std::size_t at, std::size_t size)
{
    const auto [space, name] = split_name(expanded_name);
    const int depth = static_cast<int>(edit.open.size());
    region_depths &depths = edit.depths;
    if (depths.set < 0 && space == regions_namespace && name == "Regions") {
        depths.set = depth;
        edit.sets.emplace_back();
    } else if (depths.set >= 0 && depths.list < 0 && space == regions_namespace &&
               name == "RegionList") {
        depths.list = depth;
    } else if (depths.list >= 0 && depths.region < 0 && depth == depths.list + 2 &&
               space == rdf_namespace && name == "li") {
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
    std::vector<raw_attribute> raw = attributes_in(edit.packet, at, at + size);
    raw.erase(std::remove_if(raw.begin(), raw.end(),
                             [](const raw_attribute &a) { return declares_namespace(a.name); }),
              raw.end());
    for (std::size_t i = 0; attributes[2 * i] && i < raw.size(); ++i) {
        const std::string value = new_value(edit, attributes[2 * i]);
        if (!value.empty())
            edit.replacements.push_back({raw[i].value_at, raw[i].value_size, value});
        note_region_value(edit, attributes[2 * i], raw[i].value_at, raw[i].value_size);
    }
    if (empty)
        close_regions(edit, at + size);
    edit.open.push_back(
        {name, empty ? std::string() : new_value(edit, name), at + size, false, empty});
}

void end_element(void *data, const XML_Char *)
{
    xmp_edit &edit = *static_cast<xmp_edit *>(data);
    const open_element element = edit.open.back();
    edit.open.pop_back();
    const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(edit.parser));
    const auto size = static_cast<std::size_t>(XML_GetCurrentByteCount(edit.parser));
    if (!element.empty)
        close_regions(edit, at + size);
    if (element.has_children || element.empty || at < element.text_start)
        return;
    note_region_value(edit, element.name.c_str(), element.text_start, at - element.text_start);
    if (!element.value.empty())
        edit.replacements.push_back({element.text_start, at - element.text_start, element.value});
}

void refuse_document_type(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int)
{
    xmp_edit &edit = *static_cast<xmp_edit *>(data);
    edit.refused = true;
    XML_StopParser(edit.parser, XML_FALSE);
}

struct parser_deleter {
    void operator()(XML_Parser parser) const
    {
        XML_ParserFree(parser);
    }
};
using parser_ptr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, parser_deleter>;

std::string text_of(const std::string &packet, const found_value &value)
{
    std::size_t first = value.at, last = value.at + value.size;
    while (first < last && is_space(packet[first]))
        ++first;
    while (last > first && is_space(packet[last - 1]))
        --last;
    return packet.substr(first, last - first);
}

std::optional<double> number_of(const std::string &packet, const found_value &value)
{
    if (!value.found)
        return std::nullopt;
    const std::string text = text_of(packet, value);
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// A real as XMP writes one: digits and a point, with no exponent.
std::string real_text(double value)
{
    char digits[64];
    const auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, area_digits);
    if (error != std::errc())
        return "0";
    std::string text(digits, end);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text == "-0" ? "0" : text;
}

// Whether a region set's areas are given in the dimensions of the picture
// as shown, and so are among its pixels.
bool refers_to_picture(const std::string &packet, const region_set &set, const half_place &place)
{
    const std::optional<double> width = number_of(packet, set.width);
    const std::optional<double> height = number_of(packet, set.height);
    return width && height && *width == place.picture_width && *height == place.picture_height &&
           (!set.unit.found || text_of(packet, set.unit) == "pixel");
}

// The start of an element together with the white space before it on its
// line, so that taking it out leaves no blank line.
std::size_t with_leading_space(const std::string &packet, std::size_t at)
{
    std::size_t start = at;
    while (start > 0 && (packet[start - 1] == ' ' || packet[start - 1] == '\t'))
        --start;
    if (start > 0 && packet[start - 1] == '\n')
        --start;
    if (start > 0 && packet[start - 1] == '\r')
        --start;
    return start;
}

// The edits that place a region in the half: its centre and height there,
// or its rdf:li taken out when its centre lies outside the half.
void place_region(const std::string &packet, const mwg_region &region, const half_place &place,
                  std::vector<replacement> &edits, std::vector<std::string> &reasons)
{
    const std::optional<double> x = number_of(packet, region.x);
    const std::optional<double> y = number_of(packet, region.y);
    const std::optional<double> h = number_of(packet, region.h);
    const bool normalised = !region.unit.found || text_of(packet, region.unit) == "normalized";
    const double rows = place.rows;
    const double centre = y ? *y * place.picture_height : 0;
    if (x && y && (h || !region.h.found) && normalised && centre >= place.first_row &&
        centre < place.first_row + rows) {
        edits.push_back({region.y.at, region.y.size, real_text((centre - place.first_row) / rows)});
        if (h)
            edits.push_back(
                {region.h.at, region.h.size, real_text(*h * place.picture_height / rows)});
        return;
    }
    const std::size_t start = with_leading_space(packet, region.start);
    edits.push_back({start, region.end - start, std::string()});
    if (!x || !y || (!h && region.h.found) || !normalised)
        reasons.push_back(region_damaged);
    else if (*x < 0 || *x > 1 || centre < 0 || centre >= 2 * rows)
        reasons.push_back(region_in_neither_half);
}

// The edits that place the regions given among the picture's pixels in the
// half: the dimensions are the half's and each region is placed.
std::vector<replacement> placed_regions(const std::string &packet,
                                        const std::vector<region_set> &sets,
                                        const half_place &place, std::vector<std::string> &reasons)
{
    std::vector<replacement> edits;
    for (const region_set &set : sets) {
        if (!refers_to_picture(packet, set, place))
            continue;
        edits.push_back({set.height.at, set.height.size, std::to_string(place.rows)});
        for (const mwg_region &region : set.regions)
            place_region(packet, region, place, edits, reasons);
    }
    return edits;
}

// The packet with edits made; one that lies inside another (a value of a
// region taken out) is passed over.
std::string edited(const std::string &packet, std::vector<replacement> edits)
{
    std::sort(edits.begin(), edits.end(), [](const replacement &a, const replacement &b) {
        return a.at < b.at || (a.at == b.at && a.size > b.size);
    });
    std::string half;
    half.reserve(packet.size());
    std::size_t done = 0;
    for (const replacement &change : edits) {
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

std::string xmp_for_half(const std::string &packet, const half_place &place,
                         std::vector<std::string> &reasons)
{
    const int width = place.picture_width, height = place.rows;
    const parser_ptr parser(XML_ParserCreateNS(nullptr, name_separator));
    if (!parser)
        return std::string();
    xmp_edit edit{parser.get(), packet, "1",  std::to_string(width), std::to_string(height), {}, {},
                  {},           {},     false};
    XML_SetUserData(parser.get(), &edit);
    XML_SetElementHandler(parser.get(), start_element, end_element);
    XML_SetStartDoctypeDeclHandler(parser.get(), refuse_document_type);
    // Writers pad the packet, some with NULs after its end; only the XML up
    // to its last '>' is parsed, and all of it is kept.
    const std::size_t end = packet.rfind('>');
    if (end == std::string::npos || end + 1 > static_cast<std::size_t>(INT32_MAX))
        return std::string();
    if (XML_Parse(parser.get(), packet.data(), static_cast<int>(end + 1), XML_TRUE) !=
            XML_STATUS_OK ||
        edit.refused)
        return std::string();
    std::vector<replacement> edits = placed_regions(packet, edit.sets, place, reasons);
    edits.insert(edits.end(), edit.replacements.begin(), edit.replacements.end());
    return edited(packet, std::move(edits));
}
