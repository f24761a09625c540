/*
 * Turns lists of tagged values into the bytes of an EXIF block and parses such bytes back into a
 * map that tests can query. The add_ functions encode each value in the block's byte order as it
 * is added, so big_endian has to be set before the first of them. saved() then works out where
 * each IFD goes, fills in the offsets and writes the whole as one string. reread() takes a string
 * of that form, follows its offsets with bounds checks and stores each entry under its IFD and
 * tag, where has_entry and the exif_ functions look it up. Offsets count from the block's first
 * byte, the start of the TIFF header.
 */
#ifndef HALVE_TESTS_EXIF_BUILDER_H
#define HALVE_TESTS_EXIF_BUILDER_H

// Builds EXIF blocks byte by byte, as cameras lay them out (IFD0, the Exif
// IFD, GPS, interoperability, then IFD1 and its thumbnail at the tail), and
// reads entries back with a walker of the tests' own, for the tests of what
// the halves keep.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace exif_test {

// The values index exif_block::entries, and their order is the order in which saved() writes the
// IFDs. ifd_kinds is their number and has to stay last.
enum ifd { ifd0, exif_ifd, gps_ifd, interoperability_ifd, ifd1, ifd_kinds };

// TIFF's own numbers for the types, written into entries as they are. reread() uses them as
// indexes into its table of sizes.
enum : std::uint16_t {
    type_byte = 1,
    type_ascii = 2,
    type_short = 3,
    type_long = 4,
    type_rational = 5,
    type_undefined = 7,
    type_sshort = 8,
    type_slong = 9,
};

// A tag means something only within its IFD, so adding and looking up both take the IFD as well.
// The order here does not matter, as saved() sorts by number.
enum : std::uint16_t {
    tag_gps_latitude_ref = 0x0001,
    tag_image_width = 0x0100,
    tag_image_length = 0x0101,
    tag_compression = 0x0103,
    tag_make = 0x010F,
    tag_model = 0x0110,
    tag_orientation = 0x0112,
    tag_x_resolution = 0x011A,
    tag_y_resolution = 0x011B,
    tag_resolution_unit = 0x0128,
    tag_date_time = 0x0132,
    tag_thumbnail_offset = 0x0201,
    tag_thumbnail_length = 0x0202,
    tag_exif_ifd = 0x8769,
    tag_gps_ifd = 0x8825,
    tag_date_time_original = 0x9003,
    tag_subject_area = 0x9214,
    tag_maker_note = 0x927C,
    tag_pixel_x_dimension = 0xA002,
    tag_pixel_y_dimension = 0xA003,
    tag_subject_location = 0xA214,
    tag_interoperability_ifd = 0xA005,
};

// count is in units of type, not in bytes: one rational has count 1 and 8 bytes of value. Nothing
// compares the two, so a test that uses add_raw must keep them in step, or differ on purpose.
struct raw_entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::string value; // its bytes, in the block's byte order
};

// Entries may be added in any order. The pointers between IFDs are left out here, since their
// values are known only once saved() has laid out the block.
struct exif_block {
    bool big_endian = false;
    std::vector<raw_entry> entries[ifd_kinds];
    std::string thumbnail; // IFD1's JPEG data, at the block's tail
};

// The lowest size bytes of value; higher ones are dropped. 0x0112 in two bytes is 01 12 in
// big-endian order and 12 01 in little-endian.
inline std::string number_bytes(bool big_endian, std::uint64_t value, int size)
{
    std::string bytes(std::size_t(size), '\0');
    for (int i = 0; i < size; ++i)
        bytes[std::size_t(big_endian ? size - 1 - i : i)] = char(value >> (8 * i) & 0xFF);
    return bytes;
}

// The reverse of number_bytes: takes the bytes from the most significant down, whichever end that
// is. The caller must make sure that at + size lies within bytes, as nothing is checked here. The
// cast keeps bytes of 0x80 and up from being extended as negative numbers.
inline std::uint64_t number_at(bool big_endian, const std::string &bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 |
                static_cast<unsigned char>(bytes[at + std::size_t(big_endian ? i : size - 1 - i)]);
    return value;
}

// Appends without looking for the same tag, so a test can add one twice. saved() writes both in
// the order they were added, and reread() keeps the later one.
inline void add_raw(exif_block &block, ifd where, std::uint16_t tag, std::uint16_t type,
                    std::uint32_t count, const std::string &value)
{
    block.entries[where].push_back({tag, type, count, value});
}

