#include "codec/gain_map_codec.h"
#include "codec/jpeg_segments.h"
#include "console/report.h"
#include "geometry/picture_geometry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <system_error>

#include <jerror.h>

namespace {

constexpr char encoder_failure[] = "gain map encoder: ";
constexpr char index_overflow[] = "too large for an MPF index";
constexpr char out_of_memory[] = "out of memory";
// The quantisation tables are taken as they stand: scaled by 100 percent.
constexpr int table_scale = 100;
constexpr int app2_marker = JPEG_APP0 + 2;
// An APP2 segment's marker and length before its payload.
constexpr std::size_t marker_header_bytes = 4;
constexpr std::size_t first_capacity = 1 << 16;

// Fills row with shown row y of the gain map, count pixels: each pixel
// from where the picture's geometry stores it, the gain map being shown as
// the picture is.
void shown_row(const gain_map_image &map, int y, int count, unsigned char *row)
{
    const picture_size shown = shown_size({map.width, map.height}, map.orientation);
    const half_place whole{shown.width, shown.height, 0, shown.height};
    const auto stored_at = [&map, &whole, y](long long x) {
        const pixel_point stored = stored_point({x, y}, map.orientation, whole);
        return static_cast<std::ptrdiff_t>(stored.y) * map.width +
               static_cast<std::ptrdiff_t>(stored.x);
    };
    // Shown columns step evenly through the stored samples.
    const std::ptrdiff_t start = stored_at(0), step = stored_at(1) - start;
    const unsigned char *samples = map.samples->data();
    const std::ptrdiff_t size = map.components;
    for (int x = 0; x < count; ++x, row += size)
        std::memcpy(row, samples + (start + step * x) * size, std::size_t(size));
}

// A segment of the half's gain map as it is written: its marker and its
// payload, framed.
struct framed_segment {
    int marker;
    std::string payload;
};

// The half's gain map's segments in their framing; one that no longer fits
// a segment is left out.
std::vector<framed_segment> framed_segments(const std::vector<gain_map_segment> &segments)
{
    std::vector<framed_segment> framed;
    for (const gain_map_segment &segment : segments) {
        std::string payload =
            segment.content == segment_content::exif  ? app1_for_exif(segment.payload)
            : segment.content == segment_content::xmp ? app1_for_xmp(segment.payload)
                                                      : segment.payload;
        if (fits_jpeg_segment(payload))
            framed.push_back({segment.marker, std::move(payload)});
    }
    return framed;
}

// Where the encoder's bytes go: memory the caller owns, and frees with
// free() whatever happens, since libjpeg may leave at any call.
struct memory_destination {
    jpeg_destination_mgr pub;
    unsigned char *data;
    std::size_t capacity;
    std::size_t size; // once the encoder is done
};

memory_destination &destination_of(j_compress_ptr cinfo)
{
    return *reinterpret_cast<memory_destination *>(cinfo->dest);
}

void start_memory(j_compress_ptr cinfo)
{
    memory_destination &out = destination_of(cinfo);
    out.data = static_cast<unsigned char *>(std::malloc(first_capacity));
    if (!out.data)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    out.capacity = first_capacity;
    out.pub.next_output_byte = out.data;
    out.pub.free_in_buffer = out.capacity;
}

// Doubles the memory when the encoder has filled it.
boolean grow_memory(j_compress_ptr cinfo)
{
    memory_destination &out = destination_of(cinfo);
    auto *grown = static_cast<unsigned char *>(std::realloc(out.data, 2 * out.capacity));
    if (!grown)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    out.data = grown;
    out.pub.next_output_byte = grown + out.capacity;
    out.pub.free_in_buffer = out.capacity;
    out.capacity *= 2;
    return TRUE;
}

void end_memory(j_compress_ptr cinfo)
{
    memory_destination &out = destination_of(cinfo);
    out.size = out.capacity - out.pub.free_in_buffer;
}

// Sets the encoder to code as the source's gain map was coded: its
// quantisation tables, and its sampling, turned by a quarter turn.
void code_as_source(j_compress_ptr cinfo, const gain_map_header &header, bool quarter)
{
    for (int t = 0; t < NUM_QUANT_TBLS; ++t)
        if (header.has_table[t])
            jpeg_add_quant_table(cinfo, t, header.tables[t], table_scale, FALSE);
    for (int c = 0; c < cinfo->num_components; ++c) {
        jpeg_component_info &component = cinfo->comp_info[c];
        if (header.has_table[header.table_of[c]])
            component.quant_tbl_no = header.table_of[c];
        component.h_samp_factor = quarter ? header.down[c] : header.across[c];
        component.v_samp_factor = quarter ? header.across[c] : header.down[c];
    }
}

// Encodes the half's rows of map, with segments, through row, a buffer of
// one row, into out; false, with the codec's error code in code and its
// words in text, when it fails. No object with a destructor lives here,
// since libjpeg leaves by longjmp.
bool encode_rows(const gain_map_image &map, const gain_map_header &header,
                 const std::vector<framed_segment> &segments, unsigned char *row,
                 memory_destination &out, int &code, char *text)
{
    jpeg_compress_struct cinfo;
    error_manager errors;
    cinfo.err = use_error_manager(errors);
    if (setjmp(errors.jump)) {
        code = errors.pub.msg_code;
        std::memcpy(text, errors.text, sizeof errors.text);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.mem->max_memory_to_use = 0;
    out.pub.init_destination = start_memory;
    out.pub.empty_output_buffer = grow_memory;
    out.pub.term_destination = end_memory;
    cinfo.dest = &out.pub;
    const bool quarter = turns_a_quarter(map.orientation);
    cinfo.image_width = static_cast<JDIMENSION>(quarter ? map.height : map.width);
    cinfo.image_height = static_cast<JDIMENSION>(map.rows);
    cinfo.input_components = map.components;
    cinfo.in_color_space = map.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Its own segments stand in their order, JFIF's among them.
    cinfo.write_JFIF_header = FALSE;
    cinfo.write_Adobe_marker = FALSE;
    code_as_source(&cinfo, header, quarter);
    jpeg_start_compress(&cinfo, TRUE);
    for (const framed_segment &segment : segments)
        jpeg_write_marker(&cinfo, segment.marker,
                          reinterpret_cast<const JOCTET *>(segment.payload.data()),
                          static_cast<unsigned>(segment.payload.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        shown_row(map, map.first_row + static_cast<int>(cinfo.next_scanline),
                  static_cast<int>(cinfo.image_width), row);
        JSAMPROW rows[] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

struct free_deleter {
    void operator()(unsigned char *data) const
    {
        std::free(data);
    }
};

// The half's gain map of map, encoded, and its segments; "" or the reason
// it failed.
std::string encode_gain_map(const gain_map_image &map, gain_map_output &output)
{
    output = gain_map_output();
    if (!has_gain_map(map))
        return "";
    gain_map_header header;
    int code = 0;
    if (!read_gain_map_header(map.found->jpeg, header, code))
        return encoder_failure + std::string("its header cannot be read");
    const std::vector<framed_segment> segments = framed_segments(map.segments);
    const int width = turns_a_quarter(map.orientation) ? map.height : map.width;
    std::vector<unsigned char> row(std::size_t(width) * std::size_t(map.components));
    memory_destination encoded{};
    char text[JMSG_LENGTH_MAX] = "";
    const bool done = encode_rows(map, header, segments, row.data(), encoded, code, text);
    const std::unique_ptr<unsigned char, free_deleter> owner(encoded.data);
    if (!done)
        return is_memory_error(code) ? out_of_memory : encoder_failure + std::string(text);
    output.jpeg.assign(reinterpret_cast<const char *>(encoded.data), encoded.size);
    output.primary_iso = map.found->primary_iso;
    output.listing = map.found->listing;
    output.index = mpf_index(output.listing, 0, 0, 0);
    return "";
}

std::string big_endian_16(std::size_t value)
{
    return {static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
}

} // namespace

std::string take_gain_map(const picture_metadata &metadata, gain_map_output &output,
                          std::string &xmp)
{
    try {
        if (std::string failure = encode_gain_map(metadata.gain_map, output); !failure.empty())
            return failure;
        if (output.jpeg.empty() || xmp.empty())
            return "";
        std::string lengthened =
            app1_for_xmp(xmp_with_gain_map_length(metadata.xmp, output.jpeg.size()));
        if (fits_jpeg_segment(lengthened))
            xmp = std::move(lengthened);
        return "";
    } catch (const std::bad_alloc &) {
        return out_of_memory;
    }
}

std::string append_gain_map(std::FILE *file, const index_place &index, std::uint64_t primary_size,
                            const gain_map_output &output)
{
    const std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t base = index.at + marker_header_bytes + mpf_offsets_base;
    if (primary_size > most || output.jpeg.size() > most || base > primary_size)
        return index_overflow;
    const std::string payload =
        mpf_index(output.listing, std::uint32_t(primary_size), std::uint32_t(primary_size - base),
                  std::uint32_t(output.jpeg.size()));
    const std::string segment =
        std::string("\xFF") + char(app2_marker) + big_endian_16(payload.size() + 2) + payload;
    errno = 0;
    if (std::fflush(file) != 0 || std::fsetpos(file, &index.position) != 0 ||
        std::fwrite(segment.data(), 1, segment.size(), file) != segment.size() ||
        std::fseek(file, 0, SEEK_END) != 0 ||
        std::fwrite(output.jpeg.data(), 1, output.jpeg.size(), file) != output.jpeg.size())
        return describe(std::error_code(errno ? errno : EIO, std::generic_category()));
    return "";
}
