#include "codec/codecs.h"
#include "console/report.h"
#include "picture/memory_check.h"

#include <allegro5/allegro.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// After <cstdio>: jpeglib.h uses FILE and size_t without declaring them.
#include <jerror.h>
#include <jpeglib.h>

namespace {

constexpr char damaged[] = "damaged JPEG: ";
constexpr char unsupported[] = "unsupported JPEG: ";
constexpr char out_of_memory[] = "out of memory";
constexpr char encoder_failure[] = "JPEG encoder: ";
// The image library's own saver writes at this quality unless its
// configuration says otherwise; ours reads no configuration.
constexpr int jpeg_quality = 75;
constexpr std::size_t output_buffer_size = 1 << 16;
// Small allocations of the decoder's own (tables, state), generously.
constexpr std::uint64_t decoder_overhead = 1 << 20;

constexpr int rgb_bytes_format = jpeg_pixel_format;
constexpr int rgb_bytes = static_cast<int>(row_bytes::rgb);
constexpr int cmyk_bytes = 4;
// The segments that carry EXIF and XMP (APP1), the colour profile (APP2)
// and Photoshop's resources, IPTC among them (APP13).
constexpr int exif_marker = JPEG_APP0 + 1;
constexpr int icc_marker = JPEG_APP0 + 2;
constexpr int photoshop_marker = JPEG_APP0 + 13;
constexpr unsigned largest_marker = 0xFFFF;
constexpr char metadata_out_of_memory[] = "out of memory, not copied";

struct error_manager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
};

error_manager &errors_of(j_common_ptr cinfo)
{
    return *reinterpret_cast<error_manager *>(cinfo->err);
}

// Takes the codec's words for what stopped it, and leaves the codec for
// the setjmp of whoever called it.
[[noreturn]] void stop_codec(j_common_ptr cinfo)
{
    error_manager &errors = errors_of(cinfo);
    cinfo->err->format_message(cinfo, errors.text);
    std::longjmp(errors.jump, 1);
}

// Warnings that say something odd about a header but nothing about the
// picture's data; libjpeg decodes on as if nothing happened.
bool is_harmless(int code)
{
    return code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC;
}

// Every other warning means the data is corrupt or cut short, and
// libjpeg would go on to make up what it could not read: stop instead.
void take_message(j_common_ptr cinfo, int level)
{
    const bool warning = level < 0;
    if (!warning)
        return;
    if (!is_harmless(cinfo->err->msg_code))
        stop_codec(cinfo);
    ++cinfo->err->num_warnings;
}

void print_nothing(j_common_ptr) {}

jpeg_error_mgr *use_error_manager(error_manager &errors)
{
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = stop_codec;
    errors.pub.emit_message = take_message;
    errors.pub.output_message = print_nothing;
    errors.text[0] = '\0';
    return &errors.pub;
}

bool is_memory_error(int code)
{
    return code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE ||
           code == JERR_TFILE_CREATE || code == JERR_TFILE_READ || code == JERR_TFILE_SEEK ||
           code == JERR_TFILE_WRITE || code == JERR_EMS_READ || code == JERR_EMS_WRITE ||
           code == JERR_XMS_READ || code == JERR_XMS_WRITE;
}

// Sound pictures of a kind this libjpeg does not decode.
bool is_unsupported(int code)
{
    return code == JERR_BAD_PRECISION || code == JERR_SOF_UNSUPPORTED ||
           code == JERR_NOT_COMPILED || code == JERR_ARITH_NOTIMPL || code == JERR_IMAGE_TOO_BIG;
}

// What a load is doing, kept outside the frame that libjpeg may longjmp
// to, so nothing in it is lost or left undestroyed by the jump.
struct load_state {
    const unsigned char *bytes;
    unsigned long size;
    std::uint64_t memory_limit;
    ALLEGRO_BITMAP *bitmap;      // the caller takes it, made or not
    ALLEGRO_LOCKED_REGION *lock; // of bitmap, while rows go in
    std::string *failure;        // why there is no picture
    std::uint64_t width, height; // once the header is read
    std::uint64_t needed;        // the memory the whole halving takes
    picture_metadata *metadata;  // what the picture carries besides pixels
    std::vector<std::string> *metadata_reasons;
};