// The ending NUL counts as part of an ASCII value: "Canon" has count 6, too long to stand in its
// entry.
inline void add_text(exif_block &block, ifd where, std::uint16_t tag, const std::string &text)
{
    add_raw(block, where, tag, type_ascii, std::uint32_t(text.size() + 1), text + '\0');
}

inline void add_short(exif_block &block, ifd where, std::uint16_t tag, std::uint16_t value)
{
    add_raw(block, where, tag, type_short, 1, number_bytes(block.big_endian, value, 2));
}

inline void add_long(exif_block &block, ifd where, std::uint16_t tag, std::uint32_t value)
{
    add_raw(block, where, tag, type_long, 1, number_bytes(block.big_endian, value, 4));
}

// Eight bytes, numerator first, so the value is always written outside its entry.
inline void add_rational(exif_block &block, ifd where, std::uint16_t tag, std::uint32_t numerator,
                         std::uint32_t denominator)
{
    add_raw(block, where, tag, type_rational, 1,
            number_bytes(block.big_endian, numerator, 4) +
                number_bytes(block.big_endian, denominator, 4));
}

// The block from its TIFF header on: each IFD's table, then the values that
// do not fit in their entries, IFD by IFD. The pointers to the Exif, GPS
// and interoperability IFDs and to the thumbnail are added here.
inline std::string saved(exif_block block)
{
    // block is a copy, so the pointers and thumbnail entries added below never reach the caller's.
    const bool big = block.big_endian;
    // A two-byte number of entries, 12 bytes for each entry and a four-byte offset of the next
    // IFD: 18 bytes for one entry.
    const auto table_size = [](const std::vector<raw_entry> &entries) {
        return 2 + 12 * entries.size() + 4;
    };
    // Has to count just what the writing loop puts behind the table: values over 4 bytes, each
    // padded to an even length, so that 5 bytes take 6. Otherwise the offsets worked out from it
    // would miss their IFDs.
    const auto values_size = [](const std::vector<raw_entry> &entries) {
        std::size_t size = 0;
        for (const raw_entry &entry : entries)
            if (entry.value.size() > 4)
                size += entry.value.size() + entry.value.size() % 2;
        return size;
    };
    const std::pair<ifd, std::uint16_t> pointers[] = {
        {exif_ifd, tag_exif_ifd},
        {gps_ifd, tag_gps_ifd},
        {interoperability_ifd, tag_interoperability_ifd}};
    // Pointers go in as 0 first, because each one makes its table 12 bytes longer and so moves
    // what follows. Their real values are set once all offsets are known.
    for (const auto &[kind, tag] : pointers)
        if (!block.entries[kind].empty())
            add_long(block, kind == interoperability_ifd ? exif_ifd : ifd0, tag, 0);
    if (!block.thumbnail.empty()) {
        add_long(block, ifd1, tag_thumbnail_offset, 0);
        add_long(block, ifd1, tag_thumbnail_length, std::uint32_t(block.thumbnail.size()));
    }
    std::size_t offsets[ifd_kinds];
    // The TIFF header takes 8 bytes: the byte order, the number 42 and the offset of IFD0.
    std::size_t at = 8;
    for (int kind = 0; kind < ifd_kinds; ++kind) {
        // IFD0 is written even when empty, since the header points to it. For the others, 0 stands
        // for an IFD that is not there. The writing loop must skip the same ones.
        const bool written = !block.entries[kind].empty() || kind == ifd0;
        offsets[kind] = written ? at : 0;
        if (written)
            at += table_size(block.entries[kind]) + values_size(block.entries[kind]);
    }
    // A pointer's placeholder and its offset are both four bytes long, so filling it in moves
    // nothing.
    const auto set_long = [&](ifd kind, std::uint16_t tag, std::size_t value) {
        for (raw_entry &entry : block.entries[kind])
            if (entry.tag == tag)
                entry.value = number_bytes(big, value, 4);
    };
    set_long(ifd0, tag_exif_ifd, offsets[exif_ifd]);
    set_long(ifd0, tag_gps_ifd, offsets[gps_ifd]);
    set_long(exif_ifd, tag_interoperability_ifd, offsets[interoperability_ifd]);
    // After the loop, at is the end of the last IFD, which is where the thumbnail is appended.
    set_long(ifd1, tag_thumbnail_offset, at);

    std::string bytes = std::string(big ? "MM" : "II") + number_bytes(big, 42, 2) +
                        number_bytes(big, offsets[ifd0], 4);
    for (int kind = 0; kind < ifd_kinds; ++kind) {
        std::vector<raw_entry> &entries = block.entries[kind];
        if (entries.empty() && kind != ifd0)
            continue;
        // TIFF wants a table's entries in ascending order of tag, and the pointers were added at
        // the end. The stable sort keeps entries with equal tags in the order they were added.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const raw_entry &a, const raw_entry &b) { return a.tag < b.tag; });
        // The first byte behind this table and its link to the next IFD. With "Canon" as IFD0's
        // only entry, the table runs from 8 to 25, the text stands at 26 and the next IFD starts
        // at 32.
        std::size_t value_at = bytes.size() + table_size(entries);
        std::string values;
        bytes += number_bytes(big, entries.size(), 2);
        for (const raw_entry &entry : entries) {
            bytes += number_bytes(big, entry.tag, 2) + number_bytes(big, entry.type, 2) +
                     number_bytes(big, entry.count, 4);
            // A value of up to four bytes stands in the entry itself, at the front of the field in
            // either byte order, with zeros behind it.
            if (entry.value.size() <= 4) {
                bytes += entry.value + std::string(4 - entry.value.size(), '\0');
            } else {
                bytes += number_bytes(big, value_at + values.size(), 4);
                values += entry.value + std::string(entry.value.size() % 2, '\0');
            }
        }
        // Only IFD0 links to a next IFD; the other tables end with 0, as they are reached through
        // pointers or come last.
        const bool links_ifd1 = kind == ifd0 && !block.entries[ifd1].empty();
        bytes += number_bytes(big, links_ifd1 ? offsets[ifd1] : 0, 4) + values;
    }
    return bytes + block.thumbnail;
}

