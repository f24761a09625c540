/*
 * Turns a TIFF block into a flat list of IFDs and entries, then reads and edits values through the
 * positions in that list. walk_tiff comes first: it checks the header, walks IFD0 and the IFDs
 * reached from it, and records where each entry's value lies and whether that is inside the block.
 * The readers and editors rely on those positions and on the byte order kept beside them, so the
 * layout they get must describe the block they get.
 */
#include "meta/exif_edit.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::size_t tiff_header_size = 8;
constexpr std::size_t entry_size = 12;
constexpr std::uint16_t tiff_magic = 42;

constexpr std::uint16_t exif_ifd_tag = 0x8769;
constexpr std::uint16_t gps_ifd_tag = 0x8825;
constexpr std::uint16_t interoperability_ifd_tag = 0xA005;
constexpr std::uint16_t thumbnail_offset_tag = 0x0201;
constexpr std::uint16_t thumbnail_length_tag = 0x0202;
constexpr std::uint16_t strip_offsets_tag = 0x0111;
constexpr std::uint16_t strip_byte_counts_tag = 0x0117;

enum tiff_type : std::uint16_t {
    type_byte = 1,
    type_ascii,
    type_short,
    type_long,
    type_rational,
    type_sbyte,
    type_undefined,
    type_sshort,
    type_slong,
    type_srational,
    type_float,
    type_double,
    type_ifd,
};

// 0 marks an unknown type, which entry_at takes as a value it cannot place.
std::size_t type_size(std::uint16_t type)
{
    switch (type) {
    case type_byte:
    case type_ascii:
    case type_sbyte:
    case type_undefined:
        return 1;
    case type_short:
    case type_sshort:
        return 2;
    case type_long:
    case type_slong:
    case type_float:
    case type_ifd:
        return 4;
    case type_rational:
    case type_srational:
    case type_double:
        return 8;
    default:
        return 0;
    }
}

// Takes the most significant byte first, so a little-endian number is read from its last byte
// back: 2A 00 gives 0x002A, which is 42. The caller must have checked that the bytes lie in the
// block.
std::uint64_t read_unsigned(const std::string &bytes, std::size_t at, std::size_t size,
                            bool big_endian)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t byte = big_endian ? i : size - 1 - i;
        // Without the cast, a byte of 0x80 or more could be sign-extended and overwrite the bits
        // already gathered.
        value = value << 8 | static_cast<unsigned char>(bytes[at + byte]);
    }
    return value;
}

