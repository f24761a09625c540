/*
 * Parses an XMP packet with expat and works out where its directory puts the gain map. The
 * start-element handler gathers the directory's items, in document order, into a search object
 * that the parser carries as user data. Only after a complete parse are lengths and paddings added
 * up, from the gain map to the last item. A failed parse or an unreadable number gives none.
 */
#include "meta/container_directory.h"

#include "meta/xmp_markup.h"
#include "meta/xmp_text.h"

#include <expat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

constexpr char item_namespace[] = "http://ns.google.com/photos/1.0/container/item/";
constexpr char gain_map_semantic[] = "GainMap";
// Lengths past this are no file's; a sum of a few stays far from overflow.
constexpr std::uint64_t most_length = std::uint64_t(1) << 48;

struct directory_item {
    bool gain_map = false;
    bool has_length = false;
    std::uint64_t length = 0;
    std::uint64_t padding = 0;
};

struct item_search {
    std::vector<directory_item> items;
    bool damaged = false; // a length or padding that is no number
};

// A decimal number of digits alone; none for anything else.
std::optional<std::uint64_t> length_of(const char *text)
{
    // strtoull would skip leading spaces and take a sign, turning "-1" into a huge number, so the
    // first character must be a digit. This refuses an empty text too.
    if (*text < '0' || *text > '9')
        return std::nullopt;
    // strtoull sets errno on overflow but never clears it, so an old error would pass for a new
    // one.
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > most_length)
        return std::nullopt;
    return value;
}

void note_item(void *data, const XML_Char *, const XML_Char **attributes)
{
    auto &search = *static_cast<item_search *>(data);
    directory_item item;
    bool is_item = false;
    for (const XML_Char **attribute = attributes; *attribute; attribute += 2) {
        const expanded_name name = split_name(attribute[0]);
        if (name.space != item_namespace)
            continue;
        // One attribute in the item namespace makes the element an item, whatever the element's
        // own name.
        is_item = true;
        if (name.local == "Semantic")
            item.gain_map = std::string(attribute[1]) == gain_map_semantic;
        if (name.local != "Length" && name.local != "Padding")
            continue;
        const std::optional<std::uint64_t> value = length_of(attribute[1]);
        if (!value) {
            search.damaged = true;
            continue;
        }
        if (name.local == "Length") {
            item.length = *value;
            item.has_length = true;
        } else {
            item.padding = *value;
        }
    }
    if (is_item)
        search.items.push_back(item);
}

} // namespace

std::optional<directory_gain_map> gain_map_in_directory(const std::string &packet)
{
    const std::optional<std::string> text = xmp_in_utf8(packet, xmp_encoding_of(packet));
    const parser_ptr parser(XML_ParserCreateNS(utf8_name, name_separator));
    // As for a half's edits, the XML up to the last '>' is parsed, so that
    // padding after it does not hide the directory.
    const std::size_t end = text ? text->rfind('>') : std::string::npos;
    // XML_Parse takes its length as an int, hence the upper bound.
    if (!parser || end == std::string::npos || end + 1 > static_cast<std::size_t>(INT32_MAX))
        return std::nullopt;
    item_search search;
    XML_SetUserData(parser.get(), &search);
    XML_SetStartElementHandler(parser.get(), note_item);
    if (XML_Parse(parser.get(), text->data(), static_cast<int>(end + 1), XML_TRUE) !=
            XML_STATUS_OK ||
        search.damaged)
        return std::nullopt;
    std::optional<directory_gain_map> found;
    for (const directory_item &item : search.items) {
        if (!found && item.gain_map) {
            if (!item.has_length || item.length == 0)
                return std::nullopt;
            // The sum starts at 0 because this same pass adds the gain map's own length and
            // padding below. With a GainMap of 5000 bytes and 10 of padding, then a MotionPhoto of
            // 20000 and 8, from_end becomes 25018.
            found = directory_gain_map{item.length, 0};
        }
        if (found)
            found->from_end += item.length + item.padding;
    }
    return found;
}
