#ifndef HALVE_EXIF_EDIT_H
#define HALVE_EXIF_EDIT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// EXIF's TIFF structure, walked with every offset and count checked, and
// edited where it stands: no entry or value ever moves, so offsets that
// point into the block (those of maker notes nobody can parse among them)
// stay right.

enum class tiff_ifd_kind { ifd0, ifd1, exif, gps, interoperability };

struct tiff_ifd {
    tiff_ifd_kind kind;
    std::size_t at;  // its entry count
    unsigned count;  // its entries
    std::size_t end; // just past its link to the next IFD
};

struct tiff_entry {
    tiff_ifd_kind ifd;
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::size_t at;         // the entry's 12 bytes
    std::size_t value_at;   // its value, inline or where its offset points
    std::size_t value_size; // 0 for a type of unknown size
    bool value_in_block;    // false when the value lies outside the block
};

struct tiff_layout {
    bool big_endian = false;
    std::vector<tiff_ifd> ifds; // IFD0 first
    std::vector<tiff_entry> entries;
};

// The layout of exif (from its TIFF header on); none when it cannot be
// walked at all: no TIFF header, or an IFD0 that does not lie whole inside
// the block. Other IFDs that lie outside it, are reached twice or overlap
// another, are passed over, and entries whose values lie outside it are listed as such.
std::optional<tiff_layout> walk_tiff(const std::string &exif);

const tiff_entry *find_entry(const tiff_layout &layout, tiff_ifd_kind ifd, std::uint16_t tag);

// The index-th value of an integer entry (BYTE, SHORT, LONG and their
// signed kinds), none when it has no such value in the block.
std::optional<std::int64_t> integer_value(const std::string &exif, const tiff_layout &layout,
                                          const tiff_entry &entry, std::uint32_t index = 0);

// The first value of a RATIONAL entry, none when it has none or its
// denominator is 0.
std::optional<double> rational_value(const std::string &exif, const tiff_layout &layout,
                                     const tiff_entry &entry);

// Writes value as the entry's index-th value, in the entry's own type;
// false, leaving exif unchanged, when the type is no integer type, the
// value does not fit it, or the value's place lies over the TIFF header or
// an IFD's table.
bool set_integer_value(std::string &exif, const tiff_layout &layout, const tiff_entry &entry,
                       std::int64_t value, std::uint32_t index = 0);

// Takes the entry out of its IFD: the entries after it in the table move
// up by one and the table's last 12 bytes are zeroed. Nothing outside the
// table moves. The layout must be walked again after.
void remove_entry(std::string &exif, const tiff_layout &layout, const tiff_entry &entry);

// Swaps the values of two entries of the same type and count.
void swap_values(std::string &exif, const tiff_entry &first, const tiff_entry &second);

// Unlinks IFD1 (the thumbnail) from IFD0, and cuts the block short where
// IFD1, its values and the thumbnail's data are all that remains.
void drop_thumbnail(std::string &exif, const tiff_layout &layout);

#endif