std::string codec_failure(const load_state &state, int code, const char *text)
{
    if (is_memory_error(code))
        return state.needed != 0 ? memory_shortage(state.width, state.height, state.needed)
                                 : out_of_memory;
    return (is_unsupported(code) ? unsupported : damaged) + std::string(text);
}

// Reads the header and settles what the rows will hold. Markers the
// decode should keep are asked for here.
void read_header(j_decompress_ptr cinfo)
{
    jpeg_save_markers(cinfo, exif_marker, largest_marker);
    jpeg_save_markers(cinfo, icc_marker, largest_marker);
    jpeg_save_markers(cinfo, photoshop_marker, largest_marker);
    jpeg_read_header(cinfo, TRUE);
    // libjpeg turns YCCK into CMYK; the RGB is made from that here.
    if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK)
        cinfo->out_color_space = JCS_CMYK;
    jpeg_calc_output_dimensions(cinfo);
}

// Adobe's applications store CMYK inverted, and say so with their marker.
// The metadata in the saved segments, in file order, and the JFIF density.
// Only plain memory is read here, so libjpeg cannot leave this frame.
void take_metadata(j_decompress_ptr cinfo, load_state &state)
{
    try {
        std::vector<std::string> app1, app2, app13;
        for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker; marker = marker->next) {
            std::string payload(reinterpret_cast<const char *>(marker->data), marker->data_length);
            (marker->marker == exif_marker  ? app1
             : marker->marker == icc_marker ? app2
                                            : app13)
                .push_back(std::move(payload));
        }
        std::optional<jfif_density> jfif;
        if (cinfo->saw_JFIF_marker)
            jfif = jfif_density{cinfo->density_unit, cinfo->X_density, cinfo->Y_density};
        *state.metadata = jpeg_metadata(app1, app2, app13, jfif, *state.metadata_reasons);
    } catch (const std::bad_alloc &) {
        *state.metadata = picture_metadata();
        state.metadata_reasons->assign(1, metadata_out_of_memory);
    }
}

// What the saved segments hold, with libjpeg's own record of each.
std::uint64_t saved_marker_bytes(j_decompress_ptr cinfo)
{
    std::uint64_t bytes = 0;
    for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker; marker = marker->next)
        bytes += marker->data_length + sizeof(jpeg_marker_struct);
    return bytes;
}

bool cmyk_is_inverted(j_decompress_ptr cinfo)
{
    return cinfo->saw_Adobe_marker;
}

std::uint64_t round_up(std::uint64_t value, std::uint64_t step)
{
    return (value + step - 1) / step * step;
}

// The most the decoder allocates of its own: a picture of several scans
// (progressive, or one component a scan) keeps all its coefficients until
// the last scan; every picture keeps a few rows of blocks a component, for
// upsampling with context, and rows of upsampled samples.
std::uint64_t decoder_memory(j_decompress_ptr cinfo)
{
    std::uint64_t bytes = decoder_overhead + saved_marker_bytes(cinfo);
    const bool whole_image = jpeg_has_multiple_scans(cinfo);
    for (int i = 0; i < cinfo->num_components; ++i) {
        const jpeg_component_info &component = cinfo->comp_info[i];
        const std::uint64_t block_columns = round_up(
            component.width_in_blocks, static_cast<std::uint64_t>(component.h_samp_factor));
        const std::uint64_t block_rows = round_up(
            component.height_in_blocks, static_cast<std::uint64_t>(component.v_samp_factor));
        if (whole_image)
            bytes += block_columns * block_rows * sizeof(JBLOCK);
        bytes += block_columns * DCTSIZE * static_cast<std::uint64_t>(component.v_samp_factor) *
                 DCTSIZE * 4;
    }
    const std::uint64_t sample_columns = round_up(
        cinfo->output_width, static_cast<std::uint64_t>(cinfo->max_h_samp_factor) * DCTSIZE);
    bytes += sample_columns * static_cast<std::uint64_t>(cinfo->max_v_samp_factor) * DCTSIZE *
             static_cast<std::uint64_t>(cinfo->num_components) * 2;
    bytes += static_cast<std::uint64_t>(cinfo->output_width) * cmyk_bytes;
    return bytes;
}

