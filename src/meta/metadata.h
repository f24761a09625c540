#ifndef HALVE_META_METADATA_H
#define HALVE_META_METADATA_H

#include "meta/gain_map.h"
#include "meta/resolution.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a picture carries besides its pixels that its halves keep. Byte
// blocks are held in strings, like the file bytes they come from. The
// reasons the functions of meta/ give are worded to follow "metadata: " in
// a line that names the picture, such as "EXIF damaged, not copied".

// A PNG chunk as it stood, by its four-letter name.
struct colour_chunk {
    std::string name;
    std::string data;
};

struct picture_metadata {
    std::string icc_profile; // the whole profile, empty when there is none
    std::string exif;        // from the TIFF header on, empty when there is none
    // A PNG source's gAMA, cHRM and sRGB chunks, in file order: its samples
    // are kept as stored, so what they say of them still holds.
    std::vector<colour_chunk> colour_chunks;
    std::string xmp; // the main XMP packet, empty when there is none
    // A half's XMP packet as its PNG carries it, which claims no gain map
    // (PNG has no place for one), and its EXIF block, whose offsets all
    // count from its TIFF header (see meta/exif_offsets.h); the JPEG half
    // carries xmp and exif.
    std::string png_xmp;
    std::string png_exif;
    // Where in png_exif stands each LONG that counts from the file's start
    // (see meta/exif_offsets.h), which the PNG's writer completes.
    std::vector<std::size_t> png_exif_file_offsets;
    // The APP1 payloads of a JPEG's Extended XMP, and its APP13 payloads
    // (Photoshop's resources, IPTC among them), each as it stood.
    std::vector<std::string> extended_xmp;
    std::vector<std::string> photoshop;
    // The text of a PNG's IPTC profile, empty for none.
    std::string png_iptc_text;
    // A JPEG's comments (COM segments), each as it stood.
    std::vector<std::string> comments;
    // Whether a JPEG's EXIF segment came first, with no JFIF header: its
    // halves keep it first, so that offsets counted from the file's start
    // still find what they point at.
    bool exif_leads = false;
    // Where a JPEG's EXIF block (its TIFF header) stands from its file's
    // start, 0 for none or a PNG's.
    std::uint64_t exif_offset = 0;
    int orientation = 1; // as EXIF's Orientation tag: 1 (upright) to 8
    picture_resolution resolution;
    // A JPEG's gain map, which its JPEG halves carry after them.
    gain_map_image gain_map;
};

#endif
