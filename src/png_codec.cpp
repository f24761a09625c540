#include "codecs.h"
#include "fault_injection.h"
#include "iptc.h"
#include "memory_check.h"
#include "png_image_data.h"
#include "report.h"

#include <allegro5/allegro.h>
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// The decoder and encoder make the libpng calls the image library's own PNG
// codec makes, so pixels and bytes stay the same; the values it reads from
// its configuration and the environment are fixed here instead.

namespace {

constexpr const char *damaged_png = "damaged PNG: ";
constexpr const char *short_file = "unexpected end of file";
constexpr const char *write_failure = "write error";
constexpr const char *no_memory = "out of memory";
constexpr const char *encoder_failure = "PNG encoder: ";
// A warning about the image data itself means its pixels are not sound.
constexpr const char *image_data_chunk = "IDAT: ";
constexpr const char *profile_name = "ICC profile";
// The keyword of the iTXt chunk that carries XMP.
constexpr char xmp_keyword[] = "XML:com.adobe.xmp";
constexpr const char *metadata_out_of_memory = "out of memory, not copied";

// The chunks that say how the samples relate to light: read as they stand,
// and not applied, so the halves keep the source's samples and the chunks
// that describe them.
constexpr png_byte colour_chunk_names[] = "gAMA\0cHRM\0sRGB";
constexpr int colour_chunk_count = 3;
constexpr int compression_level = Z_DEFAULT_COMPRESSION;

constexpr int picture_format = png_pixel_format;
constexpr unsigned picture_bytes_per_pixel = static_cast<unsigned>(row_bytes::rgba);
// libpng keeps the row it decodes and the one before, each wide enough for
// the widest pixel of any transform (16-bit RGBA), padded to a multiple of
// 8 pixels and with some bytes of its own; besides them come zlib's window
// and state, the palette and the gamma tables, well within the allowance.
constexpr std::uint64_t widest_pixel_bytes = 8;
constexpr std::uint64_t row_padding_bytes = 8 * widest_pixel_bytes + 64;
constexpr std::uint64_t libpng_state_bytes = 1024 * 1024;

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

struct png_header {
    png_uint_32 width, height;
    int bit_depth, color_type, interlace_type;
};

png_session *session_of_error(png_structp png)
{
    return static_cast<png_session *>(png_get_error_ptr(png));
}

void keep_message(png_session &session, png_const_charp message)
{
    std::strncpy(session.message, message, sizeof session.message - 1);
    session.message[sizeof session.message - 1] = '\0';
}

[[noreturn]] void on_error(png_structp png, png_const_charp message)
{
    png_session *session = session_of_error(png);
    keep_message(*session, message);
    std::longjmp(session->jump, 1);
}

// Warnings about metadata (a misplaced or invalid ancillary chunk, an odd
// colour profile) leave the pixels as the library's loader gives them and
// are dropped; one about the image data is kept to refuse the picture.
void on_warning(png_structp png, png_const_charp message)
{
    png_session *session = session_of_error(png);
    if (!session->image_data_warned &&
        std::strncmp(message, image_data_chunk, std::strlen(image_data_chunk)) == 0) {
        keep_message(*session, message);
        session->image_data_warned = true;
    }
}

png_voidp allocate(png_structp png, png_alloc_size_t bytes)
{
    void *block = allocation_fails() ? nullptr : std::malloc(bytes);
    if (!block)
        static_cast<png_session *>(png_get_mem_ptr(png))->out_of_memory = true;
    return block;
}

void release(png_structp, png_voidp block)
{
    std::free(block);
}

void read_from_bytes(png_structp png, png_bytep data, std::size_t length)
{
    png_session *session = static_cast<png_session *>(png_get_io_ptr(png));
    if (session->size - session->position < length)
        png_error(png, short_file);
    std::memcpy(data, session->bytes + session->position, length);
    session->position += length;
}

void fail_write(png_structp png)
{
    png_session *session = static_cast<png_session *>(png_get_io_ptr(png));
    session->write_error = errno ? errno : EIO;
    png_error(png, write_failure);
}

void write_to_file(png_structp png, png_bytep data, std::size_t length)
{
    errno = 0;
    if (std::fwrite(data, 1, length, static_cast<png_session *>(png_get_io_ptr(png))->file) !=
        length)
        fail_write(png);
}

void flush_file(png_structp png)
{
    errno = 0;
    if (std::fflush(static_cast<png_session *>(png_get_io_ptr(png))->file) != 0)
        fail_write(png);
}

unsigned char *row_of(const ALLEGRO_LOCKED_REGION *lock, png_uint_32 y)
{
    return static_cast<unsigned char *>(lock->data) + static_cast<std::ptrdiff_t>(y) * lock->pitch;
}

// The chunks before the image data, and the picture's size and kind.
void read_header(png_structp png, png_infop info, png_header &header)
{
    png_read_info(png, info);
    png_get_IHDR(png, info, &header.width, &header.height, &header.bit_depth, &header.color_type,
                 &header.interlace_type, nullptr, nullptr);
}

// The reader's settings: what is refused, and how large a picture may be.
void set_up_reader(png_structp png)
{
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, colour_chunk_names,
                                colour_chunk_count);
    // A CRC error refuses the picture in any chunk, not only a critical one.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    // The size is judged by what the image library and the memory can hold,
    // not by libpng's default limit of a million pixels a side.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
}

