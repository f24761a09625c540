#ifndef HALVE_OUTPUT_NAMING_H
#define HALVE_OUTPUT_NAMING_H

#include "picture/halve_picture.h"

#include <string>
#include <vector>

// The folders the halves go to: the JPEG pair's, then the PNG pair's.
inline constexpr char jpeg_folder[] = "output";
inline constexpr char png_folder[] = "output_png";

// Lowers the ASCII capitals only, whatever the locale: bytes of 0x80 and
// above belong to multi-byte names and pass unchanged.
std::string lower_ascii(std::string text);

// Whether the entry named name is a picture to halve: its name lowered as
// lower_ascii lowers it holds a JPEG extension. Takes no memory.
bool names_a_picture(const std::string &name);

// The JPEG extensions that name, lowered, holds: one pass over the entry for
// each, in this order.
std::vector<const char *> passes_for(const std::string &name);

// The outputs of the pass for extension over the entry whose lowered name is
// name: NAME_01.EXT and NAME_02.EXT in output/, NAME_01.png and NAME_02.png
// in output_png/, where NAME is name without its last len(EXT) bytes.
output_names outputs_for(const std::string &name, const std::string &extension);

#endif
