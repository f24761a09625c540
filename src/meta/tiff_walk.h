#ifndef HALVE_META_TIFF_WALK_H
#define HALVE_META_TIFF_WALK_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// EXIF's TIFF structure, walked with every offset and count checked: where
// each IFD and each entry stands, and where each entry's value lies.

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

constexpr std::size_t tiff_header_size = 8;
constexpr std::size_t tiff_entry_size = 12;

// The layout of exif (from its TIFF header on); none when it cannot be
// walked at all: no TIFF header, or an IFD0 that does not lie whole inside
// the block. Other IFDs that lie outside it, are reached twice or overlap
// another, are passed over, and entries whose values lie outside it are
// listed as such.
std::optional<tiff_layout> walk_tiff(const std::string &exif);

const tiff_entry *find_entry(const tiff_layout &layout, tiff_ifd_kind ifd, std::uint16_t tag);
const tiff_ifd *find_ifd(const tiff_layout &layout, tiff_ifd_kind kind);

// The index-th value of an integer entry (BYTE, SHORT, LONG and their
// signed kinds), none when it has no such value in the block.
std::optional<std::int64_t> integer_value(const std::string &exif, const tiff_layout &layout,
                                          const tiff_entry &entry, std::uint32_t index = 0);

// The first value of a RATIONAL entry, none when it has none or its
// denominator is 0.
std::optional<double> rational_value(const std::string &exif, const tiff_layout &layout,
                                     const tiff_entry &entry);

// The bytes one value of a TIFF type takes, 0 for a type of unknown size.
std::size_t tiff_type_size(std::uint16_t type);
bool is_integer_type(std::uint16_t type);
bool is_signed_type(std::uint16_t type);

// The size-byte number at at, in the block's byte order.
std::uint64_t read_tiff_number(const std::string &bytes, std::size_t at, std::size_t size,
                               bool big_endian);

// Whether size bytes from at lie within total.
bool lies_within(std::size_t at, std::size_t size, std::size_t total);

#endif