// Sets the reader up and reads the header; the settings may allocate, and
// libpng leaves by longjmp when that fails, so they are made here too.
bool read_header_safely(png_session &session, png_structp png, png_infop info, png_header &header)
{
    if (setjmp(session.jump))
        return false;
    set_up_reader(png);
    read_header(png, info, header);
    return true;
}

// The image library's transforms but its gamma step (the samples are kept
// as stored), and then palette expansion and an opaque alpha byte where it
// expands those itself, so every row comes out as 8-bit RGBA. Returns the
// number of passes.
int choose_transforms(png_structp png, png_infop info, const png_header &header)
{
    png_set_packing(png);
    if (header.color_type == PNG_COLOR_TYPE_GRAY && header.bit_depth < 8)
        png_set_expand(png);
    // For a palette this also expands the indices to the palette's colours.
    if (png_get_valid(png, info, PNG_INFO_tRNS) || header.color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_tRNS_to_alpha(png);
    if (header.bit_depth == 16)
        png_set_strip_16(png);
    if (header.color_type == PNG_COLOR_TYPE_GRAY || header.color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);

    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    return png_set_interlace_handling(png);
}

// Decodes every pass straight into the locked rows, each pass over the
// pixels the earlier ones left, then reads the rest of the file so that a
// damaged or cut-off end is noticed too.
bool read_pixels_safely(png_session &session, png_structp png, png_infop info,
                        const png_header &header, const ALLEGRO_LOCKED_REGION *lock)
{
    if (setjmp(session.jump))
        return false;
    const int passes = choose_transforms(png, info, header);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != header.width * picture_bytes_per_pixel)
        png_error(png, "unexpected row size");
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < header.height; ++y)
            png_read_row(png, row_of(lock, y), nullptr);
    png_read_end(png, info);
    return true;
}

std::uint64_t libpng_bytes(png_structp png, std::uint64_t width)
{
    // A chunk is read whole, and a compressed one may be held twice.
    const std::uint64_t chunk = png_get_chunk_malloc_max(png);
    return 2 * (width * widest_pixel_bytes + row_padding_bytes) + 2 * chunk + libpng_state_bytes;
}

std::string reason_of(const png_session &session, const png_header &header, std::uint64_t needed)
{
    if (session.out_of_memory)
        return header.width == 0 ? no_memory : memory_shortage(header.width, header.height, needed);
    return damaged_png + std::string(session.message);
}

