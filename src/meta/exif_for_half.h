#ifndef HALVE_META_EXIF_FOR_HALF_H
#define HALVE_META_EXIF_FOR_HALF_H

#include "geometry/picture_geometry.h"

#include <string>
#include <vector>

// The orientation exif gives, 1 when it gives none or a value out of range.
int exif_orientation(const std::string &exif);

// The EXIF of the half that lies as place says in a picture with exif and
// orientation, edited where it stands, so every other byte (maker notes
// included) stays the source's: the Orientation is 1, the pixel dimensions
// present are the half's, a quarter turn swaps the resolutions across and
// down, the thumbnail (which shows the whole picture) is unlinked, and cut
// off when it is the block's tail, and the subject's coordinates
// (SubjectArea and SubjectLocation, given among the stored pixels) are
// moved to where it stands in the half, a rectangle's width and height
// swapped by a quarter turn. Each value is written in its entry's own
// type; an entry that cannot hold it is left out, as is a subject whose
// centre the half does not show (with its reason only when it lies in
// neither half) or that is damaged. All of it is made in one walk of the
// block, and checked by one walk of the half. Empty when the block cannot
// be walked, or keeps nothing; each piece left out adds its reason to
// reasons, as does a block too large for a JPEG segment (which the PNG
// halves still carry).
std::string exif_for_half(const std::string &exif, int orientation, const half_place &place,
                          std::vector<std::string> &reasons);

#endif
