#include "xmp.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Expat joins a namespace and a local name with this.
constexpr char name_separator = '|';
constexpr char tiff_namespace[] = "http://ns.adobe.com/tiff/1.0/";
constexpr char exif_namespace[] = "http://ns.adobe.com/exif/1.0/";

struct replacement {
    std::size_t at;
    std::size_t size;
    std::string text;
};

struct open_element {
    std::string value;      // what its text becomes, empty to leave it
    std::size_t text_start; // just past its start tag
    bool has_children;
};

struct xmp_edit {
    XML_Parser parser;
    const std::string &packet;
    std::string orientation, width, height;
    std::vector<open_element> open;
    std::vector<replacement> replacements;
    bool refused = false;
};

// What a property of the half's becomes, empty for one left as it is.
std::string new_value(const xmp_edit &edit, const char *expanded_name)
{
    const char *separator = std::strchr(expanded_name, name_separator);
    if (!separator)
        return std::string();
    const std::string space(expanded_name, separator);
    const std::string name(separator + 1);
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

void start_element(void *data, const XML_Char *name, const XML_Char **attributes)
{
    xmp_edit &edit = *static_cast<xmp_edit *>(data);
    if (!edit.open.empty())
        edit.open.back().has_children = true;
    const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(edit.parser));
    const auto size = static_cast<std::size_t>(XML_GetCurrentByteCount(edit.parser));
    std::vector<raw_attribute> raw = attributes_in(edit.packet, at, at + size);
    raw.erase(std::remove_if(raw.begin(), raw.end(),
                             [](const raw_attribute &a) { return declares_namespace(a.name); }),
              raw.end());
    for (std::size_t i = 0; attributes[2 * i] && i < raw.size(); ++i) {
        const std::string value = new_value(edit, attributes[2 * i]);
        if (!value.empty())
            edit.replacements.push_back({raw[i].value_at, raw[i].value_size, value});
    }
    // An empty element's start is also its end, with no text to change.
    const bool empty = size >= 2 && edit.packet[at + size - 2] == '/';
    edit.open.push_back({empty ? std::string() : new_value(edit, name), at + size, false});
}

void end_element(void *data, const XML_Char *)
{
    xmp_edit &edit = *static_cast<xmp_edit *>(data);
    const open_element element = edit.open.back();
    edit.open.pop_back();
    if (element.value.empty() || element.has_children)
        return;
    const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(edit.parser));
    if (at >= element.text_start)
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

} // namespace

std::string xmp_for_half(const std::string &packet, int width, int height)
{
    const parser_ptr parser(XML_ParserCreateNS(nullptr, name_separator));
    if (!parser)
        return std::string();
    xmp_edit edit{parser.get(),           packet, "1", std::to_string(width),
                  std::to_string(height), {},     {},  false};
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
    std::sort(edit.replacements.begin(), edit.replacements.end(),
              [](const replacement &a, const replacement &b) { return a.at > b.at; });
    std::string half = packet;
    for (const replacement &change : edit.replacements)
        half.replace(change.at, change.size, change.text);
    return half;
}
