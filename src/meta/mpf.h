#ifndef HALVE_MPF_H
#define HALVE_MPF_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// CIPA's Multi-Picture Format (MPF), through which a JPEG carries further
// pictures after its own. Its primary picture's header holds an APP2
// segment "MPF\0" with a TIFF-style index: a byte order mark, an IFD, and an
// MP entry a picture, giving its kind, its size and its offset, counted from
// the byte order mark (the primary's own offset is 0). The one of those
// pictures the halves keep is a gain map: a JPEG, listed as other than a
// large thumbnail, whose XMP declares Adobe's hdrgm namespace, or that
// carries an ISO 21496-1 APP2 segment, by which an HDR screen shows the
// primary brighter.

// A segment of a JPEG's header: its marker (0xE0 to 0xEF for APP0 to APP15,
// 0xFE for COM) and its payload.
struct jpeg_segment {
    int marker;
    std::string payload;
};

// How an MPF index lists a primary picture and its gain map, which the
// halves' indexes keep: the byte order, and each MP entry's attribute (its
// flags, format and kind).
struct mpf_listing {
    bool big_endian = false;
    std::uint32_t primary_attribute = 0;
    std::uint32_t gain_map_attribute = 0;
};

// A gain map as its source carries it.
struct found_gain_map {
    std::string jpeg; // SOI to EOI, as the MP entry gives it
    mpf_listing listing;
    // The gain map's APP and COM segments, in file order.
    std::vector<jpeg_segment> segments;
    // The primary's ISO 21496-1 APP2 payload (the version of the metadata
    // the gain map holds), empty for none.
    std::string primary_iso;
};

// The gain map of the JPEG in bytes, found through the MPF index in its
// header; none when it has no index or the index lists no gain map. An
// index that cannot be read, or whose entries point past the file or at no
// JPEG where the gain map could be, adds its reason to reasons, as does an
// index without a gain map in a primary that names one (whose XMP declares
// hdrgm, or that carries an ISO 21496-1 segment).
std::optional<found_gain_map> find_gain_map(std::string_view jpeg,
                                            std::vector<std::string> &reasons);

// The bytes of the APP2 payload of a half's MPF index, whatever the sizes.
inline constexpr std::size_t mpf_index_bytes = 86;
// Where, in that payload, the byte order mark stands that the index's
// offsets count from.
inline constexpr std::size_t mpf_offsets_base = 4;

// The APP2 payload of the index of a primary picture of primary_size bytes
// whose gain map of gain_map_size bytes lies gain_map_offset bytes past the
// index's byte order mark, as listing lists them: two MP entries and no
// other picture, neither naming the other as dependent.
std::string mpf_index(const mpf_listing &listing, std::uint32_t primary_size,
                      std::uint32_t gain_map_offset, std::uint32_t gain_map_size);

#endif
