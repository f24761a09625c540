/*
 * Walks a TIFF block into a flat list of IFDs and entries, and reads single values from it. The
 * byte order is settled first, as all later reads depend on it; then IFD0 is taken, the IFDs its
 * entries point to, and last the one its link names. An IFD is listed only after its whole table
 * proved to lie in the block, clear of the others, and each entry records whether its value does
 * too. The value readers rely on that flag instead of checking bounds again, so a layout must be
 * used with the block it was made from.
 */
#include "meta/tiff_walk.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint16_t tiff_magic = 42;

constexpr std::uint16_t exif_ifd_tag = 0x8769;
constexpr std::uint16_t gps_ifd_tag = 0x8825;
constexpr std::uint16_t interoperability_ifd_tag = 0xA005;

// These are the type codes as the file stores them, counted up from 1, so the order of the names
// must not change.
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

// Holds the block by reference, so it must not outlive the string given to walk_tiff.
struct walk {
    const std::string &exif;
    tiff_layout layout;
    std::vector<std::size_t> visited;
};

std::uint64_t read_at(const walk &state, std::size_t at, std::size_t size)
{
    return read_tiff_number(state.exif, at, size, state.layout.big_endian);
}

tiff_entry entry_at(const walk &state, tiff_ifd_kind ifd, std::size_t at)
{
    // Reads the 12 bytes at at unchecked: walk_ifd has made sure that the whole table lies in the
    // block.
    tiff_entry entry{ifd,
                     static_cast<std::uint16_t>(read_at(state, at, 2)),
                     static_cast<std::uint16_t>(read_at(state, at + 2, 2)),
                     static_cast<std::uint32_t>(read_at(state, at + 4, 4)),
                     at,
                     0,
                     0,
                     false};
    // Multiplied in 64 bits, since 8 bytes times a 32-bit count can pass 32 bits. Where size_t is
    // narrower, the capped size below then fails the bounds check instead of wrapping to a small
    // one.
    const std::uint64_t size = std::uint64_t(tiff_type_size(entry.type)) * entry.count;
    // An unknown type leaves value_at and value_size at 0 and value_in_block false, so the value
    // readers refuse it.
    if (tiff_type_size(entry.type) == 0)
        return entry;
    entry.value_size = static_cast<std::size_t>(
        std::min<std::uint64_t>(size, std::numeric_limits<std::size_t>::max()));
    entry.value_at = size <= 4 ? at + 8 : static_cast<std::size_t>(read_at(state, at + 8, 4));
    entry.value_in_block =
        size <= 4 || lies_within(entry.value_at, entry.value_size, state.exif.size());
    return entry;
}

// The IFD at offset, with its entries; false when it does not lie whole
// in the block, was met before or overlaps one met before.
bool walk_ifd(walk &state, tiff_ifd_kind kind, std::uint64_t offset)
{
    const std::size_t total = state.exif.size();
    // total - 2 can't wrap, because walk_tiff turns away blocks shorter than the header. An offset
    // of 0, meaning no such IFD, fails the first test.
    if (offset < tiff_header_size || offset > total - 2 ||
        std::find(state.visited.begin(), state.visited.end(), offset) != state.visited.end())
        return false;
    const auto at = static_cast<std::size_t>(offset);
    const auto count = static_cast<unsigned>(read_at(state, at, 2));
    if (!lies_within(at + 2, tiff_entry_size * count + 4, total))
        return false;
    // A table that overlaps another one is passed over, so that an edit of
    // one can never rewrite the other.
    const std::size_t end = at + 2 + tiff_entry_size * count + 4;
    // Both ranges exclude their end: beside a table from 8 to 50, one at 40 is refused and one at
    // 50 is accepted.
    for (const tiff_ifd &other : state.layout.ifds)
        if (at < other.end && other.at < end)
            return false;
    state.visited.push_back(at);
    state.layout.ifds.push_back({kind, at, count, end});
    for (unsigned i = 0; i < count; ++i)
        state.layout.entries.push_back(entry_at(state, kind, at + 2 + tiff_entry_size * i));
    return true;
}

// The offset a pointer entry gives, 0 when it is not one.
std::uint64_t pointed_ifd(const walk &state, tiff_ifd_kind ifd, std::uint16_t tag)
{
    const tiff_entry *entry = find_entry(state.layout, ifd, tag);
    // One value of four bytes is always stored inline, so the read below stays inside the entry's
    // own table.
    if (!entry || entry->count != 1 || (entry->type != type_long && entry->type != type_ifd))
        return 0;
    return read_at(state, entry->value_at, 4);
}

} // namespace

std::size_t tiff_type_size(std::uint16_t type)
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

bool is_integer_type(std::uint16_t type)
{
    // UNDEFINED, ASCII and the IFD pointer type are left out, so integer_value and
    // set_integer_value refuse entries of those types.
    return type == type_byte || type == type_short || type == type_long || type == type_sbyte ||
           type == type_sshort || type == type_slong;
}