struct png_reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_reader(const png_reader &) = delete;
    png_reader &operator=(const png_reader &) = delete;
    explicit png_reader(png_session &session)
        : png(png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &session, on_error, on_warning,
                                       &session, allocate, release))
    {
        if (png)
            info = png_create_info_struct(png);
    }
    ~png_reader()
    {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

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

std::uint64_t memory_to_halve(png_structp png, const png_header &header)
{
    return bytes_to_halve(header.width, header.height, picture_bytes_per_pixel,
                          libpng_bytes(png, header.width));
}

// Refuses before anything large is allocated when the picture, its halves
// and libpng's own memory cannot be had within memory_limit; a picture
// beyond what the library holds in one bitmap is left to
// create_checked_bitmap to say so.
bitmap_ptr create_picture(png_structp png, const png_header &header, std::uint64_t memory_limit,
                          std::uint64_t &needed, std::string &failure)
{
    needed = memory_to_halve(png, header);
    if (library_refusal(header.width, header.height).empty() && needed > memory_limit) {
        failure = memory_shortage(header.width, header.height, needed);
        return bitmap_ptr{};
    }
    return create_checked_bitmap(static_cast<int>(header.width), static_cast<int>(header.height),
                                 picture_format, failure);
}

// The colour profile, EXIF and resolution the picture carries, from the
// chunks both before and after the image data (eXIf may stand after it).
void take_metadata(png_structp png, png_infop info, decoded_picture &decoded)
{
    try {
        std::string profile, exif;
        std::optional<png_physical> physical;
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile_bytes = nullptr;
        png_uint_32 profile_size = 0;
        if (png_get_valid(png, info, PNG_INFO_iCCP) &&
            png_get_iCCP(png, info, &name, &compression, &profile_bytes, &profile_size))
            profile.assign(reinterpret_cast<const char *>(profile_bytes), profile_size);
        png_bytep exif_bytes = nullptr;
        png_uint_32 exif_size = 0;
        if (png_get_valid(png, info, PNG_INFO_eXIf) &&
            png_get_eXIf_1(png, info, &exif_size, &exif_bytes))
            exif.assign(reinterpret_cast<const char *>(exif_bytes), exif_size);
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        if (png_get_valid(png, info, PNG_INFO_pHYs) && png_get_pHYs(png, info, &x, &y, &unit))
            physical = png_physical{unit, x, y};
        std::string xmp, iptc;
        png_textp texts = nullptr;
        const int text_count = png_get_text(png, info, &texts, nullptr);
        for (int i = 0; i < text_count; ++i) {
            const bool international = texts[i].compression == PNG_ITXT_COMPRESSION_NONE ||
                                       texts[i].compression == PNG_ITXT_COMPRESSION_zTXt;
            if (international && xmp.empty() && std::strcmp(texts[i].key, xmp_keyword) == 0)
                xmp.assign(texts[i].text, texts[i].itxt_length);
            else if (!international && iptc.empty() &&
                     std::strcmp(texts[i].key, iptc_profile_keyword) == 0)
                iptc.assign(texts[i].text, texts[i].text_length);
        }
        picture_metadata metadata =
            png_metadata(profile, exif, xmp, iptc, physical, decoded.metadata_reasons);
        png_unknown_chunkp chunks = nullptr;
        const int count = png_get_unknown_chunks(png, info, &chunks);
        for (int i = 0; i < count; ++i)
            metadata.colour_chunks.push_back(
                {std::string(reinterpret_cast<const char *>(chunks[i].name), 4),
                 std::string(reinterpret_cast<const char *>(chunks[i].data), chunks[i].size)});
        decoded.metadata = std::move(metadata);
    } catch (const std::bad_alloc &) {
        decoded.metadata = picture_metadata();
        decoded.metadata_reasons.assign(1, metadata_out_of_memory);
    }
}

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
    const std::string &exif = metadata.exif;
    if (!exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char *>(exif.data())));
    if (carries_resolution(metadata.resolution)) {
        const png_physical physical = png_physical_for(metadata.resolution);
        png_set_pHYs(png, info, physical.x, physical.y, physical.unit);
    }
    if (!metadata.xmp.empty()) {
        png_text text{};
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<char *>(xmp_keyword);
        text.text = const_cast<char *>(metadata.xmp.c_str());
        text.itxt_length = metadata.xmp.size();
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

// Writes the picture, its image data from image_stream when that is not
// null, else compressed by libpng row by row.
bool write_png_safely(png_session &session, png_structp png, png_infop info, const half_view &half,
                      const picture_metadata &metadata, const std::string *image_stream,
                      unsigned char *row)
{
    if (setjmp(session.jump))
        return false;
    png_set_write_fn(png, &session, write_to_file, flush_file);
    // The writer takes every picture the reader takes.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    write_header(png, info, static_cast<png_uint_32>(half.shown.width),
                 static_cast<png_uint_32>(half.shown.height), metadata);
    if (image_stream) {
        write_png_image_data(png, *image_stream);
        return true;
    }
    for (int y = 0; y < half.shown.height; ++y) {
        const unsigned char *in_place = row_in_place(half, y, row_bytes::rgba);
        if (!in_place)
            upright_row(half, y, row_bytes::rgba, row);
        png_write_row(png, in_place ? in_place : row);
    }
    png_write_end(png, info);
    return true;
}

