/*
 * Recognises, reads and writes the MPF index that a JPEG carries in an APP2 payload. Reading
 * strips the four-byte name and hands the rest to the TIFF walker, so offsets count from the byte
 * order mark, then checks the picture count against the size of the entry table before reading it.
 * Writing goes the other way, appending name, header, IFD and two MP entries strictly in file
 * order, since each position is worked out from the sizes before it.
 */
#include "meta/mpf.h"

#include "meta/tiff_walk.h"

namespace {

constexpr char mpf_name[] = "MPF"; // and its terminating zero
constexpr std::size_t mpf_name_size = sizeof mpf_name;

constexpr std::uint16_t version_tag = 0xB000;
constexpr std::uint16_t number_of_images_tag = 0xB001;
constexpr std::uint16_t mp_entry_tag = 0xB002;
constexpr std::uint16_t long_type = 4;
constexpr std::uint16_t undefined_type = 7;
constexpr std::size_t mp_entry_bytes = 16;
constexpr std::size_t half_entries = 2;
constexpr char mpf_version[] = "0100";
// An MP entry's attribute: whether it has dependent pictures, or is one.
// The halves list none of the pictures those flags name.
constexpr std::uint32_t dependent_flags = 0xC0000000;
// An MP entry's kind, of which the large thumbnails are a class.
constexpr std::uint32_t kind_class_mask = 0x00FF0000;
constexpr std::uint32_t thumbnail_class = 0x00010000;

// Appends byte by byte, so the result doesn't depend on the machine's own byte order: 0x1234 in
// two bytes gives 12 34 when big_endian, 34 12 otherwise.
void put_number(std::string &bytes, std::uint32_t value, std::size_t size, bool big_endian)
{
    for (std::size_t i = 0; i < size; ++i)
        bytes += static_cast<char>(value >> (8 * (big_endian ? size - 1 - i : i)) & 0xFF);
}

// Writes only the first 8 of an entry's 12 bytes; the caller must append the four bytes of the
// value or its offset next, or the later entries shift.
void put_ifd_entry(std::string &bytes, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                   bool big_endian)
{
    put_number(bytes, tag, 2, big_endian);
    put_number(bytes, type, 2, big_endian);
    put_number(bytes, count, 4, big_endian);
}

void put_mp_entry(std::string &bytes, std::uint32_t attribute, std::uint32_t size,
                  std::uint32_t offset, bool big_endian)
{
    // Clearing the top two bits keeps the rest of the attribute: 0x80030000 becomes 0x00030000. It
    // agrees with the zero dependent numbers written below.
    put_number(bytes, attribute & ~dependent_flags, 4, big_endian);
    put_number(bytes, size, 4, big_endian);
    put_number(bytes, offset, 4, big_endian);
    put_number(bytes, 0, 4, big_endian); // no dependent pictures
}

} // namespace

bool is_mpf_payload(std::string_view payload)
{
    // The compared name includes its zero byte, so "MPF" followed by any other byte is refused.
    return payload.size() >= mpf_name_size &&
           payload.compare(0, mpf_name_size, std::string_view(mpf_name, mpf_name_size)) == 0;
}

std::optional<mp_index> read_mp_index(std::string_view payload)
{
    if (!is_mpf_payload(payload))
        return std::nullopt;
    const std::string tiff(payload.substr(mpf_offsets_base));
    const std::optional<tiff_layout> layout = walk_tiff(tiff);
    if (!layout)
        return std::nullopt;
    const tiff_entry *images = find_entry(*layout, tiff_ifd_kind::ifd0, number_of_images_tag);
    const tiff_entry *entries = find_entry(*layout, tiff_ifd_kind::ifd0, mp_entry_tag);
    // With value_in_block required here, the loop below can read the entry table without further
    // bounds checks.
    if (!images || !entries || images->type != long_type || images->count != 1 ||
        entries->type != undefined_type || !entries->value_in_block)
        return std::nullopt;
    const std::optional<std::int64_t> count = integer_value(tiff, *layout, *images);
    // The table must be exactly 16 bytes a picture: for a count of 2, 32 bytes pass, while 40
    // bytes pass the division (40 / 16 is 2) but fail on the remainder of 8.
    if (!count || *count == 0 || entries->value_size / mp_entry_bytes != std::uint64_t(*count) ||
        entries->value_size % mp_entry_bytes != 0)
        return std::nullopt;
    const bool big = layout->big_endian;
    mp_index index{big, {}};
    // Takes the first 12 bytes of each 16-byte entry; the last four, the dependent pictures'
    // numbers, are not kept.
    for (std::size_t at = entries->value_at; at < entries->value_at + entries->value_size;
         at += mp_entry_bytes)
        index.entries.push_back({std::uint32_t(read_tiff_number(tiff, at, 4, big)),
                                 std::uint32_t(read_tiff_number(tiff, at + 4, 4, big)),
                                 std::uint32_t(read_tiff_number(tiff, at + 8, 4, big))});
    return index;
}

bool is_preview(std::uint32_t attribute)
{
    // Compares the class byte alone, so flags and the kind's lower bits don't matter: 0x40010002
    // is a preview, 0x00030000 is not.
    return (attribute & kind_class_mask) == thumbnail_class;
}

std::string mpf_index(const mpf_listing &listing, std::uint32_t primary_size,
                      std::uint32_t gain_map_offset, std::uint32_t gain_map_size)
{
    const bool big = listing.big_endian;
    std::string payload(mpf_name, mpf_name_size);
    // The explicit length of 4 is needed because the mark holds a zero byte, at which a plain C
    // string would end.
    payload += big ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    const std::uint32_t ifd = 8;
    const std::uint32_t tags = 3;
    put_number(payload, ifd, 4, big);
    put_number(payload, tags, 2, big);
    put_ifd_entry(payload, version_tag, undefined_type, 4, big);
    payload.append(mpf_version, 4);
    put_ifd_entry(payload, number_of_images_tag, long_type, 1, big);
    put_number(payload, half_entries, 4, big);
    // These 32 bytes don't fit in an entry's four value bytes, so an offset follows: 8 + 2 + 3 *
    // 12 + 4 = 50 from the byte order mark. With the 4-byte name before it and the 32 bytes after
    // it, the payload comes to the 86 of mpf_index_bytes.
    put_ifd_entry(payload, mp_entry_tag, undefined_type, half_entries * mp_entry_bytes, big);
    // The entries follow the IFD and its (empty) link to a next one.
    put_number(payload, ifd + 2 + tags * tiff_entry_size + 4, 4, big);
    put_number(payload, 0, 4, big);
    put_mp_entry(payload, listing.primary_attribute, primary_size, 0, big);
    put_mp_entry(payload, listing.gain_map_attribute, gain_map_size, gain_map_offset, big);
    return payload;
}
