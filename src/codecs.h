#ifndef HALVE_CODECS_H
#define HALVE_CODECS_H

#include <allegro5/allegro.h>

#include <string>

// The names our codecs are registered for. A name that holds one of the
// JPEG ones is a picture to halve, in a pass of its own, in this order.
inline constexpr const char *jpeg_extensions[] = {".jpg", ".jpeg"};
inline constexpr char png_extension[] = ".png";

// The pixel formats our codecs decode into and their savers read, so that a
// picture or half in them is never copied on its way. libjpeg's rows are R,
// G, B bytes and libpng's R, G, B, A; the library's formats name the lowest
// bits first, so on a little endian machine those orders are BGR_888 and
// ABGR_8888_LE.
#ifdef ALLEGRO_BIG_ENDIAN
inline constexpr int jpeg_pixel_format = ALLEGRO_PIXEL_FORMAT_RGB_888;
#else
inline constexpr int jpeg_pixel_format = ALLEGRO_PIXEL_FORMAT_BGR_888;
#endif
inline constexpr int png_pixel_format = ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE;

// The format a half to be saved under path is best made in: its saver's, or
// the library's default for a name no codec of ours is registered for.
int saving_format_for(const std::string &path);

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