void write_unsigned(std::string &bytes, std::size_t at, std::size_t size, bool big_endian,
                    std::uint64_t value)
{
    // Here i counts from the least significant byte. Bits of value above size bytes are dropped,
    // so -1 in two bytes becomes FF FF.
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t byte = big_endian ? size - 1 - i : i;
        bytes[at + byte] = static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

bool fits(std::size_t at, std::size_t size, std::size_t total)
{
    // Comparing at first keeps total - at from wrapping, and no sum is formed that could overflow.
    return at <= total && size <= total - at;
}

struct walk {
    const std::string &exif;
    tiff_layout layout;
    std::vector<std::size_t> visited;
};

std::uint64_t read_at(const walk &state, std::size_t at, std::size_t size)
{
    return read_unsigned(state.exif, at, size, state.layout.big_endian);
}

// The caller must have checked that the 12 bytes at this position lie in the block: tag, type,
// count, then the value or its offset.
tiff_entry entry_at(const walk &state, tiff_ifd_kind ifd, std::size_t at)
{
    tiff_entry entry{ifd,
                     static_cast<std::uint16_t>(read_at(state, at, 2)),
                     static_cast<std::uint16_t>(read_at(state, at + 2, 2)),
                     static_cast<std::uint32_t>(read_at(state, at + 4, 4)),
                     at,
                     0,
                     0,
                     false};
    // Multiplied in 64 bits, as a 32-bit count times 8 can exceed 32 bits.
    const std::uint64_t size = std::uint64_t(type_size(entry.type)) * entry.count;
    if (type_size(entry.type) == 0)
        return entry;
    entry.value_size = static_cast<std::size_t>(
        std::min<std::uint64_t>(size, std::numeric_limits<std::size_t>::max()));
    // A value of up to four bytes stands in the entry itself, a longer one where the offset
    // points: two SHORTs are inline, three are kept apart.
    entry.value_at = size <= 4 ? at + 8 : static_cast<std::size_t>(read_at(state, at + 8, 4));
    entry.value_in_block = size <= 4 || fits(entry.value_at, entry.value_size, state.exif.size());
    return entry;
}

// The IFD at offset, with its entries; false when it does not lie whole
// in the block, was met before or overlaps one met before.
bool walk_ifd(walk &state, tiff_ifd_kind kind, std::uint64_t offset)
{
    const std::size_t total = state.exif.size();
    // An offset of 0, which stands for no IFD, fails the first test. walk_tiff has made sure of at
    // least 8 bytes, so total - 2 cannot wrap.
    if (offset < tiff_header_size || offset > total - 2 ||
        std::find(state.visited.begin(), state.visited.end(), offset) != state.visited.end())
        return false;
    const auto at = static_cast<std::size_t>(offset);
    const auto count = static_cast<unsigned>(read_at(state, at, 2));
    // A table is a 2-byte count, the entries and a 4-byte link: three entries at offset 8 end at 8
    // + 2 + 36 + 4 = 50.
    if (!fits(at + 2, entry_size * count + 4, total))
        return false;
    // A table that overlaps another one is passed over, so that an edit of
    // one can never rewrite the other.
    const std::size_t end = at + 2 + entry_size * count + 4;
    for (const tiff_ifd &other : state.layout.ifds)
        if (at < other.end && other.at < end)
            return false;
    state.visited.push_back(at);
    state.layout.ifds.push_back({kind, at, count, end});
    for (unsigned i = 0; i < count; ++i)
        state.layout.entries.push_back(entry_at(state, kind, at + 2 + entry_size * i));
    return true;
}

// The offset a pointer entry gives, 0 when it is not one.
std::uint64_t pointed_ifd(const walk &state, tiff_ifd_kind ifd, std::uint16_t tag)
{
    const tiff_entry *entry = find_entry(state.layout, ifd, tag);
    // A single four-byte value is inline, within a table already checked, so it can be read
    // without looking at value_in_block.
    if (!entry || entry->count != 1 || (entry->type != type_long && entry->type != type_ifd))
        return 0;
    return read_at(state, entry->value_at, 4);
}

bool is_integer_type(std::uint16_t type)
{
    return type == type_byte || type == type_short || type == type_long || type == type_sbyte ||
           type == type_sshort || type == type_slong;
}

bool is_signed_type(std::uint16_t type)
{
    return type == type_sbyte || type == type_sshort || type == type_slong;
}

const tiff_ifd *ifd_of(const tiff_layout &layout, tiff_ifd_kind kind)
{
    for (const tiff_ifd &ifd : layout.ifds)
        if (ifd.kind == kind)
            return &ifd;
    return nullptr;
}

// Where the thumbnail's own data lies, by its offset and length entries.
void note_thumbnail_data(const std::string &exif, const tiff_layout &layout,
                         std::uint16_t offset_tag, std::uint16_t length_tag, std::size_t &start,
                         std::size_t &end)
{
    const tiff_entry *offsets = find_entry(layout, tiff_ifd_kind::ifd1, offset_tag);
    const tiff_entry *lengths = find_entry(layout, tiff_ifd_kind::ifd1, length_tag);
    if (!offsets || !lengths || offsets->count != lengths->count)
        return;
    // Offsets and lengths pair up by index, and each pair widens the range from start to end: with
    // 200 to 300 so far, a strip of 100 bytes at 320 makes it 200 to 420.
    for (std::uint32_t i = 0; i < offsets->count; ++i) {
        const auto offset = integer_value(exif, layout, *offsets, i);
        const auto length = integer_value(exif, layout, *lengths, i);
        if (!offset || !length || *offset < 0 || *length < 0 ||
            !fits(std::size_t(*offset), std::size_t(*length), exif.size()))
            return;
        start = std::min(start, std::size_t(*offset));
        end = std::max(end, std::size_t(*offset + *length));
    }
}

} // namespace

