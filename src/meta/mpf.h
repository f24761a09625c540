#ifndef HALVE_META_MPF_H
#define HALVE_META_MPF_H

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
// the byte order mark (the primary's own offset is 0).

// How an MPF index lists a primary picture and its gain map, which the
// halves' indexes keep: the byte order, and each MP entry's attribute (its
// flags, format and kind).
struct mpf_listing {
    bool big_endian = false;
    std::uint32_t primary_attribute = 0;
    std::uint32_t gain_map_attribute = 0;
};

struct mp_entry {
    std::uint32_t attribute;
    std::uint32_t size;
    std::uint32_t offset;
};

struct mp_index {
    bool big_endian;
    std::vector<mp_entry> entries; // the primary's first
};

// Whether an APP2 payload holds an MPF index.
bool is_mpf_payload(std::string_view payload);

// The MP entries of an MPF payload (from its "MPF\0" on): its index IFD
// must lie whole inside it and give the number of pictures and as many
// entries; none otherwise.
std::optional<mp_index> read_mp_index(std::string_view payload);

// Whether an MP entry's attribute calls its picture a large thumbnail (VGA
// or full HD): a preview of the whole picture, never its gain map.
bool is_preview(std::uint32_t attribute);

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
