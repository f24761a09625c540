#ifndef HALVE_CODEC_JPEG_LIBRARY_H
#define HALVE_CODEC_JPEG_LIBRARY_H

#include <csetjmp>
#include <cstdio>

// After <cstdio>: jpeglib.h uses FILE and size_t without declaring them.
#include <jpeglib.h>

// libjpeg set up as both the JPEG reader and the JPEG writer use it.

// The segments that carry EXIF and XMP (APP1), the colour profile (APP2)
// and Photoshop's resources, IPTC among them (APP13).
constexpr int exif_marker = JPEG_APP0 + 1;
constexpr int icc_marker = JPEG_APP0 + 2;
constexpr int photoshop_marker = JPEG_APP0 + 13;
constexpr int comment_marker = JPEG_COM;

// Where libjpeg's errors go: its message is kept in text and the codec is
// left for the setjmp on jump.
struct error_manager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

// Makes libjpeg stop at every error and every warning but those that say
// nothing about the picture's data, and print nothing.
jpeg_error_mgr *use_error_manager(error_manager &errors);

// Whether a libjpeg error code says that memory ran out.
bool is_memory_error(int code);

// Whether a libjpeg error code says that a sound picture is of a kind this
// libjpeg does not decode.
bool is_unsupported(int code);

#endif
