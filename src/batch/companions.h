#ifndef HALVE_COMPANIONS_H
#define HALVE_COMPANIONS_H

#include "console/report.h"

#include <string>

// Files that travel beside pictures and that the name rule takes for one,
// such as darktable's IMG_0001.JPG.xmp or the ._IMG_0001.JPG that a Mac
// leaves on a foreign disk. They are passed over with a line, which is no
// failure of the run.

// What kind of companion the entry named name, holding bytes, is, as
// "an XMP sidecar"; nullptr when it is none. It is one when its name's last
// extension is none of a picture's and its content no picture of any kind,
// or when its name begins with "._" and its content as an AppleDouble file
// does. Anything else is for the decoder to take or refuse.
const char *companion_kind(const std::string &name, const std::string &bytes);

// Holds the line that says the entry at path, a companion of kind, is
// passed over.
void hold_passed_over(held_lines &lines, const std::string &path, const char *kind);

#endif