// What halving the picture takes: the bytes read are held beside the
// decoder until it is done.
std::uint64_t memory_to_halve(j_decompress_ptr cinfo, std::uint64_t file_size)
{
    return bytes_to_halve(cinfo->output_width, cinfo->output_height, rgb_bytes,
                          decoder_memory(cinfo) + file_size);
}

// Checks that the halving will have its memory, bounds libjpeg to its
// part of it, and makes the picture. False, with the failure set, when
// any of that cannot be had.
bool reserve_within(j_decompress_ptr cinfo, load_state &state)
{
    state.width = cinfo->output_width;
    state.height = cinfo->output_height;
    if (cinfo->output_components != 1 && cinfo->output_components != rgb_bytes &&
        cinfo->output_components != cmyk_bytes) {
        *state.failure =
            unsupported + std::to_string(cinfo->output_components) + " colour components";
        return false;
    }
    // Beyond the library's bitmaps, no memory would do.
    *state.failure = library_refusal(state.width, state.height);
    if (!state.failure->empty())
        return false;
    const std::uint64_t decoder = decoder_memory(cinfo);
    state.needed = memory_to_halve(cinfo, state.size);
    if (state.needed > state.memory_limit) {
        *state.failure = memory_shortage(state.width, state.height, state.needed);
        return false;
    }
    state.bitmap = create_checked_bitmap(static_cast<int>(cinfo->output_width),
                                         static_cast<int>(cinfo->output_height), rgb_bytes_format,
                                         *state.failure)
                       .release();
    if (!state.bitmap)
        return false;
    // Past this, libjpeg refuses (as out of memory) rather than take more.
    cinfo->mem->max_memory_to_use = decoder < LONG_MAX ? static_cast<long>(decoder) : LONG_MAX;
    return true;
}

// reserve_within, with memory that runs out one more reason to refuse: the
// caller's frame holds libjpeg's, which an exception would leave behind.
bool reserve_picture(j_decompress_ptr cinfo, load_state &state)
{
    try {
        return reserve_within(cinfo, state);
    } catch (const std::bad_alloc &) {
        *state.failure = out_of_memory;
        return false;
    }
}

// Gray samples at the start of row spread in place to R, G and B, from
// the end backwards so none is overwritten before it is read.
void spread_gray(unsigned char *row, JDIMENSION width)
{
    for (JDIMENSION x = width; x-- > 0;) {
        const unsigned char gray = row[x];
        row[rgb_bytes * x] = gray;
        row[rgb_bytes * x + 1] = gray;
        row[rgb_bytes * x + 2] = gray;
    }
}

unsigned char scaled(unsigned a, unsigned b)
{
    return static_cast<unsigned char>((a * b + 127) / 255);
}

// The conversion common tools make without a colour profile.
void cmyk_to_rgb(const JSAMPLE *cmyk, unsigned char *rgb, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += cmyk_bytes, rgb += rgb_bytes) {
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int i = 0; i < rgb_bytes; ++i)
            rgb[i] = scaled(inverted ? cmyk[i] : 255u - cmyk[i], k);
    }
}

void read_rows(j_decompress_ptr cinfo, const ALLEGRO_LOCKED_REGION &lock)
{
    JSAMPROW cmyk_row = nullptr;
    if (cinfo->output_components == cmyk_bytes)
        cmyk_row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               cinfo->output_width * cmyk_bytes, 1)[0];
    const bool inverted = cmyk_is_inverted(cinfo);
    while (cinfo->output_scanline < cinfo->output_height) {
        unsigned char *row = static_cast<unsigned char *>(lock.data) +
                             static_cast<std::ptrdiff_t>(cinfo->output_scanline) * lock.pitch;
        JSAMPROW target = cmyk_row ? cmyk_row : row;
        jpeg_read_scanlines(cinfo, &target, 1);
        if (cmyk_row)
            cmyk_to_rgb(cmyk_row, row, cinfo->output_width, inverted);
        else if (cinfo->output_components == 1)
            spread_gray(row, cinfo->output_width);
    }
}

