#ifndef HALVE_ATOMIC_SAVE_H
#define HALVE_ATOMIC_SAVE_H

#include <allegro5/allegro.h>

#include <string>

// Saves the bitmap under path, in the format its extension names. The picture
// is written to a fresh temporary file beside the target and renamed over it
// only once every write and the close have succeeded, so path ends up holding
// either the whole new picture or whatever it held before. A failure is
// reported on stderr and returns false.
bool save_bitmap_atomically(ALLEGRO_BITMAP *bitmap, const std::string &path);

#endif
