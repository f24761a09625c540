#include "meta/gain_map.h"

#include "meta/xmp_markup.h"
#include "meta/xmp_text.h"

#include <expat.h>

#include <optional>

namespace {

// Apple marks its auxiliary pictures by their kind in the pixel data info
// namespace, as an element or as an attribute of a description.
constexpr char pixel_data_namespace[] = "http://ns.apple.com/pixeldatainfo/1.0/";
constexpr char kind_name[] = "AuxiliaryImageType";
constexpr char gain_map_kind[] = "urn:com:apple:photo:2020:aux:hdrgainmap";

struct kind_search {
    XML_Parser parser;
    bool in_kind = false;
    std::string text; // of the kind's element, while in it
    bool found = false;
};

bool is_kind_name(const XML_Char *name)
{
    const expanded_name parts = split_name(name);
    return parts.space == pixel_data_namespace && parts.local == kind_name;
}

// A value's white space aside, as the kind's element may wrap it.
bool is_gain_map_kind(const std::string &value)
{
    const std::size_t first = value.find_first_not_of(" \t\r\n");
    const std::size_t last = value.find_last_not_of(" \t\r\n");
    return first != std::string::npos && value.compare(first, last + 1 - first, gain_map_kind) == 0;
}

void stop_found(kind_search &search)
{
    search.found = true;
    XML_StopParser(search.parser, XML_FALSE);
}

void open_element(void *data, const XML_Char *name, const XML_Char **attributes)
{
    auto &search = *static_cast<kind_search *>(data);
    for (const XML_Char **attribute = attributes; *attribute; attribute += 2)
        if (is_kind_name(attribute[0]) && is_gain_map_kind(attribute[1])) {
            stop_found(search);
            return;
        }
    search.in_kind = is_kind_name(name);
    search.text.clear();
}

void close_element(void *data, const XML_Char *name)
{
    auto &search = *static_cast<kind_search *>(data);
    if (search.in_kind && is_kind_name(name) && is_gain_map_kind(search.text))
        stop_found(search);
    search.in_kind = false;
}

void add_text(void *data, const XML_Char *text, int size)
{
    auto &search = *static_cast<kind_search *>(data);
    if (search.in_kind && search.text.size() < sizeof gain_map_kind + 64)
        search.text.append(text, static_cast<std::size_t>(size));
}

} // namespace

bool is_apple_gain_map(const std::string &packet)
{
    const std::optional<std::string> text = xmp_in_utf8(packet, xmp_encoding_of(packet));
    const parser_ptr parser(XML_ParserCreateNS(utf8_name, name_separator));
    if (!text || !parser)
        return false;
    kind_search search{parser.get(), false, std::string(), false};
    XML_SetUserData(parser.get(), &search);
    XML_SetElementHandler(parser.get(), open_element, close_element);
    XML_SetCharacterDataHandler(parser.get(), add_text);
    XML_Parse(parser.get(), text->data(), static_cast<int>(text->size()), XML_TRUE);
    return search.found;
}