// A Canon EOS-1D Mark III's block, whose maker note holds the offset of
// its original decision data counted from the start of the file: the data
// as exiftool reads its version 3 (a signature, the version and three
// records of 0 bytes), kept in a padding entry, as readers take its bytes
// for nothing; the maker note is an IFD with the offset alone, still to be
// set, canon_offset_at bytes into it.
inline const std::string canon_decision_bytes = std::string("\xFF\xFF\xFF\xFF\x03\0\0\0", 8) +
                                                std::string(8, '\0') + std::string("\x04\0\0\0", 4);
// The lengths are given because the literals hold NUL bytes, at which a plain conversion to a
// string would stop.
inline const std::string canon_maker_note =
    std::string("\x01\0\x83\0\x04\0\x01\0\0\0", 10) + std::string(8, '\0');
// The IFD's number of entries (2 bytes) and the entry's tag (2), type (2) and count (4) come
// before the offset.
constexpr std::size_t canon_offset_at = 10;

// The block keeps the default little-endian order, which is also that of the numbers in the two
// constants.
inline exif_block canon_decision_block()
{
    exif_block block;
    add_text(block, ifd0, tag_make, "Canon");
    add_text(block, ifd0, 0x0110, "Canon EOS-1D Mark III");
    add_short(block, ifd0, tag_orientation, 1);
    add_raw(block, exif_ifd, tag_maker_note, type_undefined, std::uint32_t(canon_maker_note.size()),
            canon_maker_note);
    // This tag sorts after the maker note's, so saved() puts these 20 bytes right behind the 18 of
    // the note.
    add_raw(block, exif_ifd, 0xEA1C, type_undefined, std::uint32_t(canon_decision_bytes.size()),
            canon_decision_bytes);
    return block;
}

// An entry as the tests' own walker finds it.
struct read_entry {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    // Empty when the bytes would run past the block's end or the type is unknown; the entry is
    // recorded all the same.
    std::string value;
    // Where the value starts in the block: within the entry for up to four bytes, otherwise at the
    // offset the entry holds.
    std::size_t value_at = 0;
};

// walked tells whether the header and IFD0's table could be read; without it there are no entries.
// ifd1_at is the link as it stands after IFD0, 0 for none, even if no IFD can be read there.
// Entries are kept by IFD and tag.
struct read_block {
    bool big_endian = false;
    bool walked = false;
    std::size_t ifd1_at = 0;
    std::map<std::pair<int, std::uint16_t>, read_entry> entries;
};

