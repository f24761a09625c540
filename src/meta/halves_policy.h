#ifndef HALVE_META_HALVES_POLICY_H
#define HALVE_META_HALVES_POLICY_H

#include "meta/metadata.h"
#include "geometry/picture_geometry.h"

#include <string>
#include <vector>

// Settles the orientation and the resolution of a picture with metadata:
// both come from its EXIF block, unless the format's own header gives a
// resolution with a unit (own).
void take_from_exif(picture_metadata &metadata, const picture_resolution &own);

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
