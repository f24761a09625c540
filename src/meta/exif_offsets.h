#ifndef HALVE_META_EXIF_OFFSETS_H
#define HALVE_META_EXIF_OFFSETS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Offsets a maker note counts from the file's start, where every other
// offset of EXIF counts from the block's TIFF header. Canon's
// OriginalDecisionDataOffset is one (exiftool reads it so in a PNG's eXIf
// chunk too): a JPEG half keeps its EXIF where the source had it, so the
// offset holds there; in a PNG half, the block stands wherever the chunks
// before its eXIf chunk put it, which its writer alone knows.

// A half's EXIF block as a PNG carries it, and where in it stands each
// LONG that counts from the file's start: each holds its count from the
// block's start, to which the PNG's writer adds where the block starts in
// its file.
struct png_exif_block {
    std::string exif;
    std::vector<std::size_t> file_offsets;
};

// The half's block exif as a PNG carries it, for a JPEG source whose block
// stood exif_offset bytes from its file's start (0 when not known, or for a
// PNG source, whose offsets already count from its own file's start):
// Canon's OriginalDecisionDataOffset counted from the block's start, or 0
// (no data) where it points outside the block. Every other byte is exif's.
png_exif_block exif_for_png(const std::string &exif, std::uint64_t exif_offset);

#endif
