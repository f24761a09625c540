#include "codec/png_image_data.h"

#include "deflate/png_idat.h"
#include "deflate/reproduced_versions.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>

bool own_deflate_matches_libraries()
{
    return reproduces_libraries(zlibVersion(), zlibCompileFlags(), png_access_version_number());
}

std::string png_compression_line()
{
    const std::string libraries =
        std::string("zlib ") + zlibVersion() + ", libpng " + png_get_libpng_ver(nullptr);
    if (own_deflate_matches_libraries())
        return libraries + ": PNG image data by halve's own deflate, byte for byte theirs";
    return libraries + ": PNG image data by zlib through libpng (halve's own deflate writes " +
           reproduced_versions_text + "'s bytes)";
}

std::string png_image_data(const half_view &half, const run_tasks &run, unsigned segments)
{
    const png_row_source rows = [&half](std::size_t y, unsigned char *scratch) {
        const unsigned char *in_place = row_in_place(half, static_cast<int>(y), row_bytes::rgba);
        if (in_place)
            return in_place;
        upright_row(half, static_cast<int>(y), row_bytes::rgba, scratch);
        return static_cast<const unsigned char *>(scratch);
    };
    try {
        return png_image_stream(static_cast<std::size_t>(half.place.picture_width),
                                static_cast<std::size_t>(half.place.rows), rows, run, segments);
    } catch (const std::bad_alloc &) {
        return "";
    } catch (const std::length_error &) {
        // More image data than one buffer can hold here.
        return "";
    }
}

void write_png_image_data(png_structp png, const std::string &stream)
{
    const png_const_bytep data = reinterpret_cast<png_const_bytep>(stream.data());
    for (std::size_t at = 0; at < stream.size(); at += png_idat_size)
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), data + at,
                        std::min(png_idat_size, stream.size() - at));
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
}
