#include "meta/exif_for_half.h"

#include "meta/jpeg_room.h"
#include "meta/tiff_edit.h"
#include "meta/tiff_walk.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace {

constexpr char exif_damaged[] = "EXIF damaged, not copied";
constexpr char exif_too_large[] = "EXIF too large for a JPEG segment, kept in the PNG halves only";

constexpr std::uint16_t orientation_tag = 0x0112;
constexpr std::uint16_t x_resolution_tag = 0x011A;
constexpr std::uint16_t y_resolution_tag = 0x011B;
constexpr std::uint16_t subject_area_tag = 0x9214;
constexpr std::uint16_t subject_location_tag = 0xA214;

// The pixel dimensions a block may give, in the order their reasons are
// said, and whether each is the half's width or its height.
struct dimension_tag {
    tiff_ifd_kind ifd;
    std::uint16_t tag;
    const char *name;
    bool across;
};

constexpr dimension_tag dimension_tags[] = {
    {tiff_ifd_kind::exif, 0xA002, "PixelXDimension", true},
    {tiff_ifd_kind::exif, 0xA003, "PixelYDimension", false},
    {tiff_ifd_kind::ifd0, 0x0100, "ImageWidth", true},
    {tiff_ifd_kind::ifd0, 0x0101, "ImageLength", false},
};
constexpr std::size_t dimension_count = sizeof dimension_tags / sizeof dimension_tags[0];

// What becomes of a subject's coordinates in a half: its values there, or
// none, with the reason it is left out ("" for one that is in the other
// half, where it belongs).
struct subject_move {
    std::optional<std::vector<std::int64_t>> values;
    std::string reason;
};

// A point, a circle (and its diameter) or a rectangle (and its width and
// height), centred on a stored pixel, in the half's coordinates.
subject_move subject_for_half(const std::string &exif, const tiff_layout &layout,
                              const tiff_entry &entry, std::uint32_t most_values,
                              const std::string &name, int orientation, const half_place &place)
{
    const std::string damaged = "EXIF " + name + " damaged, left out";
    if (entry.count < 2 || entry.count > most_values)
        return {std::nullopt, damaged};
    std::vector<std::int64_t> values;
    for (std::uint32_t i = 0; i < entry.count; ++i) {
        const std::optional<std::int64_t> value = integer_value(exif, layout, entry, i);
        if (!value)
            return {std::nullopt, damaged};
        values.push_back(*value);
    }
    const pixel_point shown = shown_point({values[0], values[1]}, orientation, place);
    if (!in_half(shown, place)) {
        if (in_either_half(shown, place))
            return {};
        return {std::nullopt, "EXIF " + name + " in neither half, left out"};
    }
    values[0] = shown.x;
    values[1] = shown.y - place.first_row;
    if (values.size() == 4 && turns_a_quarter(orientation))
        std::swap(values[2], values[3]);
    return {values, ""};
}

// What the edits of a half left out, to be said.
struct left_out {
    bool dimensions[dimension_count] = {};
    std::vector<std::string> subject_areas;
    std::vector<std::string> subject_locations;
    std::vector<std::string> shared; // the names of entries whose bytes are another's too
};

// Whether each entry's value shares bytes with another entry's, as only a
// hostile block's can: an edit written there would change the other too
// (a half's height written into its Orientation). IFD1, which no half
// keeps, is not counted. Entries sorted by where their values start: one
// shares bytes when one before it reaches past its start, or the next
// starts before its end.
std::vector<bool> shared_values(const tiff_layout &layout)
{
    const std::vector<tiff_entry> &entries = layout.entries;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].value_size > 0 && entries[i].value_in_block &&
            entries[i].ifd != tiff_ifd_kind::ifd1)
            order.push_back(i);
    std::sort(order.begin(), order.end(), [&entries](std::size_t a, std::size_t b) {
        return entries[a].value_at < entries[b].value_at;
    });
    std::vector<bool> shared(entries.size(), false);
    std::size_t reach = 0; // the furthest end of the values before
    for (std::size_t k = 0; k < order.size(); ++k) {
        const tiff_entry &entry = entries[order[k]];
        const std::size_t end = entry.value_at + entry.value_size;
        shared[order[k]] = (k > 0 && reach > entry.value_at) ||
                           (k + 1 < order.size() && entries[order[k + 1]].value_at < end);
        reach = std::max(reach, end);
    }
    return shared;
}

