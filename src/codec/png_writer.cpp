#include "codec/codecs.h"
#include "codec/png_image_data.h"
#include "codec/png_library.h"
#include "console/report.h"
#include "meta/iptc.h"

#include <png.h>
#include <zlib.h>

#include <cassert>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr const char *write_failure = "write error";
constexpr const char *no_memory = "out of memory";
constexpr const char *encoder_failure = "PNG encoder: ";
constexpr const char *profile_name = "ICC profile";
constexpr char exif_chunk_name[] = "eXIf";
// The keyword of the tEXt chunks that carry a JPEG's comments.
constexpr char comment_keyword[] = "Comment";
constexpr int compression_level = Z_DEFAULT_COMPRESSION;
constexpr unsigned picture_bytes_per_pixel = static_cast<unsigned>(row_bytes::rgba);

// What is written of a PNG, and what the writing completes: the LONGs of
// its eXIf chunk that count from the file's start get where the chunk's
// data starts in the file added as they pass. libpng runs a chunk's CRC
// over its bytes after they are written, so the CRC covers them as
// completed.
struct png_output {
    png_session *session;
    const picture_metadata *metadata;
    std::uint64_t written;
    std::uint64_t exif_at; // where the eXIf chunk's data starts, 0 until its header passes
};

png_output &output_of(png_structp png)
{
    return *static_cast<png_output *>(png_get_io_ptr(png));
}

void fail_write(png_structp png)
{
    output_of(png).session->write_error = errno ? errno : EIO;
    png_error(png, write_failure);
}

std::uint32_t big_endian_32(const unsigned char *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
           std::uint32_t(bytes[2]) << 8 | bytes[3];
}

void complete_file_offsets(png_output &output, png_bytep data, std::size_t length)
{
    const std::string &exif = output.metadata->png_exif;
    if (output.metadata->png_exif_file_offsets.empty())
        return;
    if (output.exif_at == 0) {
        // libpng writes a chunk's length and name in one piece.
        if (length == 8 && std::memcmp(data + 4, exif_chunk_name, 4) == 0 &&
            big_endian_32(data) == exif.size())
            output.exif_at = output.written + 8;
        return;
    }
    const bool big_endian = exif[0] == 'M';
    for (const std::size_t at : output.metadata->png_exif_file_offsets) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value |= std::uint32_t(static_cast<unsigned char>(exif[at + i]))
                     << (8 * (big_endian ? 3 - i : i));
        value += static_cast<std::uint32_t>(output.exif_at);
        const std::uint64_t start = output.exif_at + at;
        for (std::size_t i = 0; i < 4; ++i)
            if (start + i >= output.written && start + i < output.written + length)
                data[start + i - output.written] =
                    static_cast<png_byte>(value >> (8 * (big_endian ? 3 - i : i)));
    }
}

void write_to_file(png_structp png, png_bytep data, std::size_t length)
{
    png_output &output = output_of(png);
    complete_file_offsets(output, data, length);
    errno = 0;
    if (std::fwrite(data, 1, length, output.session->file) != length)
        fail_write(png);
    output.written += length;
}

void flush_file(png_structp png)
{
    errno = 0;
    if (std::fflush(output_of(png).session->file) != 0)
        fail_write(png);
}

