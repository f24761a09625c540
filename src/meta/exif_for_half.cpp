#include "meta/exif_for_half.h"

#include "meta/jpeg_room.h"
#include "meta/tiff_edit.h"
#include "meta/tiff_walk.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace {

constexpr char exif_damaged[] = "EXIF damaged, not copied";
constexpr char exif_too_large[] = "EXIF too large for a JPEG segment, kept in the PNG halves only";

constexpr std::uint16_t orientation_tag = 0x0112;
constexpr std::uint16_t x_resolution_tag = 0x011A;
constexpr std::uint16_t y_resolution_tag = 0x011B;
constexpr std::uint16_t image_width_tag = 0x0100;
constexpr std::uint16_t image_length_tag = 0x0101;
constexpr std::uint16_t pixel_x_dimension_tag = 0xA002;
constexpr std::uint16_t pixel_y_dimension_tag = 0xA003;
constexpr std::uint16_t subject_area_tag = 0x9214;
constexpr std::uint16_t subject_location_tag = 0xA214;

bool turns_a_quarter(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Sets value in every entry of the tag in the IFD (a block may repeat a
// tag), each in its own type; an entry that cannot hold it is left out.
// Returns whether one was left out.
bool set_everywhere(std::string &exif, tiff_ifd_kind ifd, std::uint16_t tag, int value)
{
    bool left_out = false;
    for (std::size_t index = 0;;) {
        const std::optional<tiff_layout> layout = walk_tiff(exif);
        if (!layout)
            return left_out;
        std::vector<const tiff_entry *> entries;
        for (const tiff_entry &entry : layout->entries)
            if (entry.ifd == ifd && entry.tag == tag)
                entries.push_back(&entry);
        if (index >= entries.size())
            return left_out;
        if (set_integer_value(exif, *layout, *entries[index], value)) {
            ++index;
        } else {
            // The next one moves up into this one's place.
            remove_entry(exif, *layout, *entries[index]);
            left_out = true;
        }
    }
}

// A pixel dimension, where the block gives it, becomes the half's.
void set_dimension(std::string &exif, tiff_ifd_kind ifd, std::uint16_t tag, const char *name,
                   int value, std::vector<std::string> &reasons)
{
    if (set_everywhere(exif, ifd, tag, value))
        reasons.push_back(std::string("EXIF ") + name + " does not fit the half's " +
                          std::to_string(value) + ", left out");
}

// Orientation 1; an entry that holds no number is left out, as a reader
// could take its text for a turn.
void set_upright(std::string &exif)
{
    set_everywhere(exif, tiff_ifd_kind::ifd0, orientation_tag, 1);
}

void swap_resolutions(std::string &exif)
{
    const std::optional<tiff_layout> layout = walk_tiff(exif);
    if (!layout)
        return;
    const tiff_entry *across = find_entry(*layout, tiff_ifd_kind::ifd0, x_resolution_tag);
    const tiff_entry *down = find_entry(*layout, tiff_ifd_kind::ifd0, y_resolution_tag);
    if (across && down && across->type == down->type && across->count == down->count)
        swap_values(exif, *across, *down);
}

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

// Moves every entry of the subject's tag in the Exif IFD into the half, each
// in its own type; one that falls outside the half, or cannot hold its
// values there, is left out.
void move_subject(std::string &exif, std::uint16_t tag, std::uint32_t most_values,
                  const std::string &name, int orientation, const half_place &place,
                  std::vector<std::string> &reasons)
{
    for (std::size_t index = 0;;) {
        const std::optional<tiff_layout> layout = walk_tiff(exif);
        if (!layout)
            return;
        std::vector<const tiff_entry *> entries;
        for (const tiff_entry &entry : layout->entries)
            if (entry.ifd == tiff_ifd_kind::exif && entry.tag == tag)
                entries.push_back(&entry);
        if (index >= entries.size())
            return;
        const tiff_entry &entry = *entries[index];
        subject_move move =
            subject_for_half(exif, *layout, entry, most_values, name, orientation, place);
        for (std::uint32_t i = 0; move.values && i < move.values->size(); ++i)
            if (!set_integer_value(exif, *layout, entry, (*move.values)[i], i))
                move = {std::nullopt, "EXIF " + name + " does not fit the half's " +
                                          std::to_string((*move.values)[i]) + ", left out"};
        if (move.values) {
            ++index;
            continue;
        }
        // The next one moves up into this one's place.
        remove_entry(exif, *layout, entry);
        if (!move.reason.empty())
            reasons.push_back(move.reason);
    }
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

namespace {

// The edits a half's EXIF takes, in place; none when the block cannot be
// walked, before or after them.
std::optional<std::string> edited_for_half(const std::string &exif, int orientation, int width,
                                           int height, std::vector<std::string> &reasons)
{
    const std::optional<tiff_layout> layout = walk_tiff(exif);
    if (!layout)
        return std::nullopt;
    std::string half = exif;
    drop_thumbnail(half, *layout);
    set_upright(half);
    if (turns_a_quarter(orientation))
        swap_resolutions(half);
    set_dimension(half, tiff_ifd_kind::exif, pixel_x_dimension_tag, "PixelXDimension", width,
                  reasons);
    set_dimension(half, tiff_ifd_kind::exif, pixel_y_dimension_tag, "PixelYDimension", height,
                  reasons);
    set_dimension(half, tiff_ifd_kind::ifd0, image_width_tag, "ImageWidth", width, reasons);
    set_dimension(half, tiff_ifd_kind::ifd0, image_length_tag, "ImageLength", height, reasons);
    // A value that overlaps the structure (as only a hostile block has) can
    // break it when it is written; such a block is damaged after all.
    if (!walk_tiff(half))
        return std::nullopt;
    return half;
}

} // namespace

std::string exif_for_half(const std::string &exif, int orientation, int width, int height,
                          std::vector<std::string> &reasons)
{
    const std::optional<std::string> half =
        edited_for_half(exif, orientation, width, height, reasons);
    // The edits of a sound block change nothing when made again; where they
    // do, the block's values overlap its own structure, as only a hostile
    // block's can, and it is damaged after all.
    std::vector<std::string> again_reasons;
    if (!half || edited_for_half(*half, 1, width, height, again_reasons) != half) {
        reasons.push_back(exif_damaged);
        return std::string();
    }
    // A block with nothing left in IFD0 is not worth a segment.
    if (walk_tiff(*half)->ifds.front().count == 0)
        return std::string();
    if (half->size() > most_jpeg_exif_bytes)
        reasons.push_back(exif_too_large);
    return *half;
}

std::string exif_subject_for_half(std::string exif, int orientation, const half_place &place,
                                  std::vector<std::string> &reasons)
{
    move_subject(exif, subject_area_tag, 4, "SubjectArea", orientation, place, reasons);
    move_subject(exif, subject_location_tag, 2, "SubjectLocation", orientation, place, reasons);
    return exif;
}