void note_shared(left_out &dropped, const std::string &name)
{
    if (std::find(dropped.shared.begin(), dropped.shared.end(), name) == dropped.shared.end())
        dropped.shared.push_back(name);
}

const dimension_tag *dimension_of(const tiff_entry &entry)
{
    for (const dimension_tag &dimension : dimension_tags)
        if (entry.ifd == dimension.ifd && entry.tag == dimension.tag)
            return &dimension;
    return nullptr;
}

// Writes the subject's values in the half, each in the entry's own type;
// false, with the reason set, when they are none or one does not fit.
bool place_subject(std::string &half, const std::string &exif, const tiff_layout &layout,
                   const tiff_entry &entry, int orientation, const half_place &place,
                   std::string &reason)
{
    const bool area = entry.tag == subject_area_tag;
    const std::string name = area ? "SubjectArea" : "SubjectLocation";
    const subject_move move =
        subject_for_half(exif, layout, entry, area ? 4 : 2, name, orientation, place);
    reason = move.reason;
    if (!move.values)
        return false;
    for (std::uint32_t i = 0; i < move.values->size(); ++i)
        if (!set_integer_value(half, layout, entry, (*move.values)[i], i)) {
            reason = "EXIF " + name + " does not fit the half's " +
                     std::to_string((*move.values)[i]) + ", left out";
            return false;
        }
    return true;
}

// The name of an entry a half's edits write into, in its lines; none for
// one they leave as it is. The subject is moved only with a place.
const char *edited_name(const tiff_entry &entry, bool with_place)
{
    if (entry.ifd == tiff_ifd_kind::ifd0 && entry.tag == orientation_tag)
        return "Orientation";
    if (const dimension_tag *dimension = dimension_of(entry))
        return dimension->name;
    if (with_place && entry.ifd == tiff_ifd_kind::exif && entry.tag == subject_area_tag)
        return "SubjectArea";
    if (with_place && entry.ifd == tiff_ifd_kind::exif && entry.tag == subject_location_tag)
        return "SubjectLocation";
    return nullptr;
}

// Swaps the resolutions across and down for a quarter turn. Two that share
// their bytes whole (as a writer may store one value for both) are alike,
// and stay; where either shares bytes with another entry otherwise, a swap
// would change that entry too, and both are left out.
void swap_resolutions(std::string &half, const tiff_layout &layout, int orientation,
                      const std::vector<bool> &shared, std::vector<bool> &kept, left_out &dropped)
{
    const tiff_entry *across = find_entry(layout, tiff_ifd_kind::ifd0, x_resolution_tag);
    const tiff_entry *down = find_entry(layout, tiff_ifd_kind::ifd0, y_resolution_tag);
    if (!turns_a_quarter(orientation) || !across || !down || across->type != down->type ||
        across->count != down->count ||
        (across->value_at == down->value_at && across->value_size == down->value_size))
        return;
    const std::size_t across_index = std::size_t(across - layout.entries.data());
    const std::size_t down_index = std::size_t(down - layout.entries.data());
    if (shared[across_index] || shared[down_index]) {
        kept[across_index] = kept[down_index] = false;
        note_shared(dropped, "XResolution");
        note_shared(dropped, "YResolution");
        return;
    }
    swap_values(half, *across, *down);
}