struct png_writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_writer(const png_writer &) = delete;
    png_writer &operator=(const png_writer &) = delete;
    explicit png_writer(png_session &session)
        : png(png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &session, on_error, on_warning,
                                        &session, allocate, release))
    {
        if (png)
            info = png_create_info_struct(png);
    }
    ~png_writer()
    {
        png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

// The chunks that carry metadata: no chunk at all is written for a piece
// the picture does not carry.
void set_metadata(png_structp png, png_infop info, const picture_metadata &metadata)
{
    const std::string &profile = metadata.icc_profile;
    // libpng would refuse the whole picture over a profile it finds odd
    // (such as a white point other than D50); such a profile stays out or
    // goes in with a warning instead.
    if (!profile.empty())
        png_set_benign_errors(png, 1);
    if (!profile.empty())
        png_set_iCCP(png, info, profile_name, PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(profile.data()),
                     static_cast<png_uint_32>(profile.size()));
    const std::string &exif = metadata.png_exif;
    if (!exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char *>(exif.data())));
    if (carries_resolution(metadata.resolution)) {
        const png_physical physical = png_physical_for(metadata.resolution);
        png_set_pHYs(png, info, physical.x, physical.y, physical.unit);
    }
    if (!metadata.png_xmp.empty()) {
        png_text text{};
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<char *>(xmp_keyword);
        text.text = const_cast<char *>(metadata.png_xmp.c_str());
        text.itxt_length = metadata.png_xmp.size();
        text.lang = const_cast<char *>("");
        text.lang_key = const_cast<char *>("");
        png_set_text(png, info, &text, 1);
    }
    if (!metadata.png_iptc_text.empty()) {
        png_text text{};
        text.compression = PNG_TEXT_COMPRESSION_zTXt;
        text.key = const_cast<char *>(iptc_profile_keyword);
        text.text = const_cast<char *>(metadata.png_iptc_text.c_str());
        text.text_length = metadata.png_iptc_text.size();
        png_set_text(png, info, &text, 1);
    }
    // A JPEG's comments, as far as PNG text goes: up to a NUL.
    for (const std::string &comment : metadata.comments) {
        if (comment.empty() || comment[0] == '\0')
            continue;
        png_text text{};
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char *>(comment_keyword);
        text.text = const_cast<char *>(comment.c_str());
        text.text_length = comment.size();
        png_set_text(png, info, &text, 1);
    }
    if (metadata.colour_chunks.empty())
        return;
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, colour_chunk_names,
                                colour_chunk_count);
    // One at a time, so that nothing with a destructor lives in this frame.
    for (const colour_chunk &chunk : metadata.colour_chunks) {
        png_unknown_chunk unknown{};
        std::memcpy(unknown.name, chunk.name.data(), 4);
        unknown.data = reinterpret_cast<png_bytep>(const_cast<char *>(chunk.data.data()));
        unknown.size = chunk.data.size();
        unknown.location = PNG_HAVE_IHDR;
        png_set_unknown_chunks(png, info, &unknown, 1);
    }
}

// The header the image library writes: 8-bit RGBA, not interlaced, at
// zlib's default compression level and libpng's default filters.
void write_header(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height,
                  const picture_metadata &metadata)
{
    png_set_compression_level(png, compression_level);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    set_metadata(png, info, metadata);
    png_write_info(png, info);
    // libpng would write eXIf again at the end from the same info.
    png_set_invalid(png, info, PNG_INFO_eXIf);
}

// Writes the picture up to its image data, and unless own_image_data, the
// rest, compressed by libpng row by row. The output outlives the call, as
// our own image data is written through it after.
bool write_png_safely(png_session &session, png_output &output, png_structp png, png_infop info,
                      const half_view &half, const picture_metadata &metadata, bool own_image_data,
                      unsigned char *row)
{
    if (setjmp(session.jump))
        return false;
    png_set_write_fn(png, &output, write_to_file, flush_file);
    // The writer takes every picture the reader takes.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    write_header(png, info, static_cast<png_uint_32>(half.place.picture_width),
                 static_cast<png_uint_32>(half.place.rows), metadata);
    // The eXIf chunk, written with the header, had its offsets completed.
    assert(metadata.png_exif_file_offsets.empty() || output.exif_at != 0);
    if (own_image_data)
        return true;
    for (int y = 0; y < half.place.rows; ++y) {
        const unsigned char *in_place = row_in_place(half, y, row_bytes::rgba);
        if (!in_place)
            upright_row(half, y, row_bytes::rgba, row);
        png_write_row(png, in_place ? in_place : row);
    }
    png_write_end(png, info);
    return true;
}

} // namespace

std::string encode_png(const half_view &half, const picture_metadata &metadata, std::FILE *file)
{
    return encode_png(half, metadata, file, {nullptr, 0});
}

std::string encode_png(const half_view &half, const picture_metadata &metadata, std::FILE *file,
                       const png_compression &compression)
{
    png_session session{};
    session.file = file;
    try {
        const png_writer writer(session);
        if (!writer.info)
            return no_memory;
        // Our own image data, else libpng's as it writes the rows.
        const bool own_image_data = compression.segments != 0;
        std::vector<unsigned char> row(own_image_data
                                           ? 0
                                           : static_cast<std::size_t>(half.place.picture_width) *
                                                 picture_bytes_per_pixel);
        png_output output{&session, &metadata, 0, 0};
        if (write_png_safely(session, output, writer.png, writer.info, half, metadata,
                             own_image_data, row.data()) &&
            (!own_image_data || write_png_image_data(session, writer.png, half, compression.run,
                                                     compression.segments)))
            return "";
    } catch (const std::bad_alloc &) {
        return no_memory;
    }
    if (session.write_error != 0)
        return describe(std::error_code(session.write_error, std::generic_category()));
    if (session.out_of_memory)
        return no_memory;
    return encoder_failure + std::string(session.message);
}
