/*
 * Gathers, while Expat parses, the spans of a packet that speak of a gain map, a motion photo or a
 * container directory, and afterwards turns them into edits. All of it passes through one
 * claim_search: namespace declarations reach it before the start tag they stand in, start tags
 * open claims and items, and end tags close them at the same depth. Nothing is cut during the
 * parse, so claims_left_out must be given the very text the offsets were taken from.
 */
#include "meta/xmp_claims.h"

#include "meta/xmp_markup.h"

namespace {

constexpr char video_left_out[] = "motion photo's video left out: it shows the whole picture";

constexpr char hdrgm_namespace[] = "http://ns.adobe.com/hdr-gain-map/1.0/";
constexpr char camera_namespace[] = "http://ns.google.com/photos/1.0/camera/";
constexpr char container_namespace[] = "http://ns.google.com/photos/1.0/container/";
constexpr char item_namespace[] = "http://ns.google.com/photos/1.0/container/item/";
constexpr char rdf_namespace[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

constexpr const char *motion_photo_fields[] = {
    "MotionPhoto",       "MotionPhotoVersion", "MotionPhotoPresentationTimestampUs", "MicroVideo",
    "MicroVideoVersion", "MicroVideoOffset",   "MicroVideoPresentationTimestampUs",
};

bool is_motion_photo_field(const expanded_name &name)
{
    // The namespace decides, not the prefix, so a packet may bind any prefix to it.
    if (name.space != camera_namespace)
        return false;
    for (const char *field : motion_photo_fields)
        if (name.local == field)
            return true;
    return false;
}

// MotionPhoto and MicroVideo say whether the file is one: 1, or 0 for not.
bool says_motion_photo(const expanded_name &name, const std::string &value)
{
    // A value of " 0 " means no; any other text, even an empty one, means yes. This affects only
    // the line given to reasons, as the field is taken out either way.
    return (name.local == "MotionPhoto" || name.local == "MicroVideo") && trimmed(value) != "0";
}

// What an item's field, by its local name, tells of it.
void note_item_field(directory_item &item, const std::string &local, const xmp_value &value)
{
    // A repeated Semantic or Mime overwrites the earlier one, but every Padding is kept with its
    // place, as each may need its own edit.
    if (local == "Semantic")
        item.semantic = trimmed(value.text);
    else if (local == "Mime")
        item.mime = trimmed(value.text);
    else if (local == "Padding")
        item.paddings.push_back(value);
}

} // namespace

void note_claim_namespace(claim_search &search, const char *prefix, const char *uri)
{
    // A null prefix is the default namespace, kept as an empty string that open_claims looks up as
    // plain xmlns.
    if (uri && std::string(uri) == hdrgm_namespace)
        search.hdrgm_prefixes.push_back(prefix ? prefix : "");
}

void open_claims(claim_search &search, const std::string &packet, const char *name,
                 const char **attributes, std::size_t at, std::size_t size, int depth)
{
    // Expat reports a tag's declarations before the tag, so the prefixes waiting here are this
    // tag's; they are cleared afterwards so that no later tag is searched for them.
    for (const std::string &prefix : search.hdrgm_prefixes) {
        const attribute_place place =
            value_place(packet, at, at + size, prefix.empty() ? "xmlns" : "xmlns:" + prefix);
        if (place.found)
            search.gain_map_fields.push_back({place.spaced_at, place.at + place.size + 1});
    }
    search.hdrgm_prefixes.clear();
    const expanded_name element = split_name(name);
    if (element.space == hdrgm_namespace || is_motion_photo_field(element))
        search.open.push_back(
            {depth, with_leading_space(packet, at), element.space == hdrgm_namespace, false});
    // Depth counts the elements already open: with Directory at 3, its container is at 4 and its
    // items at 5, and an rdf:li at any other depth is no item.
    if (search.directory < 0 && element.space == container_namespace &&
        element.local == "Directory") {
        search.directory = depth;
    } else if (search.directory >= 0 && search.item < 0 && depth == search.directory + 2 &&
               element.space == rdf_namespace && element.local == "li") {
        search.item = depth;
        // The end is provisional until close_claims sets it.
        search.items.push_back({at, at + size, {}, {}, {}});
    }
    for (std::size_t i = 0; attributes[2 * i]; ++i) {
        const expanded_name attribute = split_name(attributes[2 * i]);
        const bool gain_map = attribute.space == hdrgm_namespace;
        const bool motion_photo = is_motion_photo_field(attribute);
        // The item is opened above, so fields on the rdf:li's own tag count too.
        const bool item_field = search.item >= 0 && attribute.space == item_namespace;
        if (!gain_map && !motion_photo && !item_field)
            continue;
        const attribute_place place =
            value_place(packet, at, at + size, qualified_name(attributes[2 * i]));
        if (!place.found)
            continue;
        const xmp_span whole{place.spaced_at, place.at + place.size + 1};
        if (gain_map)
            search.gain_map_fields.push_back(whole);
        if (motion_photo) {
            search.motion_fields.push_back(whole);
            search.motion_photo |= says_motion_photo(attribute, attributes[2 * i + 1]);
        }
        if (item_field)
            note_item_field(search.items.back(), attribute.local,
                            {true, place.at, place.size, attributes[2 * i + 1]});
    }
}

void close_claims(claim_search &search, const char *name, int depth, std::size_t end,
                  const xmp_value &text)
{
    const expanded_name element = split_name(name);
    // Claims can nest with the innermost last, so its depth alone tells whether this end closes
    // one.
    if (!search.open.empty() && search.open.back().depth == depth) {
        const open_claim claim = search.open.back();
        search.open.pop_back();
        (claim.gain_map ? search.gain_map_fields : search.motion_fields)
            .push_back({claim.start, end});
        if (!claim.gain_map && text.found)
            search.motion_photo |= says_motion_photo(element, text.text);
    }
    if (search.item >= 0 && depth > search.item && element.space == item_namespace && text.found)
        note_item_field(search.items.back(), element.local, text);
    // Depths are never negative, so the -1 of a closed item or directory matches nothing.
    if (depth == search.item) {
        search.items.back().end = end;
        search.item = -1;
    } else if (depth == search.directory) {
        search.directory = -1;
    }
}

std::vector<xmp_replacement> claims_left_out(const std::string &packet, const claim_search &search,
                                             bool gain_map, std::vector<std::string> &reasons)
{
    std::vector<xmp_replacement> edits;
    const auto take_out = [&edits](const xmp_span &span) {
        edits.push_back({span.at, span.end - span.at, std::string()});
    };
    if (!gain_map)
        for (const xmp_span &span : search.gain_map_fields)
            take_out(span);
    for (const xmp_span &span : search.motion_fields)
        take_out(span);
    bool video = search.motion_photo;
    for (const directory_item &item : search.items) {
        // A Mime of video/mp4 matches on its first six characters; an empty one does not.
        video |= item.semantic == "MotionPhoto" || item.mime.compare(0, 6, "video/") == 0;
        // A reader finds each item by counting the lengths of those after
        // it back from the file's end: the half carries only its primary
        // and its gain map, one right after the other.
        if (item.semantic == "Primary" || (gain_map && item.semantic == "GainMap")) {
            // A padding of 16 becomes 0 in place, while one already 0 keeps its bytes.
            for (const xmp_value &padding : item.paddings)
                if (trimmed(padding.text) != "0")
                    edits.push_back({padding.at, padding.size, "0"});
        } else {
            // An item without a Semantic is taken out here too.
            take_out({with_leading_space(packet, item.start), item.end});
        }
    }
    if (video)
        reasons.push_back(video_left_out);
    return edits;
}
