#ifndef HALVE_CODECS_H
#define HALVE_CODECS_H

#include "bitmap/bitmap_ptr.h"
#include "bitmap/upright.h"
#include "deflate/deflate_parse.h"
#include "meta/metadata.h"

#include <allegro5/allegro.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Our own JPEG (libjpeg-turbo) and PNG (libpng) decoders and encoders. They
// read nothing from the image library's configuration or the environment,
// so what the tool writes depends only on the pixels and metadata given.

// The names the codecs stand for. A name that holds one of the JPEG ones is
// a picture to halve, in a pass of its own, in this order.
inline constexpr const char *jpeg_extensions[] = {".jpg", ".jpeg"};
inline constexpr char png_extension[] = ".png";

// The pixel formats the decoders decode into: libjpeg's rows are R, G, B
// bytes and libpng's R, G, B, A; the library's formats name the lowest bits
// first, so on a little endian machine those orders are BGR_888 and
// ABGR_8888_LE. Halves in them are encoded straight from the picture.
#ifdef ALLEGRO_BIG_ENDIAN
inline constexpr int jpeg_pixel_format = ALLEGRO_PIXEL_FORMAT_RGB_888;
#else
inline constexpr int jpeg_pixel_format = ALLEGRO_PIXEL_FORMAT_BGR_888;
#endif
inline constexpr int png_pixel_format = ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE;

// A decoded picture, with its alpha left unpremultiplied, and what it
// carries besides its pixels; or, with no bitmap, why there is none, worded
// as the reason of a "skipped" line ("damaged JPEG: Corrupt JPEG data: bad
// Huffman code", "too large for the memory available: 4000x4000 needs 93
// MiB"). Each metadata reason is worded to follow "metadata: ".
struct decoded_picture {
    bitmap_ptr bitmap;
    std::string refusal;
    picture_metadata metadata;
    std::vector<std::string> metadata_reasons;
};

// What a JPEG's header tells, read once before its decoding and handed to
// the decoder: the memory halving it takes (0 when the header cannot be
// read; the decoder then says why), its metadata, and its gain map, found
// and accepted.
struct jpeg_inspection {
    std::uint64_t memory_need = 0;
    // What it carries besides its pixels, its gain map aside, with the
    // reasons of what was left out.
    picture_metadata metadata;
    std::vector<std::string> metadata_reasons;
    gain_map_lookup gain_map;
};

jpeg_inspection inspect_jpeg(const std::string &bytes);

// Decode the picture in bytes, which inspection describes for a JPEG, when
// halving it takes at most memory_limit bytes (the picture, its halves and
// the decoder's own memory).
decoded_picture decode_jpeg(const std::string &bytes, const jpeg_inspection &inspection,
                            std::uint64_t memory_limit);
decoded_picture decode_png(const std::string &bytes, std::uint64_t memory_limit);

// The memory halving the PNG in bytes takes, as its header tells; 0 when
// the header cannot be read (the decoder then says why).
std::uint64_t png_memory_need(const std::string &bytes);

// Encode half, carrying metadata, into file at the image library's own
// settings (JPEG quality 75; PNG 8-bit RGBA at zlib's default level), byte
// for byte as the library's own savers write. Return "" when every byte
// went to file, or the reason it failed, worded to follow "cannot write: ".
std::string encode_jpeg(const half_view &half, const picture_metadata &metadata, std::FILE *file);
std::string encode_png(const half_view &half, const picture_metadata &metadata, std::FILE *file);

// How a PNG's image data is compressed: by our own deflate, in segments
// pieces at once through run, or by libpng's own zlib, row by row, when
// segments is 0, as the plain encode_png does. Both write the same bytes;
// ours is faster, and holds at most png_deflate_memory(segments) bytes and
// png_row_memory of the half's rows (deflate/png_idat.h).
struct png_compression {
    run_tasks run;
    unsigned segments;
};
std::string encode_png(const half_view &half, const picture_metadata &metadata, std::FILE *file,
                       const png_compression &compression);

#endif
