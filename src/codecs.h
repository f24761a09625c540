#ifndef HALVE_CODECS_H
#define HALVE_CODECS_H

#include "metadata.h"

#include <string>
#include <vector>

// Our own JPEG (libjpeg-turbo) and PNG (libpng) loaders and savers. They
// read nothing from the library's configuration or the environment, so
// what the tool writes depends only on the pixels it is given.

// Registers the loaders and savers with the image library for ".jpg",
// ".jpeg" and ".png", in place of the image add-on's own; call it after
// al_init_image_addon. Returns false when the library refused one.
bool register_codecs();

// Why the last load through one of our loaders gave no picture, worded as
// the reason of a "skipped" line, such as "damaged JPEG: Corrupt JPEG data:
// bad Huffman code" or "too large for the memory available: 4000x4000
// needs 93 MiB". Empty after a load that succeeded. Reading it clears it.
std::string take_load_failure();

// What the last load through one of our loaders found besides the pixels,
// and why any piece of it is left out (each worded to follow "metadata: ").
// Nothing after a load that found none. Reading either clears it.
picture_metadata take_loaded_metadata();
std::vector<std::string> take_metadata_reasons();

// What the savers write into the pictures they save besides the pixels,
// until cleared; cleared, they write pixels only.
void set_save_metadata(const picture_metadata &metadata);
void clear_save_metadata();

#endif
