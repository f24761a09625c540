#include "meta/exif_offsets.h"

#include "meta/tiff_walk.h"

#include <optional>

namespace {

constexpr std::uint16_t make_tag = 0x010F;
constexpr std::uint16_t maker_note_tag = 0x927C;
constexpr std::uint16_t decision_data_tag = 0x0083;
constexpr std::uint16_t long_type = 4;
constexpr char canon[] = "Canon";

void write_number(std::string &bytes, std::size_t at, std::uint32_t value, bool big_endian)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * (big_endian ? 3 - i : i)) & 0xFF);
}

// Where Canon's maker note in exif keeps the decision data's offset: the
// value of its entry, a LONG, in the IFD the maker note is (counted in the
// block's byte order); none when the camera is no Canon or it has none.
std::optional<std::size_t> decision_data_offset(const std::string &exif, const tiff_layout &layout)
{
    const tiff_entry *make = find_entry(layout, tiff_ifd_kind::ifd0, make_tag);
    const tiff_entry *note = find_entry(layout, tiff_ifd_kind::exif, maker_note_tag);
    if (!make || !make->value_in_block || make->value_size < sizeof canon - 1 ||
        exif.compare(make->value_at, sizeof canon - 1, canon) != 0 || !note ||
        !note->value_in_block || note->value_size < 2)
        return std::nullopt;
    const std::size_t count = read_tiff_number(exif, note->value_at, 2, layout.big_endian);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = note->value_at + 2 + i * tiff_entry_size;
        if (!lies_within(at, tiff_entry_size, note->value_at + note->value_size))
            break;
        if (read_tiff_number(exif, at, 2, layout.big_endian) == decision_data_tag &&
            read_tiff_number(exif, at + 2, 2, layout.big_endian) == long_type &&
            read_tiff_number(exif, at + 4, 4, layout.big_endian) == 1)
            return at + 8;
    }
    return std::nullopt;
}

} // namespace

png_exif_block exif_for_png(const std::string &exif, std::uint64_t exif_offset)
{
    png_exif_block png{exif, {}};
    const std::optional<tiff_layout> layout = exif_offset ? walk_tiff(exif) : std::nullopt;
    const std::optional<std::size_t> at =
        layout ? decision_data_offset(exif, *layout) : std::nullopt;
    if (!at)
        return png;
    const std::uint64_t value = read_tiff_number(exif, *at, 4, layout->big_endian);
    if (value == 0)
        return png;
    // The data that lay outside the EXIF segment is in no PNG half.
    const std::uint64_t inside = value - exif_offset;
    const bool in_block = value >= exif_offset + tiff_header_size && inside < exif.size();
    write_number(png.exif, *at, in_block ? static_cast<std::uint32_t>(inside) : 0,
                 layout->big_endian);
    if (in_block)
        png.file_offsets.push_back(*at);
    return png;
}
