#ifndef HALVE_CODEC_GAIN_MAP_CODEC_H
#define HALVE_CODEC_GAIN_MAP_CODEC_H

#include "codec/jpeg_library.h"
#include "meta/metadata.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A JPEG's gain map, found through the MPF index in its header or, as
// readers find it where the index fails, through the primary's XMP
// container directory, looked up once with the header, decoded once with
// its picture, and each JPEG half's, encoded and written after
// the half's primary picture with an MPF index in the primary's header, as
// Ultra HDR lays them out: the primary, whose MP entry has offset 0 and
// whose size counts its whole file, then the gain map, whose offset counts
// from the index's byte order mark.

// The gain map of the JPEG in bytes, found through the MPF index in its
// header, or where the index is missing, cannot be read, points where no
// gain map is or lists none, where the primary's XMP directory says; none
// when neither gives one. Of two the index lists, the one the directory
// names is kept (else the first), and a reason says another was left out.
// An index that cannot be read, or whose entries point past the file or at
// no JPEG where the gain map could be, adds its reason to reasons, as does
// a missing index or one without a gain map in a primary that names one
// (whose XMP declares hdrgm, or that carries an ISO 21496-1 segment).
std::optional<found_gain_map> find_gain_map(std::string_view jpeg,
                                            std::vector<std::string> &reasons);

// The gain map of the JPEG in bytes, whose primary picture is stored
// primary_width x primary_height, found and its header read; none when it
// has none. A gain map that cannot be decoded, or is larger than its
// picture, is left out with its reason, as is an MPF index that cannot be
// read.
gain_map_lookup look_up_gain_map(std::string_view jpeg, std::uint64_t primary_width,
                                 std::uint64_t primary_height);

// The gain map that lookup found, decoded; none when it found none. One
// whose rows cannot be decoded is left out with its reason in reasons.
gain_map_image read_gain_map(const gain_map_lookup &lookup, std::vector<std::string> &reasons);

// What a JPEG half writes for its gain map.
struct gain_map_output {
    std::string jpeg;        // the half's gain map, whole; empty for none
    std::string primary_iso; // the primary's ISO 21496-1 APP2 payload, empty for none
    mpf_listing listing;
    // The APP2 payload that holds the MPF index's place in the primary's
    // header until its sizes are known.
    std::string index;
};

// Encodes the gain map of a JPEG half with metadata into output, with the
// gain map's own quantisation tables and sampling, and gives its length to
// the half's XMP, xmp (its APP1 payload, empty for none), where that names
// it. "" or the reason it failed, worded to follow "cannot write: ".
std::string take_gain_map(const picture_metadata &metadata, gain_map_output &output,
                          std::string &xmp);

// Where the placeholder's APP2 segment stands, from its marker on: in the
// file, and bytes past the file's start.
struct index_place {
    std::fpos_t position;
    std::uint64_t at;
};

// Once the primary picture is written whole into file, primary_size bytes,
// with the placeholder where index says: writes the index there and the
// gain map after the primary. "" or the reason it failed, worded to follow
// "cannot write: ".
std::string append_gain_map(std::FILE *file, const index_place &index, std::uint64_t primary_size,
                            const gain_map_output &output);

// What a gain map's header says of it, and how it was coded, which its
// halves keep; read by the gain map's decoder and its encoder alike.
struct gain_map_header {
    int width = 0;
    int height = 0;
    int components = 0;
    bool multiple_scans = false;
    bool has_table[NUM_QUANT_TBLS] = {};
    unsigned tables[NUM_QUANT_TBLS][DCTSIZE2] = {}; // in natural order
    int table_of[MAX_COMPONENTS] = {};
    int across[MAX_COMPONENTS] = {}; // sampling factors
    int down[MAX_COMPONENTS] = {};
};

// Reads the header of the gain map in jpeg; false, with libjpeg's error
// code in code, when it cannot be read.
bool read_gain_map_header(std::string_view jpeg, gain_map_header &header, int &code);

#endif
