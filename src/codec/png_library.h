#ifndef HALVE_CODEC_PNG_LIBRARY_H
#define HALVE_CODEC_PNG_LIBRARY_H

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// libpng set up as both the PNG reader and the PNG writer use it: the
// image library's own PNG codec's calls, with the values it reads from its
// configuration and the environment fixed instead.

// The keyword of the iTXt chunk that carries XMP.
constexpr char xmp_keyword[] = "XML:com.adobe.xmp";

// The chunks that say how the samples relate to light: read as they stand,
// and not applied, so the halves keep the source's samples and the chunks
// that describe them.
constexpr png_byte colour_chunk_names[] = "gAMA\0cHRM\0sRGB";
constexpr int colour_chunk_count = 3;

// What the callbacks share with the code that set them; plain data only,
// since libpng leaves through longjmp.
struct png_session {
    std::jmp_buf jump;
    char message[256];
    bool image_data_warned;
    bool out_of_memory;
    const unsigned char *bytes; // what is read, and how far
    std::size_t size, position;
    std::FILE *file; // what is written
    int write_error;
};

// libpng's error and warning handlers, and its allocator, for a session
// given as both their error and memory pointer: an error keeps its message
// and leaves for the session's jump; a warning about the image data is
// kept; an allocation that fails is noted.
[[noreturn]] void on_error(png_structp png, png_const_charp message);
void on_warning(png_structp png, png_const_charp message);
png_voidp allocate(png_structp png, png_alloc_size_t bytes);
void release(png_structp png, png_voidp block);

#endif
