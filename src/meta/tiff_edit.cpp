/*
 * Edits a TIFF block in place, finding its way by the layout that walk_tiff made of the same
 * bytes. The edits overwrite bytes at recorded positions, and only cutting off a trailing
 * thumbnail changes the block's length. The layout is read but never updated, so it must still
 * match the block at each call: once entries have been taken out of a table, the block has to be
 * walked again before further edits that use positions in that table.
 */
#include "meta/tiff_edit.h"

#include <algorithm>

namespace {

constexpr std::uint16_t thumbnail_offset_tag = 0x0201;
constexpr std::uint16_t thumbnail_length_tag = 0x0202;
constexpr std::uint16_t strip_offsets_tag = 0x0111;
constexpr std::uint16_t strip_byte_counts_tag = 0x0117;

// Overwrites size bytes that must already exist. Higher bits are dropped, so a negative number
// cast to unsigned lands in two's complement: -2 in two bytes is FF FE in big-endian order.
void write_unsigned(std::string &bytes, std::size_t at, std::size_t size, bool big_endian,
                    std::uint64_t value)
{
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t byte = big_endian ? size - 1 - i : i;
        bytes[at + byte] = static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

// Where the thumbnail's own data lies, by its offset and length entries.
void note_thumbnail_data(const std::string &exif, const tiff_layout &layout,
                         std::uint16_t offset_tag, std::uint16_t length_tag, std::size_t &start,
                         std::size_t &end)
{
    const tiff_entry *offsets = find_entry(layout, tiff_ifd_kind::ifd1, offset_tag);
    const tiff_entry *lengths = find_entry(layout, tiff_ifd_kind::ifd1, length_tag);
    // Offsets and lengths pair up by index, one pair for each strip, so unequal counts can't be
    // matched.
    if (!offsets || !lengths || offsets->count != lengths->count)
        return;
    for (std::uint32_t i = 0; i < offsets->count; ++i) {
        const auto offset = integer_value(exif, layout, *offsets, i);
        const auto length = integer_value(exif, layout, *lengths, i);
        // Stops at the first pair that can't be read or leaves the block; what earlier pairs added
        // to start and end stays.
        if (!offset || !length || *offset < 0 || *length < 0 ||
            !lies_within(std::size_t(*offset), std::size_t(*length), exif.size()))
            return;
        start = std::min(start, std::size_t(*offset));
        end = std::max(end, std::size_t(*offset + *length));
    }
}

} // namespace

bool set_integer_value(std::string &exif, const tiff_layout &layout, const tiff_entry &entry,
                       std::int64_t value, std::uint32_t index)
{
    if (!is_integer_type(entry.type) || index >= entry.count || !entry.value_in_block)
        return false;
    const std::size_t size = tiff_type_size(entry.type);
    const int bits = int(8 * size);
    // The limits follow from the type's width: SHORT takes 0 to 65535, SSHORT -32768 to 32767.
    // Even LONG's 32 bits leave room in the 64-bit shifts.
    const std::int64_t least = is_signed_type(entry.type) ? -(std::int64_t(1) << (bits - 1)) : 0;
    const std::int64_t most = is_signed_type(entry.type) ? (std::int64_t(1) << (bits - 1)) - 1
                                                         : (std::int64_t(1) << bits) - 1;
    if (value < least || value > most)
        return false;
    // A value kept apart that lies over the header or an IFD's table (as
    // only a hostile block has it) is not written, lest the structure break.
    const std::size_t at = entry.value_at + size * index;
    // An inline value stands at at + 8, inside its own table by design, so the overlap test is
    // only for values kept apart.
    if (entry.value_at != entry.at + 8) {
        if (at < tiff_header_size)
            return false;
        for (const tiff_ifd &ifd : layout.ifds)
            if (at < ifd.end && ifd.at < at + size)
                return false;
    }
    write_unsigned(exif, at, size, layout.big_endian, std::uint64_t(value));
    return true;
}

void keep_entries(std::string &exif, const tiff_layout &layout, const std::vector<bool> &kept)
{
    // Runs on across all IFDs, because layout.entries lists them table by table in the order of
    // layout.ifds; kept needs a flag for each entry.
    std::size_t entry = 0;
    for (const tiff_ifd &ifd : layout.ifds) {
        std::size_t to = ifd.at + 2;
        for (unsigned i = 0; i < ifd.count; ++i, ++entry) {
            const std::size_t from = ifd.at + 2 + tiff_entry_size * i;
            if (!kept[entry])
                continue;
            // Entries move as whole 12-byte records, so an inline value travels with its entry
            // while a value kept apart stays put.
            if (to != from)
                exif.replace(to, tiff_entry_size, exif, from, tiff_entry_size);
            to += tiff_entry_size;
        }
        const unsigned count = unsigned((to - ifd.at - 2) / tiff_entry_size);
        if (count == ifd.count)
            continue;
        // The link must be copied before the zeroing, which covers its old place. For a table at 8
        // with three entries, ending at 50, dropping one moves the link from 46 to 34 and zeroes
        // 38 to 49.
        exif.replace(to, 4, exif, ifd.end - 4, 4);
        exif.replace(to + 4, ifd.end - to - 4, ifd.end - to - 4, '\0');
        write_unsigned(exif, ifd.at, 2, layout.big_endian, count);
    }
}

// Values kept apart stay where they are and only their offsets change hands. Type and count are
// not swapped, which is why they must be the same in both.
void swap_values(std::string &exif, const tiff_entry &first, const tiff_entry &second)
{
    // The four bytes after type and count are the value or its offset.
    for (std::size_t i = 0; i < 4; ++i)
        std::swap(exif[first.at + 8 + i], exif[second.at + 8 + i]);
}

void drop_thumbnail(std::string &exif, const tiff_layout &layout)
{
    const tiff_ifd &ifd0 = layout.ifds.front();
    // The link is cleared even when the walk listed no IFD1, so a link it passed over goes too.
    write_unsigned(exif, ifd0.end - 4, 4, layout.big_endian, 0);
    const tiff_ifd *ifd1 = find_ifd(layout, tiff_ifd_kind::ifd1);
    if (!ifd1)
        return;
    // start and end grow to span all that is known of the thumbnail, while rest_end marks how far
    // everything else in the layout reaches.
    std::size_t start = ifd1->at, end = ifd1->end;
    std::size_t rest_end = tiff_header_size;
    for (const tiff_ifd &ifd : layout.ifds)
        if (ifd.kind != tiff_ifd_kind::ifd1)
            rest_end = std::max(rest_end, ifd.end);
    for (const tiff_entry &entry : layout.entries) {
        // Inline values lie within their tables, which are already counted, and values outside the
        // block have no bytes here to count.
        if (!entry.value_in_block || entry.value_at == entry.at + 8)
            continue;
        if (entry.ifd == tiff_ifd_kind::ifd1) {
            start = std::min(start, entry.value_at);
            end = std::max(end, entry.value_at + entry.value_size);
        } else {
            rest_end = std::max(rest_end, entry.value_at + entry.value_size);
        }
    }
    note_thumbnail_data(exif, layout, thumbnail_offset_tag, thumbnail_length_tag, start, end);
    note_thumbnail_data(exif, layout, strip_offsets_tag, strip_byte_counts_tag, start, end);
    // Only a tail is cut: anything after it might be pointed at from inside
    // a maker note.
    if (rest_end <= start && end >= exif.size())
        exif.resize(start);
}