bool is_signed_type(std::uint16_t type)
{
    return type == type_sbyte || type == type_sshort || type == type_slong;
}

std::uint64_t read_tiff_number(const std::string &bytes, std::size_t at, std::size_t size,
                               bool big_endian)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t byte = big_endian ? i : size - 1 - i;
        // The cast matters where char is signed: a byte of 0xFF would otherwise extend to all ones
        // and overwrite the higher bytes. Bytes 01 02 give 258 in big-endian order, 513 in
        // little-endian.
        value = value << 8 | static_cast<unsigned char>(bytes[at + byte]);
    }
    return value;
}

bool lies_within(std::size_t at, std::size_t size, std::size_t total)
{
    // Compares with what is left after at rather than adding at and size, a sum that could wrap
    // round for large values.
    return at <= total && size <= total - at;
}

std::optional<tiff_layout> walk_tiff(const std::string &exif)
{
    if (exif.size() < tiff_header_size)
        return std::nullopt;
    walk state{exif, {}, {}};
    if (exif.compare(0, 2, "MM") == 0)
        state.layout.big_endian = true;
    else if (exif.compare(0, 2, "II") != 0)
        return std::nullopt;
    if (read_at(state, 2, 2) != tiff_magic ||
        !walk_ifd(state, tiff_ifd_kind::ifd0, read_at(state, 4, 4)))
        return std::nullopt;
    // A copy, not a reference, because the walks below add to the vector and may move its
    // elements.
    const tiff_ifd ifd0 = state.layout.ifds.front();
    // The results of these further walks are ignored, so a bad IFD is merely left out. Order
    // counts: the interoperability pointer is looked up among the EXIF IFD's entries, and of two
    // overlapping tables the one walked first stays.
    walk_ifd(state, tiff_ifd_kind::exif, pointed_ifd(state, tiff_ifd_kind::ifd0, exif_ifd_tag));
    walk_ifd(state, tiff_ifd_kind::gps, pointed_ifd(state, tiff_ifd_kind::ifd0, gps_ifd_tag));
    walk_ifd(state, tiff_ifd_kind::interoperability,
             pointed_ifd(state, tiff_ifd_kind::exif, interoperability_ifd_tag));
    walk_ifd(state, tiff_ifd_kind::ifd1, read_at(state, ifd0.end - 4, 4));
    // The move is spelled out because a member of a local object is not moved from on return by
    // itself.
    return std::move(state.layout);
}

const tiff_entry *find_entry(const tiff_layout &layout, tiff_ifd_kind ifd, std::uint16_t tag)
{
    // The first match wins when a tag is repeated. The pointer leads into layout.entries, so it
    // holds only while that vector lives and doesn't grow.
    for (const tiff_entry &entry : layout.entries)
        if (entry.ifd == ifd && entry.tag == tag)
            return &entry;
    return nullptr;
}

const tiff_ifd *find_ifd(const tiff_layout &layout, tiff_ifd_kind kind)
{
    for (const tiff_ifd &ifd : layout.ifds)
        if (ifd.kind == kind)
            return &ifd;
    return nullptr;
}

std::optional<std::int64_t> integer_value(const std::string &exif, const tiff_layout &layout,
                                          const tiff_entry &entry, std::uint32_t index)
{
    // value_in_block speaks for all count values together, so an index below count is enough to
    // stay inside.
    if (!is_integer_type(entry.type) || index >= entry.count || !entry.value_in_block)
        return std::nullopt;
    const std::size_t size = tiff_type_size(entry.type);
    const std::uint64_t raw =
        read_tiff_number(exif, entry.value_at + size * index, size, layout.big_endian);
    // With the sign bit set, 2 to the power of the type's width is taken off: 0xFFFE as SSHORT is
    // 65534 - 65536 = -2.
    if (is_signed_type(entry.type) && raw >> (8 * size - 1))
        return std::int64_t(raw) - (std::int64_t(1) << (8 * size));
    return std::int64_t(raw);
}

std::optional<double> rational_value(const std::string &exif, const tiff_layout &layout,
                                     const tiff_entry &entry)
{
    // Only the unsigned RATIONAL is taken, not SRATIONAL; its two four-byte halves, such as 720000
    // and 10000, give 72.
    if (entry.type != type_rational || entry.count < 1 || !entry.value_in_block)
        return std::nullopt;
    const std::uint64_t numerator = read_tiff_number(exif, entry.value_at, 4, layout.big_endian);
    const std::uint64_t denominator =
        read_tiff_number(exif, entry.value_at + 4, 4, layout.big_endian);
    if (denominator == 0)
        return std::nullopt;
    return double(numerator) / double(denominator);
}