void run_in_turn(std::vector<std::function<void()>> &tasks)
{
    for (std::function<void()> &task : tasks)
        task();
}

} // namespace

decoded_picture decode_png(const std::string &bytes, std::uint64_t memory_limit)
{
    decoded_picture decoded;
    png_session session{};
    session.bytes = reinterpret_cast<const unsigned char *>(bytes.data());
    session.size = bytes.size();
    png_header header{};
    std::uint64_t needed = 0;
    const png_reader reader(session);
    if (!reader.info) {
        decoded.refusal = no_memory;
        return decoded;
    }
    png_set_read_fn(reader.png, &session, read_from_bytes);
    if (!read_header_safely(session, reader.png, reader.info, header)) {
        decoded.refusal = reason_of(session, header, needed);
        return decoded;
    }

    bitmap_ptr picture = create_picture(reader.png, header, memory_limit, needed, decoded.refusal);
    if (!picture)
        return decoded;
    ALLEGRO_LOCKED_REGION *lock =
        al_lock_bitmap(picture.get(), picture_format, ALLEGRO_LOCK_WRITEONLY);
    if (!lock) {
        decoded.refusal = memory_shortage(header.width, header.height, needed);
        return decoded;
    }
    const bool read = read_pixels_safely(session, reader.png, reader.info, header, lock);
    al_unlock_bitmap(picture.get());
    if (!read || session.image_data_warned) {
        decoded.refusal = reason_of(session, header, needed);
        return decoded;
    }
    take_metadata(reader.png, reader.info, decoded);
    decoded.bitmap = std::move(picture);
    return decoded;
}

std::uint64_t png_memory_need(const std::string &bytes)
{
    png_session session{};
    session.bytes = reinterpret_cast<const unsigned char *>(bytes.data());
    session.size = bytes.size();
    png_header header{};
    const png_reader reader(session);
    if (!reader.info)
        return 0;
    png_set_read_fn(reader.png, &session, read_from_bytes);
    if (!read_header_safely(session, reader.png, reader.info, header))
        return 0;
    return memory_to_halve(reader.png, header);
}

std::string encode_png(const half_view &half, const picture_metadata &metadata, std::FILE *file)
{
    return encode_png(half, metadata, file, {run_in_turn, 1});
}

std::string encode_png(const half_view &half, const picture_metadata &metadata, std::FILE *file,
                       const png_compression &compression)
{
    png_session session{};
    session.file = file;
    try {
        // Our own image data, else libpng's as it writes the rows.
        const std::string image_stream =
            compression.segments == 0 ? std::string()
                                      : png_image_data(half, compression.run, compression.segments);
        const png_writer writer(session);
        if (!writer.info)
            return no_memory;
        std::vector<unsigned char> row(static_cast<std::size_t>(half.shown.width) *
                                       picture_bytes_per_pixel);
        if (write_png_safely(session, writer.png, writer.info, half, metadata,
                             image_stream.empty() ? nullptr : &image_stream, row.data()))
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
