#ifndef HALVE_METADATA_H
#define HALVE_METADATA_H

#include "meta/gain_map.h"
#include "picture/half_place.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a picture carries besides its pixels that its halves keep. Byte
// blocks are held in strings, like the file bytes they come from. The
// reasons the functions below give are worded to follow "metadata: " in a
// line that names the picture, such as "EXIF damaged, not copied".

enum class resolution_unit { none, inch, centimetre };

// Pixels per unit across (x) and down (y); with no unit, only their ratio
// means anything.
struct picture_resolution {
    resolution_unit unit = resolution_unit::none;
    double x = 1;
    double y = 1;
};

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
    // The APP1 payloads of a JPEG's Extended XMP, and its APP13 payloads
    // (Photoshop's resources, IPTC among them), each as it stood.
    std::vector<std::string> extended_xmp;
    std::vector<std::string> photoshop;
    // The text of a PNG's IPTC profile, empty for none.
    std::string png_iptc_text;
    int orientation = 1; // as EXIF's Orientation tag: 1 (upright) to 8
    picture_resolution resolution;
    // A JPEG's gain map, which its JPEG halves carry after them.
    gain_map_image gain_map;
};

// Whether a resolution says more than "square pixels, no unit", which is
// what a picture without one is taken to have.
bool carries_resolution(const picture_resolution &resolution);

// The resolution of the picture turned upright: a quarter turn swaps across
// and down.
picture_resolution upright_resolution(const picture_resolution &resolution, int orientation);

// The picture's resolution from its JPEG JFIF density and its EXIF
// resolution (when it has one): a JFIF density with a unit is what JPEG
// readers use, so it wins; otherwise EXIF's, when that has a unit.
picture_resolution choose_resolution(const picture_resolution &jfif,
                                     const std::optional<picture_resolution> &exif);

// A JFIF header's density: unit 0 (none, an aspect ratio), 1 (per inch) or
// 2 (per centimetre), each density 1 to 65535.
struct jfif_density {
    int unit = 0;
    int x = 1;
    int y = 1;
};

picture_resolution resolution_from_jfif(const jfif_density &density);
jfif_density jfif_density_for(const picture_resolution &resolution);

// A PNG pHYs chunk: pixels per metre (unit 1) or an aspect ratio (unit 0).
struct png_physical {
    int unit = 0;
    std::uint32_t x = 1;
    std::uint32_t y = 1;
};

picture_resolution resolution_from_png(const png_physical &physical);
png_physical png_physical_for(const picture_resolution &resolution);

// The largest part of an ICC profile one JPEG APP2 segment holds, after its
// "ICC_PROFILE\0", sequence number and count.
constexpr std::size_t icc_bytes_per_segment = 65519;

// The ICC profile carried by the payloads of a JPEG's APP2 segments (each
// from its "ICC_PROFILE\0" on; other APP2 segments are passed over), in
// whatever order they stood. Empty when there is none; empty with reason
// set when the segments do not make one whole profile, and cleared
// otherwise.
std::string assemble_icc_profile(const std::vector<std::string> &app2_payloads,
                                 std::string &reason);

// The APP2 payloads that carry profile in a JPEG, in order; none for an
// empty profile or one too large for a JPEG to carry.
std::vector<std::string> icc_profile_segments(const std::string &profile);

// "" when profile can go into the halves, or else the reason it is left
// out: its header is damaged, it is too large, or it describes colours of
// another kind than the halves' RGB (a CMYK or grey profile).
std::string icc_profile_refusal(const std::string &profile);

// The EXIF block in the payload of a JPEG APP1 segment, empty when the
// segment holds something else (such as XMP).
std::string exif_from_app1(const std::string &payload);
// The APP1 payload that carries exif.
std::string app1_for_exif(const std::string &exif);

// The orientation exif gives, 1 when it gives none or a value out of range.
int exif_orientation(const std::string &exif);

// The resolution exif gives for the picture, none when it gives none.
std::optional<picture_resolution> exif_resolution(const std::string &exif);

// Whether exif fits one JPEG APP1 segment.
bool exif_fits_jpeg(const std::string &exif);

// The EXIF of a width x height half of a picture with exif and orientation,
// edited where it stands, so every other byte (maker notes included) stays
// the source's: the Orientation is 1, the pixel dimensions present are the
// half's, a quarter turn swaps the resolutions across and down, and the
// thumbnail (which shows the whole picture) is unlinked, and cut off when
// it is the block's tail. Empty when the block cannot be walked, or keeps
// nothing; each piece left out adds its reason to reasons, as does a block
// too large for a JPEG segment (which the PNG halves still carry).
std::string exif_for_half(const std::string &exif, int orientation, int width, int height,
                          std::vector<std::string> &reasons);

// The XMP packet in the payload of a JPEG APP1 segment, empty when the
// segment holds something else.
std::string xmp_from_app1(const std::string &payload);
// The APP1 payload that carries an XMP packet.
std::string app1_for_xmp(const std::string &packet);
// Whether an APP1 payload is a part of Extended XMP.
bool is_extended_xmp(const std::string &payload);
// Whether a payload fits one JPEG segment.
bool fits_jpeg_segment(const std::string &payload);

// The metadata of a JPEG from the payloads of its APP1, APP2 and APP13
// segments, in file order, and the density of its JFIF header when it has
// one. The first EXIF block and the first XMP packet count. Each piece left
// out adds its reason to reasons.
picture_metadata jpeg_metadata(const std::vector<std::string> &app1_payloads,
                               const std::vector<std::string> &app2_payloads,
                               const std::vector<std::string> &app13_payloads,
                               const std::optional<jfif_density> &jfif,
                               std::vector<std::string> &reasons);

// The metadata of a PNG from its colour profile (iCCP, uncompressed), its
// EXIF block (eXIf), its XMP packet (iTXt), the text of its IPTC profile
// (zTXt) and its pHYs chunk when it has one.
picture_metadata png_metadata(const std::string &icc_profile, const std::string &exif,
                              const std::string &xmp, const std::string &iptc_text,
                              const std::optional<png_physical> &physical,
                              std::vector<std::string> &reasons);

// The EXIF of a half, as exif_for_half gives it, with the subject's
// coordinates (SubjectArea and SubjectLocation, given among the stored
// pixels of a picture shown with orientation) moved to where it stands in
// the half as place says, each value in its entry's own type; a rectangle's
// width and height are swapped by a quarter turn. One whose centre falls
// outside the half is left out, with its reason only when it lies in
// neither half; so is one that is damaged or whose values its type cannot
// hold.
std::string exif_subject_for_half(std::string exif, int orientation, const half_place &place,
                                  std::vector<std::string> &reasons);

// The metadata of the upright half of a picture with metadata that lies as
// place says; each piece left out adds its reason to reasons.
picture_metadata metadata_for_half(const picture_metadata &metadata, const half_place &place,
                                   std::vector<std::string> &reasons);

struct halves_metadata {
    picture_metadata top;
    picture_metadata bottom;
};

// The metadata of both halves of a picture shown picture_width x
// picture_height, with each reason given once.
halves_metadata metadata_for_halves(const picture_metadata &metadata, int picture_width,
                                    int picture_height, std::vector<std::string> &reasons);

#endif
