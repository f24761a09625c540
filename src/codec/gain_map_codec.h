#ifndef HALVE_GAIN_MAP_CODEC_H
#define HALVE_GAIN_MAP_CODEC_H

#include "meta/gain_map.h"
#include "meta/mpf.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// A JPEG's gain map, decoded once with its picture, and each JPEG half's,
// encoded and written after the half's primary picture with an MPF index
// in the primary's header, as Ultra HDR lays them out: the primary, whose
// MP entry has offset 0 and whose size counts its whole file, then the gain
// map, whose offset counts from the index's byte order mark.

// The gain map of the JPEG in bytes, whose primary picture is stored
// primary_width x primary_height, decoded; none when it has none. A gain
// map that cannot be decoded, or is larger than its picture, is left out
// with its reason in reasons, as is an MPF index that cannot be read.
gain_map_image read_gain_map(std::string_view jpeg, int primary_width, int primary_height,
                             std::vector<std::string> &reasons);

// The memory that read_gain_map and the encoding of both halves' gain maps
// take, as the gain map's header tells; 0 for none.
std::uint64_t gain_map_memory(std::string_view jpeg, std::uint64_t primary_width,
                              std::uint64_t primary_height);

// What a JPEG half writes for its gain map.
struct gain_map_output {
    std::string jpeg;        // the half's gain map, whole; empty for none
    std::string primary_iso; // the primary's ISO 21496-1 APP2 payload, empty for none
    mpf_listing listing;
    // The APP2 payload that holds the MPF index's place in the primary's
    // header until its sizes are known.
    std::string index;
};

// The half's gain map of map, encoded with the gain map's own quantisation
// tables and sampling, and its segments; "" or the reason it failed,
// worded to follow "cannot write: ".
std::string encode_gain_map(const gain_map_image &map, gain_map_output &output);

// Once the primary picture is written whole into file, primary_size bytes,
// with the placeholder's APP2 segment (from its marker on) index_at bytes
// into it, at index_position in file: writes the index there and the gain
// map after the primary. "" or the reason it failed, worded to follow
// "cannot write: ".
std::string append_gain_map(std::FILE *file, const std::fpos_t &index_position,
                            std::uint64_t index_at, std::uint64_t primary_size,
                            const gain_map_output &output);

#endif