std::optional<tiff_layout> walk_tiff(const std::string &exif)
{
    if (exif.size() < tiff_header_size)
        return std::nullopt;
    walk state{exif, {}, {}};
    // The byte order must be set before the first read_at, which takes it from the layout.
    if (exif.compare(0, 2, "MM") == 0)
        state.layout.big_endian = true;
    else if (exif.compare(0, 2, "II") != 0)
        return std::nullopt;
    if (read_at(state, 2, 2) != tiff_magic ||
        !walk_ifd(state, tiff_ifd_kind::ifd0, read_at(state, 4, 4)))
        return std::nullopt;
    // A copy, not a reference: the walks below append to the vector and may move its elements.
    const tiff_ifd ifd0 = state.layout.ifds.front();
    // These IFDs are optional, so the results are ignored. The EXIF one must be walked before the
    // interoperability one, whose pointer is looked up among its entries.
    walk_ifd(state, tiff_ifd_kind::exif, pointed_ifd(state, tiff_ifd_kind::ifd0, exif_ifd_tag));
    walk_ifd(state, tiff_ifd_kind::gps, pointed_ifd(state, tiff_ifd_kind::ifd0, gps_ifd_tag));
    walk_ifd(state, tiff_ifd_kind::interoperability,
             pointed_ifd(state, tiff_ifd_kind::exif, interoperability_ifd_tag));
    // The link to IFD1 is the last four bytes of IFD0's table. IFD1's own link is not followed.
    walk_ifd(state, tiff_ifd_kind::ifd1, read_at(state, ifd0.end - 4, 4));
    // A member of a local is not moved from on return by itself, so without std::move the vectors
    // would be copied.
    return std::move(state.layout);
}

// Gives the first match when a tag is repeated. The pointer goes into layout.entries and holds
// only until that vector changes.
const tiff_entry *find_entry(const tiff_layout &layout, tiff_ifd_kind ifd, std::uint16_t tag)
{
    for (const tiff_entry &entry : layout.entries)
        if (entry.ifd == ifd && entry.tag == tag)
            return &entry;
    return nullptr;
}

std::optional<std::int64_t> integer_value(const std::string &exif, const tiff_layout &layout,
                                          const tiff_entry &entry, std::uint32_t index)
{
    // value_in_block covers the whole array, so with index below count the bytes read lie in the
    // block.
    if (!is_integer_type(entry.type) || index >= entry.count || !entry.value_in_block)
        return std::nullopt;
    const std::size_t size = type_size(entry.type);
    const std::uint64_t raw =
        read_unsigned(exif, entry.value_at + size * index, size, layout.big_endian);
    // A set top bit means a negative number: an SSHORT of 0xFFFE is 65534 - 65536 = -2.
    if (is_signed_type(entry.type) && raw >> (8 * size - 1))
        return std::int64_t(raw) - (std::int64_t(1) << (8 * size));
    return std::int64_t(raw);
}

std::optional<double> rational_value(const std::string &exif, const tiff_layout &layout,
                                     const tiff_entry &entry)
{
    if (entry.type != type_rational || entry.count < 1 || !entry.value_in_block)
        return std::nullopt;
    const std::uint64_t numerator = read_unsigned(exif, entry.value_at, 4, layout.big_endian);
    const std::uint64_t denominator = read_unsigned(exif, entry.value_at + 4, 4, layout.big_endian);
    if (denominator == 0)
        return std::nullopt;
    return double(numerator) / double(denominator);
}

