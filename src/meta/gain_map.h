#ifndef HALVE_META_GAIN_MAP_H
#define HALVE_META_GAIN_MAP_H

#include "meta/mpf.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A JPEG's gain map, by which an HDR screen shows the picture brighter,
// and what of it a half takes. The one of the pictures an MPF index lists
// that the halves keep is a gain map: a JPEG, listed as other than a large
// thumbnail, whose XMP declares Adobe's hdrgm namespace or calls it Apple's
// HDR gain map, or that carries an ISO 21496-1 APP2 segment. It is stored in the primary's stored
// orientation and shown as the primary is, stretched over the whole
// picture: a half takes the gain map's rows that lie over its own, as wide
// as the gain map.

struct half_place;

// What a segment of a gain map's header carries, as its halves edit it.
enum class segment_content { other, jfif, exif, xmp };

// An APP or COM segment of a gain map's header: its marker (0xE0 to 0xEF
// for APP0 to APP15, 0xFE for COM), and its payload: an EXIF block from its
// TIFF header on, an XMP packet, or else the payload as it stood.
struct gain_map_segment {
    int marker;
    segment_content content;
    std::string payload;
};

// A gain map as its source carries it.
struct found_gain_map {
    std::string jpeg; // SOI to EOI, as the MP entry gives it
    mpf_listing listing;
    // The gain map's APP and COM segments that go with it, in file order:
    // all but its own MPF index and Adobe marker, which are its encoder's.
    std::vector<gain_map_segment> segments;
    // The primary's ISO 21496-1 APP2 payload (the version of the metadata
    // the gain map holds), empty for none.
    std::string primary_iso;
};

// A JPEG's gain map as the read of its header finds it, found and accepted
// for decoding (its header read, of one or three components, no larger
// than its picture), handed on to the decoder; or none, with the reasons
// of one that was left out, worded as metadata reasons.
struct gain_map_lookup {
    std::shared_ptr<const found_gain_map> found; // null when there is none
    int width = 0;
    int height = 0;
    int components = 0;
    // The memory its decoding and the encoding of both halves' gain maps
    // take; 0 for none.
    std::uint64_t memory = 0;
    std::vector<std::string> reasons;
};

// A gain map, decoded, or a half's part of it.
struct gain_map_image {
    std::shared_ptr<const found_gain_map> found; // null when there is none
    // Its samples, stored rows top first, width x components bytes each
    // (1 component for grey, 3 for R, G, B).
    std::shared_ptr<const std::vector<unsigned char>> samples;
    int width = 0;
    int height = 0;
    int components = 0;
    // Its segments as they go with it: for a half, its EXIF, XMP and JFIF
    // made the half's.
    std::vector<gain_map_segment> segments;
    int orientation = 1; // the primary's, by which both are shown
    int first_row = 0;   // the rows it takes, among its shown rows
    int rows = 0;
};

// Whether map holds a gain map to write.
bool has_gain_map(const gain_map_image &map);

// Whether an XMP packet, in any encoding XMP allows, declares the hdrgm
// namespace; it is read only up to that declaration.
bool declares_hdrgm(const std::string &packet);

// Whether an XMP packet calls its picture Apple's auxiliary HDR gain map,
// as an iPhone's gain map's does (its headroom lies in the primary's maker
// note, or in this XMP too, and holds for any part of the picture).
bool is_apple_gain_map(const std::string &packet);

struct gain_map_rows {
    int first_row;
    int rows;
};

// The rows of a gain map shown map_height rows tall that lie over the
// rows of a half that lies as place says: each of the half's edges, scaled
// from the picture's height to the gain map's, at the nearest edge between
// gain map rows (one midway between two to the one below), and at least
// one row.
gain_map_rows gain_map_rows_for(int map_height, const half_place &place);

// The gain map of the upright half of a picture shown with orientation
// (EXIF's) that lies as place says: map's rows over it, with its segments
// made the half's; none when its XMP cannot be edited, since it holds the
// gain map's parameters. Each piece left out adds its reason to reasons.
gain_map_image gain_map_for_half(const gain_map_image &map, int orientation,
                                 const half_place &place, std::vector<std::string> &reasons);

// The primary's XMP packet, in UTF-8, with the Length of its GainMap item
// (Google's container directory, as Ultra HDR writes it, in an Item:Length
// attribute) set to length; the packet as it is when it gives none or is
// not well-formed.
std::string xmp_with_gain_map_length(const std::string &packet, std::size_t length);

#endif
