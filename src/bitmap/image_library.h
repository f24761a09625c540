#ifndef HALVE_IMAGE_LIBRARY_H
#define HALVE_IMAGE_LIBRARY_H

#include <string>

// Starts the image library as the tool uses it: its bitmaps are the
// pictures, and every new bitmap a memory bitmap, since there is no display.
// Our own codecs decode and encode, so the image add-on is not started. The
// library never connects to a display, whatever DISPLAY says, and never
// writes its log, whatever its configuration files say.
// Returns "" or what failed, for an "allegro: cannot start" line.
std::string start_image_library();

#endif
