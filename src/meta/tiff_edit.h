#ifndef HALVE_META_TIFF_EDIT_H
#define HALVE_META_TIFF_EDIT_H

#include "meta/tiff_walk.h"

#include <cstdint>
#include <string>
#include <vector>

// Edits of a walked TIFF block where it stands: no entry's value ever
// moves, so offsets that point into the block (those of maker notes nobody
// can parse among them) stay right.

// Writes value as the entry's index-th value, in the entry's own type;
// false, leaving exif unchanged, when the type is no integer type, the
// value does not fit it, or the value's place lies over the TIFF header or
// an IFD's table.
bool set_integer_value(std::string &exif, const tiff_layout &layout, const tiff_entry &entry,
                       std::int64_t value, std::uint32_t index = 0);

// Takes every entry not kept (by its place in layout.entries) out of its
// IFD: the kept ones move up in their table, in their order, the link to
// the next IFD after them, and the table's freed bytes are zeroed. Nothing
// outside the tables moves.
void keep_entries(std::string &exif, const tiff_layout &layout, const std::vector<bool> &kept);

// Swaps the values of two entries of the same type and count.
void swap_values(std::string &exif, const tiff_entry &first, const tiff_entry &second);

// Unlinks IFD1 (the thumbnail) from IFD0, and cuts the block short where
// IFD1, its values and the thumbnail's data are all that remains.
void drop_thumbnail(std::string &exif, const tiff_layout &layout);

#endif
