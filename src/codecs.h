#ifndef HALVE_CODECS_H
#define HALVE_CODECS_H

#include <string>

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

#endif
