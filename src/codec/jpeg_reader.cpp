#include "bitmap/memory_check.h"
#include "codec/codecs.h"
#include "codec/gain_map_codec.h"
#include "codec/jpeg_library.h"
#include "codec/jpeg_segments.h"
#include "console/report.h"

#include <allegro5/allegro.h>

#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char damaged[] = "damaged JPEG: ";
constexpr char unsupported[] = "unsupported JPEG: ";
constexpr char out_of_memory[] = "out of memory";
// Small allocations of the decoder's own (tables, state), generously.
constexpr std::uint64_t decoder_overhead = 1 << 20;

constexpr int rgb_bytes_format = jpeg_pixel_format;
constexpr int rgb_bytes = static_cast<int>(row_bytes::rgb);
constexpr int cmyk_bytes = 4;
constexpr unsigned largest_marker = 0xFFFF;
constexpr char metadata_out_of_memory[] = "out of memory, not copied";

// What a load is doing, kept outside the frame that libjpeg may longjmp
// to, so nothing in it is lost or left undestroyed by the jump.
struct load_state {
    const unsigned char *bytes;
    unsigned long size;
    std::uint64_t memory_limit;
    ALLEGRO_BITMAP *bitmap;            // the caller takes it, made or not
    ALLEGRO_LOCKED_REGION *lock;       // of bitmap, while rows go in
    std::string *failure;              // why there is no picture
    std::uint64_t width, height;       // once the header is read
    std::uint64_t needed;              // the memory the whole halving takes
    const jpeg_inspection *inspection; // what the header's read found
};

std::string codec_failure(const load_state &state, int code, const char *text)
{
    if (is_memory_error(code))
        return state.needed != 0 ? memory_shortage(state.width, state.height, state.needed)
                                 : out_of_memory;
    return (is_unsupported(code) ? unsupported : damaged) + std::string(text);
}

// Reads the header and settles what the rows will hold; with markers, the
// segments the halves keep are saved, for the inspection to read.
void read_header(j_decompress_ptr cinfo, bool markers)
{
    for (const int marker : {exif_marker, icc_marker, photoshop_marker, comment_marker})
        if (markers)
            jpeg_save_markers(cinfo, marker, largest_marker);
    jpeg_read_header(cinfo, TRUE);
    // libjpeg turns YCCK into CMYK; the RGB is made from that here.
    if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK)
        cinfo->out_color_space = JCS_CMYK;
    jpeg_calc_output_dimensions(cinfo);
}

// The metadata in the saved segments, in file order, and the JFIF density.
// Only plain memory is read here, so libjpeg cannot leave this frame.
void take_metadata(j_decompress_ptr cinfo, const std::string &bytes, picture_metadata &metadata,
                   std::vector<std::string> &reasons)
{
    try {
        std::vector<std::string> app1, app2, app13, comments;
        for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker; marker = marker->next) {
            std::string payload(reinterpret_cast<const char *>(marker->data), marker->data_length);
            (marker->marker == exif_marker      ? app1
             : marker->marker == icc_marker     ? app2
             : marker->marker == comment_marker ? comments
                                                : app13)
                .push_back(std::move(payload));
        }
        std::optional<jfif_density> jfif;
        if (cinfo->saw_JFIF_marker)
            jfif = jfif_density{cinfo->density_unit, cinfo->X_density, cinfo->Y_density};
        metadata = jpeg_metadata(app1, app2, app13, jfif, reasons);
        metadata.comments = std::move(comments);
        metadata.exif_leads =
            !cinfo->saw_JFIF_marker &&
            exif_segment_leads(reinterpret_cast<const unsigned char *>(bytes.data()),
                               static_cast<unsigned long>(bytes.size()));
        if (!metadata.exif.empty())
            metadata.exif_offset = exif_block_offset(
                reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    } catch (const std::bad_alloc &) {
        metadata = picture_metadata();
        reasons.assign(1, metadata_out_of_memory);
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

// Adobe's applications store CMYK inverted, and say so with their marker.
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

// What halving the picture takes, its gain map's memory aside: the bytes
// read are held beside the decoder until it is done.
struct picture_memory {
    std::uint64_t width, height; // as decoded
    std::uint64_t held;          // the decoder's and the file's
};

picture_memory memory_of_picture(j_decompress_ptr cinfo, std::uint64_t file_size)
{
    return {cinfo->output_width, cinfo->output_height, decoder_memory(cinfo) + file_size};
}

std::uint64_t memory_to_halve(const picture_memory &picture, const gain_map_lookup &gain_map)
{
    return bytes_to_halve(picture.width, picture.height, rgb_bytes, picture.held + gain_map.memory);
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
    // The figure the header's read gave, which the batch reserved; this
    // read saves no segments, so its own would be a little less.
    state.needed =
        state.inspection->memory_need != 0
            ? state.inspection->memory_need
            : memory_to_halve(memory_of_picture(cinfo, state.size), state.inspection->gain_map);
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
    read_header(&cinfo, false);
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

// The header's part of inspect_jpeg, in a frame of its own that libjpeg
// may leave by longjmp: the picture's memory, its stored size and its
// metadata into inspection; false when the header cannot be read.
bool read_jpeg_header(const std::string &bytes, picture_memory &picture,
                      std::uint64_t &stored_width, std::uint64_t &stored_height,
                      jpeg_inspection &inspection)
{
    jpeg_decompress_struct cinfo;
    error_manager errors;
    cinfo.err = use_error_manager(errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    read_header(&cinfo, true);
    take_metadata(&cinfo, bytes, inspection.metadata, inspection.metadata_reasons);
    picture = memory_of_picture(&cinfo, bytes.size());
    stored_width = cinfo.image_width;
    stored_height = cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

decoded_picture decode_jpeg(const std::string &bytes, const jpeg_inspection &inspection,
                            std::uint64_t memory_limit)
{
    decoded_picture decoded;
    decoded.metadata = inspection.metadata;
    decoded.metadata_reasons = inspection.metadata_reasons;
    load_state state{reinterpret_cast<const unsigned char *>(bytes.data()),
                     static_cast<unsigned long>(bytes.size()),
                     memory_limit,
                     nullptr,
                     nullptr,
                     &decoded.refusal,
                     0,
                     0,
                     0,
                     &inspection};
    const bool done = decode_rows(state);
    decoded.bitmap.reset(state.bitmap);
    if (done)
        decoded.metadata.gain_map = read_gain_map(inspection.gain_map, decoded.metadata_reasons);
    if (state.lock)
        al_unlock_bitmap(decoded.bitmap.get());
    if (!done) {
        decoded.bitmap.reset();
        decoded.metadata = picture_metadata();
        decoded.metadata_reasons.clear();
    }
    return decoded;
}

jpeg_inspection inspect_jpeg(const std::string &bytes)
{
    jpeg_inspection inspection;
    picture_memory picture{};
    std::uint64_t width = 0, height = 0;
    if (!read_jpeg_header(bytes, picture, width, height, inspection)) {
        inspection.metadata = picture_metadata();
        inspection.metadata_reasons.clear();
        return inspection;
    }
    inspection.gain_map = look_up_gain_map(bytes, width, height);
    inspection.memory_need = memory_to_halve(picture, inspection.gain_map);
    return inspection;
}