inline read_block reread(const std::string &bytes)
{
    read_block result;
    if (bytes.size() < 8 || (bytes.compare(0, 2, "MM") != 0 && bytes.compare(0, 2, "II") != 0))
        return result;
    const bool big = result.big_endian = bytes[0] == 'M';
    // Reads one table into result, or adds nothing and returns false if it does not fit in the
    // block with its link. An offset below 8 would lie in the header, which also turns away the 0
    // of a missing pointer.
    const auto ifd_at = [&](int kind, std::uint64_t offset) {
        if (offset < 8 || offset + 2 > bytes.size())
            return false;
        const std::size_t count = number_at(big, bytes, offset, 2);
        if (offset + 2 + 12 * count + 4 > bytes.size())
            return false;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = offset + 2 + 12 * i;
            read_entry entry;
            entry.type = std::uint16_t(number_at(big, bytes, at + 2, 2));
            entry.count = std::uint32_t(number_at(big, bytes, at + 4, 4));
            // Bytes per unit for TIFF types 0 to 13; higher types count as 0 bytes. The product
            // below is made in 64 bits, so a huge count cannot wrap round to a small size.
            const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
            const std::uint64_t size =
                std::uint64_t(entry.type < 14 ? sizes[entry.type] : 0) * entry.count;
            entry.value_at = size <= 4 ? at + 8 : number_at(big, bytes, at + 8, 4);
            if (entry.value_at + size <= bytes.size())
                entry.value = bytes.substr(entry.value_at, size);
            result.entries[{kind, std::uint16_t(number_at(big, bytes, at, 2))}] = entry;
        }
        return true;
    };
    const std::uint64_t first = number_at(big, bytes, 4, 4);
    if (!ifd_at(ifd0, first))
        return result;
    result.walked = true;
    // The offset in a pointer entry, or 0, which ifd_at refuses, if the entry is missing or its
    // value is not four bytes long.
    const auto pointer = [&](int kind, std::uint16_t tag) -> std::uint64_t {
        const auto found = result.entries.find({kind, tag});
        return found == result.entries.end() || found->second.value.size() != 4
                   ? 0
                   : number_at(big, found->second.value, 0, 4);
    };
    // The Exif IFD has to be read before the interoperability IFD, whose pointer it holds. Results
    // are not looked at: an IFD that is absent or unreadable just adds no entries, and walked
    // stays true.
    ifd_at(exif_ifd, pointer(ifd0, tag_exif_ifd));
    ifd_at(gps_ifd, pointer(ifd0, tag_gps_ifd));
    ifd_at(interoperability_ifd, pointer(exif_ifd, tag_interoperability_ifd));
    const std::size_t count = number_at(big, bytes, first, 2);
    // The link stands right behind IFD0's last entry, and ifd_at has already checked that it lies
    // within the block.
    result.ifd1_at = number_at(big, bytes, first + 2 + 12 * count, 4);
    ifd_at(ifd1, result.ifd1_at);
    return result;
}

// True also for an entry whose value could not be read.
inline bool has_entry(const read_block &block, int kind, std::uint16_t tag)
{
    return block.entries.count({kind, tag}) != 0;
}

// An ASCII entry's text, or "(none)".
inline std::string exif_text(const read_block &block, int kind, std::uint16_t tag)
{
    const auto found = block.entries.find({kind, tag});
    if (found == block.entries.end() || found->second.type != type_ascii ||
        found->second.value.empty())
        return "(none)";
    // Drops the last byte, where add_text puts the NUL. A text that is only a NUL thus gives an
    // empty string, not "(none)".
    return found->second.value.substr(0, found->second.value.size() - 1);
}

// A SHORT or LONG entry's first value; -1 when missing, -2 of another type.
inline long exif_number(const read_block &block, int kind, std::uint16_t tag)
{
    const auto found = block.entries.find({kind, tag});
    if (found == block.entries.end())
        return -1;
    const read_entry &entry = found->second;
    // An entry with no readable value gives -2 as well. reread() stores a value whole or not at
    // all, so one that is not empty holds at least the first number.
    if ((entry.type != type_short && entry.type != type_long) || entry.value.empty())
        return -2;
    return long(number_at(block.big_endian, entry.value, 0, entry.type == type_short ? 2 : 4));
}

// A RATIONAL entry's first value, -1 when missing.
inline double exif_rational(const read_block &block, int kind, std::uint16_t tag)
{
    // An entry of another type, or with fewer than 8 bytes of value, also gives -1.
    const auto found = block.entries.find({kind, tag});
    if (found == block.entries.end() || found->second.type != type_rational ||
        found->second.value.size() < 8)
        return -1;
    return double(number_at(block.big_endian, found->second.value, 0, 4)) /
           double(number_at(block.big_endian, found->second.value, 4, 4));
}

} // namespace exif_test

#endif
