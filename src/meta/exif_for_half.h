#ifndef HALVE_META_EXIF_FOR_HALF_H
#define HALVE_META_EXIF_FOR_HALF_H

#include "picture/half_place.h"

#include <string>
#include <vector>

// The orientation exif gives, 1 when it gives none or a value out of range.
int exif_orientation(const std::string &exif);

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

#endif
