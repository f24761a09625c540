#ifndef HALVE_META_XMP_CLAIMS_H
#define HALVE_META_XMP_CLAIMS_H

#include "meta/xmp_regions.h"

#include <cstddef>
#include <string>
#include <vector>

// What an XMP packet claims a file carries beside its picture, which a
// half may not: a gain map (Adobe's hdrgm fields and their namespace, as
// Ultra HDR marks its primary), a motion photo's video (Google's camera
// fields MotionPhoto and the older MicroVideo), and the items of Google's
// container directory, each a part of the file after the primary, found by
// counting their lengths back from the file's end. The packet's parse
// reports its markup here; the edits then take out what a half does not
// carry.

// An item of the directory: its rdf:li whole, what it is, and its padding
// (the bytes after it, before the next item).
struct directory_item {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string semantic;
    std::string mime;
    std::vector<xmp_value> paddings;
};

// A span of the packet to take out.
struct xmp_span {
    std::size_t at;
    std::size_t end;
};

// An element open in the parse that is a claim, taken out whole.
struct open_claim {
    int depth;
    std::size_t start;
    bool gain_map; // else a motion photo's field
    bool says_motion_photo;
};

struct claim_search {
    std::vector<std::string> hdrgm_prefixes; // declared in the next start tag
    std::vector<xmp_span> gain_map_fields;   // hdrgm fields and declarations
    std::vector<xmp_span> motion_fields;
    bool motion_photo = false; // a field says the picture is one
    std::vector<directory_item> items;
    std::vector<open_claim> open;
    int directory = -1; // the depth of the open directory, -1 for none
    int item = -1;      // the depth of the open item's rdf:li, -1 for none
};

// A namespace declared in the start tag that follows.
void note_claim_namespace(claim_search &search, const char *prefix, const char *uri);

// An element's start tag, size bytes at at, depth elements deep, with its
// attributes as Expat gives them.
void open_claims(claim_search &search, const std::string &packet, const char *name,
                 const char **attributes, std::size_t at, std::size_t size, int depth);

// The end of the element last opened at depth, just before end; text is
// its character data when it has no child elements.
void close_claims(claim_search &search, const char *name, int depth, std::size_t end,
                  const xmp_value &text);

// The edits that leave out of a half's packet what the half does not
// carry: the motion photo's fields, every directory item but the primary
// and, when a gain map goes with the half, the gain map's (its padding
// made 0, as nothing stands between the pictures of a half), and without
// one the hdrgm fields. A motion photo adds the line that its video was
// left out to reasons.
std::vector<xmp_replacement> claims_left_out(const std::string &packet, const claim_search &search,
                                             bool gain_map, std::vector<std::string> &reasons);

#endif
