#include "codec/codecs.h"
#include "codec/gain_map_codec.h"
#include "codec/icc_chunks.h"
#include "codec/jpeg_library.h"
#include "codec/jpeg_segments.h"
#include "console/report.h"

#include <allegro5/allegro.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <jerror.h>

namespace {

constexpr char out_of_memory[] = "out of memory";
constexpr char encoder_failure[] = "JPEG encoder: ";
// The image library's own saver writes at this quality unless its
// configuration says otherwise; ours reads no configuration.
constexpr int jpeg_quality = 75;
constexpr std::size_t output_buffer_size = 1 << 16;
constexpr int rgb_bytes = static_cast<int>(row_bytes::rgb);

// Where the encoder's bytes go, and the error of the write that failed.
struct destination {
    jpeg_destination_mgr pub;
    std::FILE *file;
    JOCTET *buffer;
    int error;
    std::uint64_t written;
    index_place index; // of the MPF index's segment, when it has one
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
    out.written += count;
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
    out->written = 0;
    out->index.at = 0;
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
    std::vector<std::string> comments;     // the COM payloads
    jfif_density density;
    bool jfif; // whether the JFIF header comes first, with the density
    gain_map_output gain_map;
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
    markers.comments = metadata.comments;
    markers.density = jfif_density_for(metadata.resolution);
    // Where the source had its EXIF first and no JFIF header, the EXIF
    // stands first again, its resolutions saying what the density would.
    markers.jfif = !metadata.exif_leads || markers.exif.empty();
    return markers;
}

// Writes out what the encoder has made so far, so that the file stands
// where the MPF index's segment will start, and notes that place.
void place_index(j_compress_ptr cinfo)
{
    destination &out = destination_of(cinfo);
    write_buffer(cinfo, output_buffer_size - out.pub.free_in_buffer);
    start_buffer(cinfo);
    out.index.at = out.written;
    if (std::fgetpos(out.file, &out.index.position) != 0) {
        out.error = errno ? errno : EIO;
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

// Starts the stream: its header is written here, and the markers with it.
void start_compress(j_compress_ptr cinfo, const saved_markers &markers)
{
    cinfo->density_unit = static_cast<UINT8>(markers.density.unit);
    cinfo->X_density = static_cast<UINT16>(markers.density.x);
    cinfo->Y_density = static_cast<UINT16>(markers.density.y);
    cinfo->write_JFIF_header = markers.jfif ? TRUE : FALSE;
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
    // The MPF index comes last of the APP segments, as Ultra HDR has it.
    if (!markers.gain_map.jpeg.empty()) {
        if (!markers.gain_map.primary_iso.empty())
            write_marker(icc_marker, markers.gain_map.primary_iso);
        place_index(cinfo);
        write_marker(icc_marker, markers.gain_map.index);
    }
    for (const std::string &comment : markers.comments)
        write_marker(comment_marker, comment);
}

// Encodes half's rows into file, through row, a buffer of one row, where
// they are not in place already; written is the destination as it ends.
// "" or why it failed. Like decode_jpeg, no object with a destructor lives
// here.
std::string encode_rows(std::FILE *file, const half_view &half, const saved_markers &markers,
                        unsigned char *row, destination &written)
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
    written = destination_of(&cinfo);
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

std::string encode_jpeg(const half_view &half, const picture_metadata &metadata, std::FILE *file)
{
    if (std::string refusal = size_refusal(half_size(half.place)); !refusal.empty())
        return refusal;
    try {
        saved_markers markers = markers_to_save(metadata);
        if (std::string failure = take_gain_map(metadata, markers.gain_map, markers.xmp);
            !failure.empty())
            return failure;
        std::vector<unsigned char> row(static_cast<std::size_t>(half.place.picture_width) * rgb_bytes);
        destination written{};
        if (std::string failure = encode_rows(file, half, markers, row.data(), written);
            !failure.empty() || markers.gain_map.jpeg.empty())
            return failure;
        return append_gain_map(file, written.index, written.written, markers.gain_map);
    } catch (const std::bad_alloc &) {
        return out_of_memory;
    }
}