// The half's block, made from one walk of exif: the thumbnail unlinked,
// every Orientation 1 and every pixel dimension the half's, each in its
// entry's own type, the resolutions swapped by a quarter turn and, with a
// place, the subject moved into the half. An entry that cannot take its
// value is taken out of its table. Nothing else moves.
std::string edited(const std::string &exif, const tiff_layout &layout, int orientation, int width,
                   int height, const half_place *place, left_out &dropped)
{
    std::string half = exif;
    drop_thumbnail(half, layout);
    std::vector<bool> kept(layout.entries.size(), true);
    const std::vector<bool> shared = shared_values(layout);
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        const tiff_entry &entry = layout.entries[i];
        const char *name = edited_name(entry, place != nullptr);
        if (name && shared[i]) {
            kept[i] = false;
            note_shared(dropped, name);
        } else if (entry.ifd == tiff_ifd_kind::ifd0 && entry.tag == orientation_tag) {
            // An entry that holds no number is left out, as a reader could
            // take its text for a turn.
            kept[i] = set_integer_value(half, layout, entry, 1);
        } else if (const dimension_tag *dimension = dimension_of(entry)) {
            kept[i] = set_integer_value(half, layout, entry, dimension->across ? width : height);
            if (!kept[i])
                dropped.dimensions[dimension - dimension_tags] = true;
        } else if (place && entry.ifd == tiff_ifd_kind::exif &&
                   (entry.tag == subject_area_tag || entry.tag == subject_location_tag)) {
            std::string reason;
            kept[i] = place_subject(half, exif, layout, entry, orientation, *place, reason);
            if (!kept[i] && !reason.empty())
                (entry.tag == subject_area_tag ? dropped.subject_areas : dropped.subject_locations)
                    .push_back(reason);
        }
    }
    swap_resolutions(half, layout, orientation, shared, kept, dropped);
    keep_entries(half, layout, kept);
    return half;
}

} // namespace

int exif_orientation(const std::string &exif)
{
    const std::optional<tiff_layout> layout = walk_tiff(exif);
    if (!layout)
        return 1;
    const tiff_entry *entry = find_entry(*layout, tiff_ifd_kind::ifd0, orientation_tag);
    const std::optional<std::int64_t> value =
        entry ? integer_value(exif, *layout, *entry) : std::nullopt;
    return value && *value >= 1 && *value <= 8 ? int(*value) : 1;
}

std::string exif_for_half(const std::string &exif, int orientation, const half_place &place,
                          std::vector<std::string> &reasons)
{
    const int width = place.picture_width, height = place.rows;
    const std::optional<tiff_layout> layout = walk_tiff(exif);
    if (!layout) {
        reasons.push_back(exif_damaged);
        return std::string();
    }
    left_out dropped;
    const std::string half = edited(exif, *layout, orientation, width, height, &place, dropped);
    for (std::size_t i = 0; i < dimension_count; ++i)
        if (dropped.dimensions[i])
            reasons.push_back(
                std::string("EXIF ") + dimension_tags[i].name + " does not fit the half's " +
                std::to_string(dimension_tags[i].across ? width : height) + ", left out");
    // The edits of a sound block change nothing when made again; where the
    // half does not walk, or they do, the block's values overlap its own
    // structure, as only a hostile block's can, and it is damaged after all.
    const std::optional<tiff_layout> again = walk_tiff(half);
    left_out ignored;
    if (!again || edited(half, *again, 1, width, height, nullptr, ignored) != half) {
        reasons.push_back(exif_damaged);
        return std::string();
    }
    // A block with nothing left in IFD0 is not worth a segment.
    if (again->ifds.front().count == 0)
        return std::string();
    if (half.size() > most_jpeg_exif_bytes)
        reasons.push_back(exif_too_large);
    for (const std::string &name : dropped.shared)
        reasons.push_back("EXIF " + name + " damaged, left out");
    reasons.insert(reasons.end(), dropped.subject_areas.begin(), dropped.subject_areas.end());
    reasons.insert(reasons.end(), dropped.subject_locations.begin(),
                   dropped.subject_locations.end());
    return half;
}
