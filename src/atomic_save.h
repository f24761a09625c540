#ifndef HALVE_ATOMIC_SAVE_H
#define HALVE_ATOMIC_SAVE_H

#include <allegro5/allegro.h>

#include <string>

// Saves the bitmap under path, in the format its extension names. The picture
// is written to a fresh temporary file beside the target, synced to the disk
// and renamed over it only once every write and the close have succeeded,
// and the folder is synced after, so path ends up holding either the whole
// new picture or whatever it held before, across a power loss too. An
// existing file the user could not write is never replaced; one that is
// replaced keeps its permission bits (and, for root, its owner). A failure
// is reported on stderr and returns false.
bool save_bitmap_atomically(ALLEGRO_BITMAP *bitmap, const std::string &path);

#endif