// Decodes state's bytes into state.bitmap. No object with a destructor
// lives in this frame across a libjpeg call, since libjpeg leaves by
// longjmp on every error.
bool decode_rows(load_state &state)
{
    jpeg_decompress_struct cinfo;
    error_manager errors;
    cinfo.err = use_error_manager(errors);
    if (setjmp(errors.jump)) {
        // Destroyed first: wording the failure may run out of memory.
        jpeg_destroy_decompress(&cinfo);
        *state.failure = codec_failure(state, errors.pub.msg_code, errors.text);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, state.bytes, state.size);
    read_header(&cinfo);
    take_metadata(&cinfo, state);
    if (!reserve_picture(&cinfo, state)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    // A memory bitmap locked in its own format is its own pixels: no copy.
    state.lock = al_lock_bitmap(state.bitmap, rgb_bytes_format, ALLEGRO_LOCK_WRITEONLY);
    if (!state.lock) {
        *state.failure = out_of_memory;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    read_rows(&cinfo, *state.lock);
    // Reads on to the end marker, so damage after the last row is seen.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Where the encoder's bytes go, and the error of the write that failed.
struct destination {
    jpeg_destination_mgr pub;
    std::FILE *file;
    JOCTET *buffer;
    int error;
};

destination &destination_of(j_compress_ptr cinfo)
{
    return *reinterpret_cast<destination *>(cinfo->dest);
}

void start_buffer(j_compress_ptr cinfo)
{
    destination &out = destination_of(cinfo);
    out.pub.next_output_byte = out.buffer;
    out.pub.free_in_buffer = output_buffer_size;
}

// Writes what the buffer holds; on a short write stops the encoder at once
// with the write's error kept.
void write_buffer(j_compress_ptr cinfo, std::size_t count)
{
    destination &out = destination_of(cinfo);
    errno = 0;
    if (std::fwrite(out.buffer, 1, count, out.file) == count)
        return;
    out.error = errno ? errno : EIO;
    ERREXIT(cinfo, JERR_FILE_WRITE);
}

boolean write_full_buffer(j_compress_ptr cinfo)
{
    write_buffer(cinfo, output_buffer_size);
    start_buffer(cinfo);
    return TRUE;
}

void write_last_buffer(j_compress_ptr cinfo)
{
    write_buffer(cinfo, output_buffer_size - destination_of(cinfo).pub.free_in_buffer);
}

void use_destination(j_compress_ptr cinfo, std::FILE *file)
{
    const j_common_ptr common = reinterpret_cast<j_common_ptr>(cinfo);
    auto *out = static_cast<destination *>(
        (*cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, sizeof(destination)));
    out->pub.init_destination = start_buffer;
    out->pub.empty_output_buffer = write_full_buffer;
    out->pub.term_destination = write_last_buffer;
    out->file = file;
    out->buffer = static_cast<JOCTET *>(
        (*cinfo->mem->alloc_small)(common, JPOOL_PERMANENT, output_buffer_size));
    out->error = 0;
    cinfo->dest = &out->pub;
}

// The segments a saved picture carries besides its header, made before
// the encoder starts so that nothing with a destructor lives in its frame.
struct saved_markers {
    std::string exif;                      // the APP1 payload, empty for none
    std::string xmp;                       // the APP1 payload, empty for none
    std::vector<std::string> extended_xmp; // APP1 payloads
    std::vector<std::string> icc;          // the APP2 payloads, in order
    std::vector<std::string> photoshop;    // the APP13 payloads
    jfif_density density;
};

saved_markers markers_to_save(const picture_metadata &metadata)
{
    saved_markers markers;
    if (!metadata.exif.empty() && exif_fits_jpeg(metadata.exif))
        markers.exif = app1_for_exif(metadata.exif);
    if (!metadata.xmp.empty() && fits_jpeg_segment(app1_for_xmp(metadata.xmp))) {
        markers.xmp = app1_for_xmp(metadata.xmp);
        markers.extended_xmp = metadata.extended_xmp;
    }
    markers.icc = icc_profile_segments(metadata.icc_profile);
    markers.photoshop = metadata.photoshop;
    markers.density = jfif_density_for(metadata.resolution);
    return markers;
}

// Starts the stream: its header is written here, and the markers with it.
void start_compress(j_compress_ptr cinfo, const saved_markers &markers)
{
    cinfo->density_unit = static_cast<UINT8>(markers.density.unit);
    cinfo->X_density = static_cast<UINT16>(markers.density.x);
    cinfo->Y_density = static_cast<UINT16>(markers.density.y);
    jpeg_start_compress(cinfo, TRUE);
    const auto write_marker = [cinfo](int marker, const std::string &payload) {
        jpeg_write_marker(cinfo, marker, reinterpret_cast<const JOCTET *>(payload.data()),
                          static_cast<unsigned>(payload.size()));
    };
    if (!markers.exif.empty())
        write_marker(exif_marker, markers.exif);
    if (!markers.xmp.empty())
        write_marker(exif_marker, markers.xmp);
    for (const std::string &segment : markers.extended_xmp)
        write_marker(exif_marker, segment);
    for (const std::string &segment : markers.icc)
        write_marker(icc_marker, segment);
    for (const std::string &segment : markers.photoshop)
        write_marker(photoshop_marker, segment);
}

// Encodes half's rows into file, through row, a buffer of one row, where
// they are not in place already. "" or why it failed. Like decode_jpeg, no
// object with a destructor lives here.
std::string encode_rows(std::FILE *file, const half_view &half, const saved_markers &markers,
                        unsigned char *row)
{
    jpeg_compress_struct cinfo;
    error_manager errors;
    cinfo.err = use_error_manager(errors);
    if (setjmp(errors.jump)) {
        const int code = errors.pub.msg_code;
        const int error = code == JERR_FILE_WRITE ? destination_of(&cinfo).error : 0;
        jpeg_destroy_compress(&cinfo);
        if (error != 0)
            return describe(std::error_code(error, std::generic_category()));
        return is_memory_error(code) ? out_of_memory : encoder_failure + std::string(errors.text);
    }
    jpeg_create_compress(&cinfo);
    // A JPEGMEM in the environment would bound libjpeg; nothing else may.
    cinfo.mem->max_memory_to_use = 0;
    use_destination(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(half.place.picture_width);
    cinfo.image_height = static_cast<JDIMENSION>(half.place.rows);
    cinfo.input_components = rgb_bytes;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, jpeg_quality, TRUE);
    start_compress(&cinfo, markers);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        const unsigned char *in_place = row_in_place(half, y, row_bytes::rgb);
        if (!in_place)
            upright_row(half, y, row_bytes::rgb, row);
        JSAMPROW rows[] = {const_cast<JSAMPROW>(in_place ? in_place : row)};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return "";
}

// A side longer than JPEG can hold, said before anything is written.
std::string size_refusal(const picture_size &size)
{
    for (const auto &[side, length] : {std::pair{"wide", size.width}, {"tall", size.height}})
        if (length > JPEG_MAX_DIMENSION)
            return std::string("too ") + side + " for JPEG: " + std::to_string(length) +
                   " pixels, at most " + std::to_string(JPEG_MAX_DIMENSION);
    return "";
}

} // namespace

decoded_picture decode_jpeg(const std::string &bytes, std::uint64_t memory_limit)
{
    decoded_picture decoded;
    load_state state{reinterpret_cast<const unsigned char *>(bytes.data()),
                     static_cast<unsigned long>(bytes.size()),
                     memory_limit,
                     nullptr,
                     nullptr,
                     &decoded.refusal,
                     0,
                     0,
                     0,
                     &decoded.metadata,
                     &decoded.metadata_reasons};
    const bool done = decode_rows(state);
    decoded.bitmap.reset(state.bitmap);
    if (state.lock)
        al_unlock_bitmap(decoded.bitmap.get());
    if (!done) {
        decoded.bitmap.reset();
        decoded.metadata = picture_metadata();
        decoded.metadata_reasons.clear();
    }
    return decoded;
}

std::uint64_t jpeg_memory_need(const std::string &bytes)
{
    jpeg_decompress_struct cinfo;
    error_manager errors;
    cinfo.err = use_error_manager(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    read_header(&cinfo);
    const std::uint64_t needed = memory_to_halve(&cinfo, bytes.size());
    jpeg_destroy_decompress(&cinfo);
    return needed;
}

std::string encode_jpeg(const half_view &half, const picture_metadata &metadata, std::FILE *file)
{
    if (std::string refusal = size_refusal(half_size(half.place)); !refusal.empty())
        return refusal;
    try {
        const saved_markers markers = markers_to_save(metadata);
        std::vector<unsigned char> row(static_cast<std::size_t>(half.place.picture_width) *
                                       rgb_bytes);
        return encode_rows(file, half, markers, row.data());
    } catch (const std::bad_alloc &) {
        return out_of_memory;
    }
}
