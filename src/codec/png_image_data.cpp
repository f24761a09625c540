/*
 * Rows are pulled from the half, compressed by stream_png_image, and regrouped by the sink into
 * IDAT chunks that libpng writes to the file. The sink holds bytes back until a chunk is full, so
 * a shorter last chunk goes out only after the stream ends, and IEND after that. A chunk that
 * cannot be written makes the whole call return false.
 */
#include "codec/png_image_data.h"

#include "deflate/png_idat.h"
#include "deflate/reproduced_versions.h"

#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <vector>

bool own_deflate_matches_libraries()
{
    // These values are asked of the libraries at run time, not taken from header macros, so a
    // shared library replaced since the build is judged as it is.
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

namespace {

constexpr png_byte idat_name[] = "IDAT";
constexpr png_byte iend_name[] = "IEND";

// One chunk, or false when libpng failed to write it; libpng leaves by
// longjmp to this frame, past none with anything to destroy.
bool write_chunk_safely(png_session &session, png_structp png, const png_byte *name,
                        const unsigned char *data, std::size_t size)
{
    // Set anew for each chunk: a jump point left by an earlier call belongs to a frame that has
    // returned, and jumping there would be undefined.
    if (setjmp(session.jump))
        return false;
    png_write_chunk(png, name, data, size);
    return true;
}

} // namespace

bool write_png_image_data(png_session &session, png_structp png, const half_view &half,
                          const run_tasks &run, unsigned segments)
{
    const png_row_source rows = [&half](std::size_t y, unsigned char *scratch) {
        const unsigned char *in_place = row_in_place(half, static_cast<int>(y), row_bytes::rgba);
        if (in_place)
            return in_place;
        upright_row(half, static_cast<int>(y), row_bytes::rgba, scratch);
        return static_cast<const unsigned char *>(scratch);
    };
    std::vector<unsigned char> chunk;
    chunk.reserve(png_idat_size);
    const stream_sink sink = [&](const unsigned char *bytes, std::size_t size) {
        while (size > 0) {
            // With 10 bytes of room and 25 arriving, 10 complete this chunk and 15 begin the next.
            const std::size_t taken = std::min(size, png_idat_size - chunk.size());
            chunk.insert(chunk.end(), bytes, bytes + taken);
            bytes += taken;
            size -= taken;
            if (chunk.size() == png_idat_size) {
                if (!write_chunk_safely(session, png, idat_name, chunk.data(), chunk.size()))
                    return false;
                chunk.clear();
            }
        }
        return true;
    };
    if (!stream_png_image(static_cast<std::size_t>(half.place.picture_width),
                          static_cast<std::size_t>(half.place.rows), rows, run, segments, sink))
        return false;
    // Nothing is left over when the stream's length is an exact multiple of png_idat_size, and
    // then no empty IDAT is written.
    if (!chunk.empty() && !write_chunk_safely(session, png, idat_name, chunk.data(), chunk.size()))
        return false;
    return write_chunk_safely(session, png, iend_name, nullptr, 0);
}