bool set_integer_value(std::string &exif, const tiff_layout &layout, const tiff_entry &entry,
                       std::int64_t value, std::uint32_t index)
{
    if (!is_integer_type(entry.type) || index >= entry.count || !entry.value_in_block)
        return false;
    const std::size_t size = type_size(entry.type);
    const int bits = int(8 * size);
    // The types let through have at most 32 bits, so these shifts stay within 64: a SHORT takes 0
    // to 65535, an SSHORT -32768 to 32767.
    const std::int64_t least = is_signed_type(entry.type) ? -(std::int64_t(1) << (bits - 1)) : 0;
    const std::int64_t most = is_signed_type(entry.type) ? (std::int64_t(1) << (bits - 1)) - 1
                                                         : (std::int64_t(1) << bits) - 1;
    if (value < least || value > most)
        return false;
    // A value kept apart that lies over the header or an IFD's table (as
    // only a hostile block has it) is not written, lest the structure break.
    const std::size_t at = entry.value_at + size * index;
    // An inline value lies inside a table by nature, so only one kept apart is tested.
    if (entry.value_at != entry.at + 8) {
        if (at < tiff_header_size)
            return false;
        for (const tiff_ifd &ifd : layout.ifds)
            if (at < ifd.end && ifd.at < at + size)
                return false;
    }
    // The cast keeps the two's complement bits, of which the low bytes are written: -2 as a
    // little-endian SSHORT is FE FF.
    write_unsigned(exif, at, size, layout.big_endian, std::uint64_t(value));
    return true;
}

void remove_entry(std::string &exif, const tiff_layout &layout, const tiff_entry &entry)
{
    for (const tiff_ifd &ifd : layout.ifds) {
        // The table is found by the entry's position. Say it has three entries at 10, 22 and 34,
        // and its link at 46: taking out the one at 22 moves bytes 34 to 49 up to 22, and the link
        // then stands at 38.
        if (entry.at < ifd.at + 2 || entry.at >= ifd.end - 4)
            continue;
        // The later entries and the link to the next IFD move up by one.
        exif.replace(entry.at, ifd.end - entry.at - entry_size, exif, entry.at + entry_size,
                     ifd.end - entry.at - entry_size);
        exif.replace(ifd.end - entry_size, entry_size, entry_size, '\0');
        // The count comes from the layout, not the bytes, so a second removal from this table with
        // the same layout would write the same number again.
        write_unsigned(exif, ifd.at, 2, layout.big_endian, ifd.count - 1);
        return;
    }
}

// Values longer than four bytes stay where they are and only their offsets change places, so
// value_at in the layout no longer fits these entries afterwards.
void swap_values(std::string &exif, const tiff_entry &first, const tiff_entry &second)
{
    // The four bytes after type and count are the value or its offset.
    for (std::size_t i = 0; i < 4; ++i)
        std::swap(exif[first.at + 8 + i], exif[second.at + 8 + i]);
}

void drop_thumbnail(std::string &exif, const tiff_layout &layout)
{
    const tiff_ifd &ifd0 = layout.ifds.front();
    // The link is cleared even when the walk passed over the IFD it leads to.
    write_unsigned(exif, ifd0.end - 4, 4, layout.big_endian, 0);
    const tiff_ifd *ifd1 = ifd_of(layout, tiff_ifd_kind::ifd1);
    if (!ifd1)
        return;
    // start and end grow to span what belongs to IFD1, while rest_end becomes the furthest end of
    // the other tables and values.
    std::size_t start = ifd1->at, end = ifd1->end;
    std::size_t rest_end = tiff_header_size;
    for (const tiff_ifd &ifd : layout.ifds)
        if (ifd.kind != tiff_ifd_kind::ifd1)
            rest_end = std::max(rest_end, ifd.end);
    for (const tiff_entry &entry : layout.entries) {
        // Inline values are already covered by their tables' own ranges.
        if (!entry.value_in_block || entry.value_at == entry.at + 8)
            continue;
        if (entry.ifd == tiff_ifd_kind::ifd1) {
            start = std::min(start, entry.value_at);
            end = std::max(end, entry.value_at + entry.value_size);
        } else {
            rest_end = std::max(rest_end, entry.value_at + entry.value_size);
        }
    }
    // The data may be given by one offset and length or by strips, and both must be counted before
    // the test below. If the rest ends at 400, IFD1 spans 400 to 500 and its data 500 to 1000, a
    // block of 1000 bytes is cut to 400. One of 1020 keeps its size.
    note_thumbnail_data(exif, layout, thumbnail_offset_tag, thumbnail_length_tag, start, end);
    note_thumbnail_data(exif, layout, strip_offsets_tag, strip_byte_counts_tag, start, end);
    // Only a tail is cut: anything after it might be pointed at from inside
    // a maker note.
    if (rest_end <= start && end >= exif.size())
        exif.resize(start);
}
