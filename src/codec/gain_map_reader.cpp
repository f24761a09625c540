#include "codec/gain_map_codec.h"

#include <memory>
#include <new>

namespace {

constexpr char damaged[] = "gain map damaged, not copied";
constexpr char unsupported[] = "gain map of a kind not decoded here, not copied";
constexpr char too_large[] = "gain map larger than its picture, not copied";
constexpr char out_of_memory[] = "gain map too large for the memory available, not copied";
// Small allocations of the codec's own, generously.
constexpr std::uint64_t codec_overhead = 1 << 20;

void start_source(j_decompress_ptr cinfo, std::string_view jpeg)
{
    jpeg_create_decompress(cinfo);
    // A JPEGMEM in the environment would bound libjpeg; nothing may here,
    // as the picture's memory was checked with the gain map's in it.
    cinfo->mem->max_memory_to_use = 0;
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char *>(jpeg.data()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(cinfo, TRUE);
}

// Decodes the gain map's rows into samples, sized for them; false, with
// the codec's error code in code, when it cannot be. As for the picture, a
// warning that says the data is corrupt or cut short stops the decoder.
bool decode_rows(std::string_view jpeg, unsigned char *samples, int &code)
{
    jpeg_decompress_struct cinfo;
    error_manager errors;
    cinfo.err = use_error_manager(errors);
    if (setjmp(errors.jump)) {
        code = errors.pub.msg_code;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    start_source(&cinfo, jpeg);
    cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const std::size_t pitch = std::size_t(cinfo.output_width) * cinfo.output_components;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = samples + pitch * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool is_coded_as_we_decode(const gain_map_header &header)
{
    return header.components == 1 || header.components == 3;
}

std::uint64_t sample_bytes(const gain_map_header &header)
{
    return std::uint64_t(header.width) * std::uint64_t(header.height) *
           std::uint64_t(header.components);
}

} // namespace

bool read_gain_map_header(std::string_view jpeg, gain_map_header &header, int &code)
{
    jpeg_decompress_struct cinfo;
    error_manager errors;
    cinfo.err = use_error_manager(errors);
    if (setjmp(errors.jump)) {
        code = errors.pub.msg_code;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    start_source(&cinfo, jpeg);
    header.width = static_cast<int>(cinfo.image_width);
    header.height = static_cast<int>(cinfo.image_height);
    header.components = cinfo.num_components;
    header.multiple_scans = jpeg_has_multiple_scans(&cinfo);
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
        header.has_table[t] = cinfo.quant_tbl_ptrs[t] != nullptr;
        for (int i = 0; header.has_table[t] && i < DCTSIZE2; ++i)
            header.tables[t][i] = cinfo.quant_tbl_ptrs[t]->quantval[i];
    }
    for (int c = 0; c < cinfo.num_components && c < MAX_COMPONENTS; ++c) {
        header.table_of[c] = cinfo.comp_info[c].quant_tbl_no;
        header.across[c] = cinfo.comp_info[c].h_samp_factor;
        header.down[c] = cinfo.comp_info[c].v_samp_factor;
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

gain_map_lookup look_up_gain_map(std::string_view jpeg, std::uint64_t primary_width,
                                 std::uint64_t primary_height)
{
    // Memory that runs out skips the picture, as it does elsewhere.
    gain_map_lookup lookup;
    std::optional<found_gain_map> found = find_gain_map(jpeg, lookup.reasons);
    if (!found)
        return lookup;
    gain_map_header header;
    int code = 0;
    if (!read_gain_map_header(found->jpeg, header, code)) {
        lookup.reasons.push_back(is_unsupported(code) ? unsupported : damaged);
        return lookup;
    }
    if (!is_coded_as_we_decode(header)) {
        lookup.reasons.push_back(unsupported);
        return lookup;
    }
    if (std::uint64_t(header.width) > primary_width ||
        std::uint64_t(header.height) > primary_height) {
        lookup.reasons.push_back(too_large);
        return lookup;
    }
    // The samples, and as much for each half's encoded bytes with their
    // copy; a decoder of several scans holds all its coefficients, two
    // bytes a sample. The gain map's own bytes are held as found.
    const std::uint64_t samples = sample_bytes(header);
    lookup.memory = 3 * samples + (header.multiple_scans ? 2 * samples : 0) + found->jpeg.size() +
                    codec_overhead;
    lookup.width = header.width;
    lookup.height = header.height;
    lookup.components = header.components;
    lookup.found = std::make_shared<const found_gain_map>(std::move(*found));
    return lookup;
}

gain_map_image read_gain_map(const gain_map_lookup &lookup, std::vector<std::string> &reasons)
{
    reasons.insert(reasons.end(), lookup.reasons.begin(), lookup.reasons.end());
    if (!lookup.found)
        return gain_map_image();
    const std::uint64_t size = std::uint64_t(lookup.width) * std::uint64_t(lookup.height) *
                               std::uint64_t(lookup.components);
    auto samples = std::make_shared<std::vector<unsigned char>>(size);
    int code = 0;
    if (!decode_rows(lookup.found->jpeg, samples->data(), code)) {
        reasons.push_back(is_memory_error(code)  ? out_of_memory
                          : is_unsupported(code) ? unsupported
                                                 : damaged);
        return gain_map_image();
    }
    gain_map_image map;
    map.segments = lookup.found->segments;
    map.found = lookup.found;
    map.samples = std::move(samples);
    map.width = lookup.width;
    map.height = lookup.height;
    map.components = lookup.components;
    map.rows = lookup.height;
    return map;
}
