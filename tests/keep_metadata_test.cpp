// What the halves keep besides their pixels, through the whole tool: the
// sources are made here with libjpeg, libpng and the tests' own EXIF
// builder, and the halves are read back with the same, not with the tool's
// own code.

#include "exif_builder.h"
#include "fixtures.h"

#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// After <cstdio>: jpeglib.h uses FILE and size_t without declaring them.
#include <jpeglib.h>

using namespace exif_test;

namespace {

constexpr char exif_header[] = "Exif\0\0";
constexpr std::size_t exif_header_size = 6;
constexpr std::size_t icc_bytes_per_segment = 65519;

// Every pixel differs from every other, so a wrong turn or mirror moves some
// pixel where it does not belong.
picture labelled(int width, int height)
{
    picture pixels(height, std::vector<rgba>(width));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[y][x] = {20 + 40 * x, 10 + 35 * y, 250 - 11 * x - 17 * y, 255};
    return pixels;
}

// The picture as a viewer shows it, by the orientation's definition.
picture shown(const picture &stored, int orientation)
{
    const int width = int(stored[0].size()), height = int(stored.size());
    const bool quarter = orientation >= 5;
    const int shown_width = quarter ? height : width, shown_height = quarter ? width : height;
    picture result(shown_height, std::vector<rgba>(shown_width));
    for (int y = 0; y < shown_height; ++y)
        for (int x = 0; x < shown_width; ++x) {
            const int rx = shown_width - 1 - x, ry = shown_height - 1 - y;
            const int table[9][2] = {{0, 0}, {x, y},  {rx, y},  {rx, ry}, {x, ry},
                                     {y, x}, {y, rx}, {ry, rx}, {ry, x}};
            result[y][x] = stored[table[orientation][1]][table[orientation][0]];
        }
    return result;
}

// A profile libpng and colour-managed readers accept (no tags), with a
// body of distinct bytes so a misplaced segment shows.
std::string icc_profile(std::size_t size, const char *colour_space = "RGB ")
{
    std::string profile(size, '\0');
    for (std::size_t i = 132; i < size; ++i)
        profile[i] = static_cast<char>(i * 7 + i / 251);
    for (int i = 0; i < 4; ++i)
        profile[i] = static_cast<char>((size >> (24 - 8 * i)) & 0xFF);
    profile[8] = 2;
    profile.replace(12, 4, "mntr");
    profile.replace(16, 4, colour_space);
    profile.replace(20, 4, "XYZ ");
    profile.replace(36, 4, "acsp");
    profile.replace(68, 12, std::string("\0\0\xF6\xD6\0\1\0\0\0\0\xD3\x2D", 12)); // D50
    return profile;
}

// A camera's EXIF block (from its TIFF header on) for a stored picture of
// width x height, with a thumbnail.
std::string camera_exif(int orientation, int width, int height)
{
    exif_block block;
    block.big_endian = true;
    add_text(block, ifd0, tag_make, "Nokia");
    add_text(block, ifd0, tag_model, "Lumia 1020");
    add_short(block, ifd0, tag_orientation, std::uint16_t(orientation));
    add_text(block, exif_ifd, tag_date_time_original, "2026:06:01 12:34:56");
    add_short(block, exif_ifd, tag_pixel_x_dimension, std::uint16_t(width));
    add_short(block, exif_ifd, tag_pixel_y_dimension, std::uint16_t(height));
    add_short(block, ifd1, tag_compression, 6);
    block.thumbnail = std::string("\xFF\xD8\1\2\3\4\xFF\xD9", 8);
    return saved(block);
}

struct source_metadata {
    std::string exif; // from the TIFF header on
    std::string profile;
    int density_unit = 0, x_density = 1, y_density = 1; // JFIF, or pHYs
    int gamma = 0;                                      // a PNG's gAMA, in 100000ths, when non-zero
    bool primaries = false;                             // a PNG's cHRM, with the sRGB primaries
    int srgb_intent = -1;                               // a PNG's sRGB chunk, when not negative
    std::string xmp = {};                               // a PNG's iTXt packet
    std::string iptc_text = {};                         // a PNG's IPTC profile (zTXt)
    std::vector<std::pair<int, std::string>> segments = {}; // a JPEG's further markers
    bool jfif = true; // whether a JPEG has a JFIF header, first
};

void fail_jpeg(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    throw std::runtime_error(text);
}

// A JPEG written by libjpeg itself, with the metadata's segments.
std::string make_jpeg(const picture &pixels, const source_metadata &metadata, bool cmyk = false)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = fail_jpeg;
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(pixels[0].size());
    cinfo.image_height = JDIMENSION(pixels.size());
    cinfo.input_components = cmyk ? 4 : 3;
    cinfo.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.density_unit = UINT8(metadata.density_unit);
    cinfo.X_density = UINT16(metadata.x_density);
    cinfo.Y_density = UINT16(metadata.y_density);
    cinfo.write_JFIF_header = metadata.jfif ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    if (!metadata.exif.empty()) {
        const std::string payload = std::string(exif_header, exif_header_size) + metadata.exif;
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(payload.data()),
                          unsigned(payload.size()));
    }
    for (const auto &[marker, payload] : metadata.segments)
        jpeg_write_marker(&cinfo, marker, reinterpret_cast<const JOCTET *>(payload.data()),
                          unsigned(payload.size()));
    if (!metadata.profile.empty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET *>(metadata.profile.data()),
                               unsigned(metadata.profile.size()));
    std::vector<unsigned char> row(pixels[0].size() * cinfo.input_components);
    for (const auto &pixel_row : pixels) {
        for (std::size_t x = 0; x < pixel_row.size(); ++x) {
            const rgba &p = pixel_row[x];
            const int values[] = {p.r, p.g, p.b, 255 - p.g};
            for (int c = 0; c < cinfo.input_components; ++c)
                row[x * cinfo.input_components + c] = static_cast<unsigned char>(values[c]);
        }
        JSAMPROW rows = row.data();
        jpeg_write_scanlines(&cinfo, &rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const std::string bytes(reinterpret_cast<const char *>(buffer), size);
    std::free(buffer);
    return bytes;
}

void fail_png(png_structp png, png_const_charp message)
{
    *static_cast<std::string *>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void append_bytes(png_structp png, png_bytep data, std::size_t length)
{
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<char *>(data), length);
}

// An 8-bit RGB PNG written by libpng itself, with the metadata's chunks;
// its eXIf after the image data when exif_at_end.
std::string make_png(const picture &pixels, const source_metadata &metadata,
                     bool exif_at_end = false)
{
    std::string bytes, failure;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, fail_png, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::vector<unsigned char>> rows;
    for (const auto &pixel_row : pixels) {
        rows.emplace_back();
        for (const rgba &p : pixel_row)
            rows.back().insert(rows.back().end(),
                               {static_cast<unsigned char>(p.r), static_cast<unsigned char>(p.g),
                                static_cast<unsigned char>(p.b)});
    }
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &bytes, append_bytes, nullptr);
        png_set_IHDR(png, info, png_uint_32(pixels[0].size()), png_uint_32(pixels.size()), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                     PNG_FILTER_TYPE_BASE);
        if (!metadata.profile.empty())
            png_set_iCCP(png, info, "source", 0,
                         reinterpret_cast<png_const_bytep>(metadata.profile.data()),
                         png_uint_32(metadata.profile.size()));
        const auto set_exif = [&] {
            png_set_eXIf_1(png, info, png_uint_32(metadata.exif.size()),
                           reinterpret_cast<png_bytep>(const_cast<char *>(metadata.exif.data())));
        };
        if (!metadata.exif.empty() && !exif_at_end)
            set_exif();
        if (metadata.density_unit != 0 || metadata.x_density != 1 || metadata.y_density != 1)
            png_set_pHYs(png, info, png_uint_32(metadata.x_density),
                         png_uint_32(metadata.y_density), metadata.density_unit);
        if (metadata.gamma)
            png_set_gAMA_fixed(png, info, metadata.gamma);
        if (metadata.primaries)
            png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
        if (metadata.srgb_intent >= 0)
            png_set_sRGB(png, info, metadata.srgb_intent);
        png_text text{};
        if (!metadata.xmp.empty()) {
            text.compression = PNG_ITXT_COMPRESSION_zTXt;
            text.key = const_cast<char *>("XML:com.adobe.xmp");
            text.text = const_cast<char *>(metadata.xmp.c_str());
            text.lang = const_cast<char *>("");
            text.lang_key = const_cast<char *>("");
            png_set_text(png, info, &text, 1);
        }
        png_text iptc{};
        if (!metadata.iptc_text.empty()) {
            iptc.compression = PNG_TEXT_COMPRESSION_zTXt;
            iptc.key = const_cast<char *>("Raw profile type iptc");
            iptc.text = const_cast<char *>(metadata.iptc_text.c_str());
            png_set_text(png, info, &iptc, 1);
        }
        png_write_info(png, info);
        png_set_invalid(png, info, PNG_INFO_eXIf); // else written twice
        for (auto &row : rows)
            png_write_row(png, row.data());
        if (!metadata.exif.empty() && exif_at_end)
            set_exif();
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    EXPECT_EQ(failure, "");
    return bytes;
}

// What a half carries, as the codec libraries read it.
struct half_contents {
    int width = 0, height = 0;
    std::string exif; // from the TIFF header on, empty for none
    std::string profile;
    std::optional<source_metadata> density; // JFIF header or pHYs
    picture pixels;                         // PNG halves only
    std::string colour_chunks;              // PNG halves' gAMA, cHRM and sRGB, as written
    std::string xmp;                        // the main packet
    std::vector<std::string> extended_xmp;  // JPEG APP1 payloads
    std::vector<std::string> photoshop;     // JPEG APP13 payloads
    std::string iptc_text;                  // PNG "Raw profile type iptc"
    std::vector<std::string> comments;      // JPEG COM payloads, PNG "Comment" texts
};

half_contents read_jpeg(const std::string &bytes)
{
    half_contents half;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = fail_jpeg;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 13, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    half.width = int(cinfo.image_width);
    half.height = int(cinfo.image_height);
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        const std::string payload(reinterpret_cast<const char *>(m->data), m->data_length);
        const std::string xmp_header("http://ns.adobe.com/xap/1.0/\0", 29);
        const std::string extension_header("http://ns.adobe.com/xmp/extension/\0", 35);
        if (m->marker == JPEG_APP0 + 13) {
            half.photoshop.push_back(payload);
        } else if (m->marker == JPEG_COM) {
            half.comments.push_back(payload);
        } else if (m->marker != JPEG_APP0 + 1) {
        } else if (payload.compare(0, xmp_header.size(), xmp_header) == 0) {
            EXPECT_TRUE(half.xmp.empty()) << "more than one XMP packet";
            half.xmp = payload.substr(xmp_header.size());
        } else if (payload.compare(0, extension_header.size(), extension_header) == 0) {
            half.extended_xmp.push_back(payload);
        } else {
            EXPECT_TRUE(half.exif.empty()) << "more than one EXIF block";
            EXPECT_EQ(payload.substr(0, exif_header_size), std::string(exif_header, 6));
            half.exif = payload.substr(exif_header_size);
        }
    }
    JOCTET *profile = nullptr;
    unsigned profile_size = 0;
    if (jpeg_read_icc_profile(&cinfo, &profile, &profile_size)) {
        half.profile.assign(reinterpret_cast<const char *>(profile), profile_size);
        std::free(profile);
    }
    if (cinfo.saw_JFIF_marker)
        half.density =
            source_metadata{"", "", cinfo.density_unit, cinfo.X_density, cinfo.Y_density};
    jpeg_destroy_decompress(&cinfo);
    return half;
}

void read_bytes(png_structp png, png_bytep data, std::size_t length)
{
    auto *rest = static_cast<std::pair<const char *, std::size_t> *>(png_get_io_ptr(png));
    if (length > rest->second)
        png_error(png, "cut short");
    std::memcpy(data, rest->first, length);
    rest->first += length;
    rest->second -= length;
}

// A PNG's gAMA, cHRM and sRGB chunks as they stand (length, name, data
// and CRC), in that order.
std::string colour_chunks_of(const std::string &png)
{
    std::string chunks;
    for (const char *name : {"gAMA", "cHRM", "sRGB"}) {
        const std::size_t at = png.find(name);
        if (at != std::string::npos && at >= 4)
            chunks += png.substr(at - 4, 4 + 4 + std::size_t(png[at - 1]) + 4);
    }
    return chunks;
}

half_contents read_png(const std::string &bytes)
{
    half_contents half;
    std::string failure;
    std::pair<const char *, std::size_t> rest(bytes.data(), bytes.size());
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, fail_png, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &rest, read_bytes);
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        half.width = int(png_get_image_width(png, info));
        half.height = int(png_get_image_height(png, info));
        EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB_ALPHA);
        png_bytepp rows = png_get_rows(png, info);
        for (int y = 0; y < half.height; ++y) {
            half.pixels.emplace_back();
            for (int x = 0; x < half.width; ++x) {
                const png_bytep p = rows[y] + 4 * x;
                half.pixels.back().push_back({p[0], p[1], p[2], p[3]});
            }
        }
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profile_size = 0;
        if (png_get_iCCP(png, info, &name, &compression, &profile, &profile_size))
            half.profile.assign(reinterpret_cast<const char *>(profile), profile_size);
        png_bytep exif = nullptr;
        png_uint_32 exif_size = 0;
        if (png_get_eXIf_1(png, info, &exif_size, &exif))
            half.exif.assign(reinterpret_cast<const char *>(exif), exif_size);
        png_uint_32 x = 0, y = 0;
        int unit = 0;
        if (png_get_pHYs(png, info, &x, &y, &unit))
            half.density = source_metadata{"", "", unit, int(x), int(y)};
        png_textp texts = nullptr;
        const int count = png_get_text(png, info, &texts, nullptr);
        for (int i = 0; i < count; ++i)
            if (std::string(texts[i].key) == "XML:com.adobe.xmp")
                half.xmp = texts[i].text;
            else if (std::string(texts[i].key) == "Raw profile type iptc")
                half.iptc_text = texts[i].text;
            else if (std::string(texts[i].key) == "Comment")
                half.comments.push_back(texts[i].text);
    }
    half.colour_chunks = colour_chunks_of(bytes);
    png_destroy_read_struct(&png, &info, nullptr);
    EXPECT_EQ(failure, "");
    return half;
}

// The EXIF of a half as a photo manager reads it.
void expect_camera_exif(const std::string &exif, int width, int height, const std::string &where)
{
    SCOPED_TRACE(where);
    ASSERT_FALSE(exif.empty());
    const read_block read = reread(exif);
    EXPECT_EQ(exif_text(read, ifd0, tag_make), "Nokia");
    EXPECT_EQ(exif_text(read, ifd0, tag_model), "Lumia 1020");
    EXPECT_EQ(exif_text(read, exif_ifd, tag_date_time_original), "2026:06:01 12:34:56");
    EXPECT_EQ(exif_number(read, ifd0, tag_orientation), 1);
    EXPECT_EQ(exif_number(read, exif_ifd, tag_pixel_x_dimension), width);
    EXPECT_EQ(exif_number(read, exif_ifd, tag_pixel_y_dimension), height);
    EXPECT_EQ(read.ifd1_at, 0u) << "the thumbnail is kept";
    EXPECT_EQ(exif.find("\xFF\xD8\1\2\3\4"), std::string::npos) << "the thumbnail is kept";
}

class KeepMetadata : public working_folder_test {
  protected:
    half_contents jpeg_half(const char *name) const
    {
        return read_jpeg(read_file(work / "output" / name));
    }
    half_contents png_half(const char *name) const
    {
        return read_png(read_file(work / "output_png" / name));
    }
    std::vector<half_contents> all_halves() const
    {
        return {jpeg_half("a_01.jpg"), jpeg_half("a_02.jpg"), png_half("a_01.png"),
                png_half("a_02.png")};
    }
};

// Stored 5 wide and 7 tall, so a quarter turn shows 7 x 5 and halves of 2
// rows; the odd last row belongs to neither half.
TEST_F(KeepMetadata, EveryOrientationGivesUprightTopAndBottomHalves)
{
    const picture stored = labelled(5, 7);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const std::string exif = camera_exif(orientation, 5, 7);
        write_file(source("a.jpg"), make_png(stored, {exif, "", 0, 1, 1}));
        const run_result result = run();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");

        const picture upright = shown(stored, orientation);
        const int rows = int(upright.size()) / 2, width = int(upright[0].size());
        const half_contents top = png_half("a_01.png"), bottom = png_half("a_02.png");
        EXPECT_EQ(top.pixels, rows_of(upright, 0, rows));
        EXPECT_EQ(bottom.pixels, rows_of(upright, rows, rows));
        for (const half_contents &half : all_halves()) {
            EXPECT_EQ(half.width, width);
            EXPECT_EQ(half.height, rows);
            expect_camera_exif(half.exif, width, rows, "a half");
        }
    }
}

// Every value of an entry in the Exif IFD, none when it is missing.
std::vector<long> exif_values(const std::string &exif, std::uint16_t tag)
{
    const read_block block = reread(exif);
    const auto found = block.entries.find({exif_ifd, tag});
    std::vector<long> values;
    if (found == block.entries.end() || found->second.type != type_short)
        return values;
    for (std::size_t at = 0; at + 2 <= found->second.value.size(); at += 2)
        values.push_back(long(number_at(block.big_endian, found->second.value, at, 2)));
    return values;
}

// Two faces, as the Metadata Working Group lays them out, on the picture
// shown 9 x 6: one on its second row, one on its fifth.
std::string faces_xmp()
{
    const auto face = [](const char *name, const char *y) {
        return std::string("<rdf:li rdf:parseType=\"Resource\"><mwg-rs:Name>") + name +
               "</mwg-rs:Name><mwg-rs:Area stArea:x=\"0.5\" stArea:y=\"" + y +
               "\" stArea:w=\"0.2\" stArea:h=\"0.1\" stArea:unit=\"normalized\"/></rdf:li>";
    };
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" "
           "xmlns:mwg-rs=\"http://www.metadataworkinggroup.com/schemas/regions/\" "
           "xmlns:stDim=\"http://ns.adobe.com/xap/1.0/sType/Dimensions#\" "
           "xmlns:stArea=\"http://ns.adobe.com/xmp/sType/Area#\"><mwg-rs:Regions "
           "rdf:parseType=\"Resource\"><mwg-rs:AppliedToDimensions stDim:w=\"9\" stDim:h=\"6\" "
           "stDim:unit=\"pixel\"/><mwg-rs:RegionList><rdf:Bag>" +
           face("Ann", "0.25") + face("Bob", "0.75") +
           "</rdf:Bag></mwg-rs:RegionList></mwg-rs:Regions></rdf:Description></rdf:RDF>"
           "</x:xmpmeta>";
}

// Stored 6 x 9 and turned a quarter clockwise: shown 9 x 6, halves of 3
// rows. The subject's rectangle is centred on a stored pixel that the top
// half shows, its location on one the bottom half shows; so are the faces.
TEST_F(KeepMetadata, SubjectIsPlacedAmongTheHalfsOwnPixels)
{
    const picture stored = labelled(6, 9);
    exif_block block;
    block.big_endian = true;
    add_short(block, ifd0, tag_orientation, 6);
    add_raw(block, exif_ifd, tag_subject_area, type_short, 4,
            number_bytes(true, 1, 2) + number_bytes(true, 2, 2) + number_bytes(true, 4, 2) +
                number_bytes(true, 2, 2));
    add_raw(block, exif_ifd, tag_subject_location, type_short, 2,
            number_bytes(true, 4, 2) + number_bytes(true, 7, 2));
    source_metadata metadata{saved(block), "", 0, 1, 1};
    metadata.xmp = faces_xmp();
    write_file(source("a.jpg"), make_png(stored, metadata));
    const run_result result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    const half_contents tops[] = {jpeg_half("a_01.jpg"), png_half("a_01.png")};
    const half_contents bottoms[] = {jpeg_half("a_02.jpg"), png_half("a_02.png")};
    const auto replaced = [](std::string text, const std::string &from, const std::string &to) {
        return text.replace(text.find(from), from.size(), to);
    };
    // Each half keeps the face it shows, on its own rows.
    const std::string half_faces = replaced(faces_xmp(), "stDim:h=\"6\"", "stDim:h=\"3\"");
    const std::size_t ann = half_faces.find("<rdf:li"), bob = half_faces.find("<rdf:li", ann + 1);
    const std::size_t bob_end = half_faces.find("</rdf:Bag>");
    std::string top_faces = half_faces, bottom_faces = half_faces;
    top_faces.erase(bob, bob_end - bob);
    top_faces = replaced(replaced(top_faces, "0.25", "0.5"), "h=\"0.1\"", "h=\"0.2\"");
    bottom_faces.erase(ann, bob - ann);
    bottom_faces = replaced(replaced(bottom_faces, "0.75", "0.5"), "h=\"0.1\"", "h=\"0.2\"");
    // The PNG's bare packet stands in its wrapper in the JPEG halves.
    const auto wrapped = [](const std::string &packet) {
        return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" + packet +
               "\n<?xpacket end=\"w\"?>";
    };
    for (const half_contents &top : tops) {
        EXPECT_EQ(exif_values(top.exif, tag_subject_area), (std::vector<long>{6, 1, 2, 4}));
        EXPECT_EQ(exif_values(top.exif, tag_subject_location), std::vector<long>{});
        EXPECT_EQ(top.xmp, &top == tops ? wrapped(top_faces) : top_faces);
    }
    for (const half_contents &bottom : bottoms) {
        EXPECT_EQ(exif_values(bottom.exif, tag_subject_area), std::vector<long>{});
        EXPECT_EQ(exif_values(bottom.exif, tag_subject_location), (std::vector<long>{1, 1}));
        EXPECT_EQ(bottom.xmp, &bottom == bottoms ? wrapped(bottom_faces) : bottom_faces);
    }
    // The very pixels the source's coordinates named.
    ASSERT_EQ(tops[1].pixels.size(), 3u);
    EXPECT_EQ(tops[1].pixels[1][6], stored[2][1]);
    EXPECT_EQ(bottoms[1].pixels[1][1], stored[7][4]);
}

TEST_F(KeepMetadata, JpegHalvesKeepProfileExifAndDensity)
{
    const picture stored = labelled(6, 9);
    // Three segments, the last one short.
    const std::string profile = icc_profile(2 * icc_bytes_per_segment + 1001);
    const std::string exif = camera_exif(6, 6, 9);
    write_file(source("a.jpg"), make_jpeg(stored, {exif, profile, 1, 300, 200}));
    const run_result result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    // Turned a quarter: 9 wide, 3 rows a half, the densities swapped.
    const half_contents top = jpeg_half("a_01.jpg"), bottom = jpeg_half("a_02.jpg");
    for (const half_contents *half : {&top, &bottom}) {
        EXPECT_EQ(half->width, 9);
        EXPECT_EQ(half->height, 3);
        EXPECT_TRUE(half->profile == profile) << "profile of " << half->profile.size();
        expect_camera_exif(half->exif, 9, 3, "JPEG half");
        ASSERT_TRUE(half->density);
        EXPECT_EQ(half->density->density_unit, 1);
        EXPECT_EQ(half->density->x_density, 200);
        EXPECT_EQ(half->density->y_density, 300);
    }
    for (const char *name : {"a_01.png", "a_02.png"}) {
        const half_contents half = png_half(name);
        EXPECT_TRUE(half.profile == profile) << name;
        expect_camera_exif(half.exif, 9, 3, name);
        ASSERT_TRUE(half.density) << name;
        EXPECT_EQ(half.density->density_unit, PNG_RESOLUTION_METER);
        EXPECT_EQ(half.density->x_density, 7874); // 200 an inch
        EXPECT_EQ(half.density->y_density, 11811);
    }
}

TEST_F(KeepMetadata, PngSourceKeepsProfileAndPhysicalSize)
{
    const std::string profile = icc_profile(3001);
    write_file(source("a.jpg"), make_png(labelled(4, 5), {"", profile, 1, 2835, 5670}));
    const run_result result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    for (const half_contents &half : all_halves()) {
        EXPECT_TRUE(half.profile == profile);
        EXPECT_TRUE(half.exif.empty());
        ASSERT_TRUE(half.density);
    }
    const half_contents png = png_half("a_02.png");
    EXPECT_EQ(png.density->density_unit, PNG_RESOLUTION_METER);
    EXPECT_EQ(png.density->x_density, 2835);
    EXPECT_EQ(png.density->y_density, 5670);
    const half_contents jpeg = jpeg_half("a_01.jpg");
    EXPECT_EQ(jpeg.density->density_unit, 1); // per inch, as photo tools show it
    EXPECT_EQ(jpeg.density->x_density, 72);
    EXPECT_EQ(jpeg.density->y_density, 144);
}

// Some writers store Orientation as a LONG; readers take it all the same.
TEST_F(KeepMetadata, OrientationStoredAsALongTurnsThePictureToo)
{
    exif_block block;
    add_text(block, ifd0, tag_make, "Samsung");
    add_long(block, ifd0, tag_orientation, 6);
    const picture stored = labelled(5, 7);
    for (const bool png : {true, false}) {
        SCOPED_TRACE(png ? "PNG eXIf" : "JPEG APP1");
        const source_metadata metadata{saved(block), "", 0, 1, 1};
        write_file(source("a.jpg"), png ? make_png(stored, metadata) : make_jpeg(stored, metadata));
        const run_result result = run();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        for (const half_contents &half : all_halves()) {
            EXPECT_EQ(half.width, 7);
            EXPECT_EQ(half.height, 2);
            const read_block read = reread(half.exif);
            EXPECT_EQ(read.entries.at({ifd0, tag_orientation}).type, type_long);
            EXPECT_EQ(exif_number(read, ifd0, tag_orientation), 1);
        }
        if (png) {
            EXPECT_EQ(png_half("a_01.png").pixels, rows_of(shown(stored, 6), 0, 2));
        }
    }
}

TEST_F(KeepMetadata, ExifAfterTheImageDataIsKept)
{
    const std::string png = make_png(labelled(5, 7), {camera_exif(3, 5, 7), "", 0, 1, 1}, true);
    ASSERT_GT(png.find("eXIf"), png.find("IDAT"));
    write_file(source("a.jpg"), png);
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(png_half("a_01.png").pixels, rows_of(shown(labelled(5, 7), 3), 0, 3));
    for (const half_contents &half : all_halves())
        expect_camera_exif(half.exif, 5, 3, "a half");
}

// Its first IFD lies far past the end of the block.
std::string damaged_exif()
{
    return std::string("MM\0\x2A\x7F\xFF\xFF\xF0", 8) + std::string(40, '\x5A');
}

TEST_F(KeepMetadata, DamagedExifIsLeftOutWithOneLineAndStatusZero)
{
    const picture stored = labelled(4, 6);
    write_file(source("a.jpg"), make_jpeg(stored, {damaged_exif(), "", 0, 1, 1}));
    const run_result result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lines_of(result.err),
              std::vector<std::string>{"halve: source/a.jpg: metadata: EXIF damaged, not copied"});
    EXPECT_NE(result.out.find("Saved splits output_png/a_01.png and output_png/a_02.png"),
              std::string::npos);
    for (const half_contents &half : all_halves()) {
        EXPECT_EQ(half.width, 4);
        EXPECT_EQ(half.height, 3);
        EXPECT_TRUE(half.exif.empty());
    }
}

// A profile of two segments whose second one is gone, as after a careless
// edit: the profile is left out, the EXIF beside it is kept.
TEST_F(KeepMetadata, IncompleteProfileIsLeftOutWithOneLine)
{
    std::string jpeg =
        make_jpeg(labelled(4, 6), {camera_exif(1, 4, 6), icc_profile(icc_bytes_per_segment + 100)});
    const std::size_t second = jpeg.find("ICC_PROFILE", jpeg.find("ICC_PROFILE") + 1) - 4;
    ASSERT_EQ(jpeg.substr(second, 2), "\xFF\xE2");
    const std::size_t length = std::size_t(static_cast<unsigned char>(jpeg[second + 2])) << 8 |
                               static_cast<unsigned char>(jpeg[second + 3]);
    jpeg.erase(second, 2 + length);
    write_file(source("a.jpg"), jpeg);
    const run_result result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lines_of(result.err),
              std::vector<std::string>{
                  "halve: source/a.jpg: metadata: colour profile incomplete, not copied"});
    for (const half_contents &half : all_halves()) {
        EXPECT_TRUE(half.profile.empty());
        expect_camera_exif(half.exif, 4, 3, "a half");
    }
}

TEST_F(KeepMetadata, CmykProfileIsNotCopiedIntoRgbHalves)
{
    write_file(source("a.jpg"),
               make_jpeg(labelled(4, 6), {"", icc_profile(700, "CMYK"), 0, 1, 1}, true));
    const run_result result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lines_of(result.err),
              std::vector<std::string>{
                  "halve: source/a.jpg: metadata: colour profile for CMYK pictures, not copied"});
    for (const half_contents &half : all_halves()) {
        EXPECT_EQ(half.height, 3);
        EXPECT_TRUE(half.profile.empty());
    }
}

// A PNG source's samples are kept as stored, not brought to another gamma,
// and the chunks that say what they mean go with them into the PNG halves;
// the JPEG halves hold the same samples.
TEST_F(KeepMetadata, PngSamplesAndTheirGammaAndPrimariesAreKept)
{
    const struct {
        const char *name;
        source_metadata metadata;
    } cases[] = {
        {"gAMA 1.0 and cHRM", {"", "", 0, 1, 1, 100000, true, -1}},
        {"sRGB", {"", "", 0, 1, 1, 45455, true, PNG_sRGB_INTENT_RELATIVE}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        const picture stored = labelled(4, 6);
        const std::string png = make_png(stored, test.metadata);
        const std::string chunks = colour_chunks_of(png);
        ASSERT_NE(chunks, "");
        write_file(source("a.jpg"), png);
        const run_result result = run();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(png_half("a_01.png").pixels, rows_of(stored, 0, 3));
        EXPECT_EQ(png_half("a_02.png").pixels, rows_of(stored, 3, 3));
        EXPECT_EQ(png_half("a_01.png").colour_chunks, chunks);
        EXPECT_EQ(png_half("a_02.png").colour_chunks, chunks);
        EXPECT_EQ(jpeg_half("a_01.jpg").colour_chunks, "");
    }
}

// What Debian's exiftool reads of a file, as TAG=value lines for the tags
// asked; empty, and the test skipped, where exiftool is missing, but a
// failure in CI, which installs it.
std::string exiftool(const fs::path &file, const std::string &tags)
{
    if (!exiftool_present())
        return std::string();
    return command_output("exiftool -q -s2 -n -m " + tags + " '" + file.string() + "'");
}

// Photoshop's APP13 with one IPTC record: a copyright notice and a by-line.
std::string photoshop_iptc()
{
    std::string iptc = std::string("\x1C\x02\x74\0\x0B", 5) + "(c) Ann Lee";
    iptc += std::string("\x1C\x02\x50\0\x07", 5) + "Ann Lee";
    std::string block =
        std::string("Photoshop 3.0\0", 14) + "8BIM" + std::string("\x04\x04\0\0", 4);
    block += std::string(1, '\0') + std::string(2, '\0') + char(iptc.size()) + iptc;
    if (iptc.size() % 2)
        block += '\0';
    return block;
}

std::string photo_xmp(int orientation, int width, int height)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
           "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" tiff:Orientation=\"" +
           std::to_string(orientation) + "\" exif:PixelXDimension=\"" + std::to_string(width) +
           "\" exif:PixelYDimension=\"" + std::to_string(height) +
           "\" xmp:Rating=\"4\"><dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">(c) Ann "
           "Lee</rdf:li></rdf:Alt></dc:rights><dc:subject><rdf:Bag><rdf:li>leaves</rdf:li>"
           "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

TEST_F(KeepMetadata, XmpAndIptcReachTheHalves)
{
    const std::string extension = std::string("http://ns.adobe.com/xmp/extension/\0", 35) +
                                  "0123456789ABCDEF0123456789ABCDEF" +
                                  std::string("\0\0\0\x05\0\0\0\0", 8) + "<x/>.";
    source_metadata jpeg;
    jpeg.exif = camera_exif(6, 5, 7);
    jpeg.segments = {
        {JPEG_APP0 + 1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + photo_xmp(6, 5, 7)},
        {JPEG_APP0 + 1, extension},
        {JPEG_APP0 + 13, photoshop_iptc()}};
    write_file(source("a.jpg"), make_jpeg(labelled(5, 7), jpeg));
    const run_result result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    // Turned a quarter: 7 wide, 2 rows a half.
    for (const half_contents &half : all_halves()) {
        EXPECT_EQ(half.xmp, photo_xmp(1, 7, 2));
        expect_camera_exif(half.exif, 7, 2, "a half");
    }
    for (const char *name : {"a_01.jpg", "a_02.jpg"}) {
        const half_contents half = jpeg_half(name);
        EXPECT_EQ(half.extended_xmp, std::vector<std::string>{extension}) << name;
        EXPECT_EQ(half.photoshop, std::vector<std::string>{photoshop_iptc()}) << name;
    }
    // The PNG halves carry the IPTC resource as exiftool and ImageMagick
    // write it: its length, then its bytes in hex, 36 a line.
    const std::string resources = photoshop_iptc().substr(14);
    char length[16];
    std::snprintf(length, sizeof length, "%8zu", resources.size());
    std::string expected = std::string("\niptc\n") + length;
    for (std::size_t i = 0; i < resources.size(); ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(resources[i]));
        expected += (i % 36 == 0 ? "\n" : "") + std::string(digits);
    }
    expected += '\n';
    EXPECT_EQ(png_half("a_01.png").iptc_text, expected);
    EXPECT_EQ(png_half("a_02.png").iptc_text, expected);

    const std::string tags = "-IPTC:CopyrightNotice -IPTC:By-line -XMP-dc:Rights -XMP-xmp:Rating "
                             "-XMP-tiff:Orientation -EXIF:Orientation -EXIF:Make";
    const std::string read = exiftool(work / "output" / "a_02.jpg", tags);
    if (read.empty() && !exiftool_required())
        GTEST_SKIP() << "exiftool is not installed (apt-get install libimage-exiftool-perl)";
    for (const char *line : {"CopyrightNotice: (c) Ann Lee", "By-line: Ann Lee",
                             "Rights: (c) Ann Lee", "Rating: 4", "Orientation: 1", "Make: Nokia"})
        EXPECT_NE(read.find(line), std::string::npos) << line << " in\n" << read;
    const std::string png = exiftool(work / "output_png" / "a_01.png",
                                     "-XMP-dc:Rights -EXIF:Make -IPTC:CopyrightNotice");
    EXPECT_NE(png.find("Rights: (c) Ann Lee"), std::string::npos) << png;
    EXPECT_NE(png.find("CopyrightNotice: (c) Ann Lee"), std::string::npos) << png;
    EXPECT_NE(png.find("Make: Nokia"), std::string::npos) << png;
}

TEST_F(KeepMetadata, PngSourcesXmpAndIptcReachTheHalves)
{
    // The IPTC profile as ImageMagick writes it, in lines of its own width.
    const std::string resources = photoshop_iptc().substr(14);
    std::string profile = "\niptc\n      " + std::to_string(resources.size()) + "\n";
    for (std::size_t i = 0; i < resources.size(); ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(resources[i]));
        profile += digits + std::string(i % 20 == 19 ? "\n" : "");
    }
    source_metadata png;
    png.xmp = photo_xmp(3, 5, 7);
    png.iptc_text = profile + "\n";
    write_file(source("a.jpg"), make_png(labelled(5, 7), png));
    ASSERT_EQ(run().status, 0);
    for (const half_contents &half : all_halves())
        EXPECT_EQ(half.xmp, photo_xmp(1, 5, 3));
    EXPECT_EQ(jpeg_half("a_01.jpg").photoshop, std::vector<std::string>{photoshop_iptc()});
    EXPECT_EQ(jpeg_half("a_02.jpg").photoshop, std::vector<std::string>{photoshop_iptc()});
    EXPECT_NE(png_half("a_01.png").iptc_text, "");
}

// A maker note whose entry points, by an offset from the TIFF header, at a
// serial number elsewhere in the block, as Sony's and Panasonic's do: the
// halves keep the note where it was, so the offset still finds the number.
TEST_F(KeepMetadata, MakerNoteOffsetsStillPointAtTheirValues)
{
    exif_block block;
    block.big_endian = false;
    add_text(block, ifd0, tag_make, "SONY");
    add_short(block, ifd0, tag_orientation, 8);
    add_text(block, exif_ifd, tag_date_time_original, "2026:06:01 12:34:56");
    // "SONY DSC \0\0\0", one entry (0x2001, ASCII, 8 bytes) whose offset is
    // set below, no next IFD, then the value.
    std::string note = std::string("SONY DSC \0\0\0\1\0\x01\x20\x02\0\x08\0\0\0", 20) +
                       std::string(4, '\0') + std::string(4, '\0') + std::string("SERIAL7\0", 8);
    add_raw(block, exif_ifd, tag_maker_note, type_undefined, std::uint32_t(note.size()), note);
    add_short(block, ifd1, tag_compression, 6);
    block.thumbnail = "\xFF\xD8 thumbnail \xFF\xD9";
    std::string exif = saved(block);
    const std::size_t note_at = exif.find("SONY DSC");
    exif.replace(note_at + 20, 4, number_bytes(false, note_at + 28, 4));
    source_metadata jpeg;
    jpeg.exif = exif;
    write_file(source("a.jpg"), make_jpeg(labelled(5, 7), jpeg));
    const run_result result = run();
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    for (const half_contents &half : all_halves()) {
        ASSERT_GE(half.exif.size(), note_at + note.size());
        const std::size_t offset = std::size_t(number_at(false, half.exif, note_at + 20, 4));
        EXPECT_EQ(half.exif.substr(offset, 7), "SERIAL7");
        EXPECT_EQ(half.exif.substr(0, note_at + note.size()).size(), note_at + note.size());
        EXPECT_EQ(exif_number(reread(half.exif), ifd0, tag_orientation), 1);
    }
}

// A picture with a profile and EXIF is written with them, and the same
// pixels without them come out as they always did: the metadata adds
// segments and chunks but changes nothing else.
TEST_F(KeepMetadata, MetadataChangesNoPixel)
{
    const picture stored = labelled(6, 8);
    write_file(source("a.jpg"),
               make_png(stored, {camera_exif(1, 6, 8), icc_profile(900), 0, 1, 1}));
    write_file(source("b.jpg"), make_png(stored, {}));
    ASSERT_EQ(run().status, 0);
    EXPECT_EQ(png_half("a_01.png").pixels, png_half("b_01.png").pixels);
    EXPECT_EQ(png_half("a_02.png").pixels, rows_of(stored, 4, 4));
    const half_contents plain = jpeg_half("b_01.jpg");
    EXPECT_TRUE(plain.exif.empty());
    EXPECT_TRUE(plain.profile.empty());
    EXPECT_EQ(plain.density->density_unit, 0);
    EXPECT_TRUE(png_half("b_02.png").density == std::nullopt);
}

// Where an entry of the Exif IFD keeps its value, from the block's start.
std::size_t field_offset(const std::string &exif, std::uint16_t tag)
{
    return reread(exif).entries.at({exif_ifd, tag}).value_at;
}

// The markers of a JPEG, from its start to its first scan, by their codes.
std::vector<int> markers_of(const std::string &jpeg)
{
    std::vector<int> markers;
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == '\xFF';) {
        const int marker = static_cast<unsigned char>(jpeg[at + 1]);
        markers.push_back(marker);
        if (marker == 0xDA)
            break;
        at += 2 + (std::size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8 |
                   static_cast<unsigned char>(jpeg[at + 3]));
    }
    return markers;
}

// A camera that writes its EXIF first and no JFIF header (as Canon's do)
// may count an offset from the file's start, as Canon's
// OriginalDecisionDataOffset does: the JPEG halves write the EXIF first
// too, and no JFIF header, so the offset still finds its data. A source
// with a JFIF header keeps it first.
TEST_F(KeepMetadata, ExifWrittenFirstStaysFirstSoOffsetsFromTheFileStartHold)
{
    // SOI, the APP1 marker and length, "Exif\0\0".
    const std::size_t block_at = 2 + 4 + 6;
    exif_block block;
    add_text(block, ifd0, tag_make, "Canon");
    add_short(block, ifd0, tag_orientation, 6);
    add_rational(block, ifd0, tag_x_resolution, 180, 1);
    add_rational(block, ifd0, tag_y_resolution, 360, 1);
    add_short(block, ifd0, tag_resolution_unit, 2);
    add_long(block, exif_ifd, 0x0083, 0); // the offset, from the file's start
    add_text(block, exif_ifd, tag_date_time_original, "2026:06:01 12:34:56");
    add_text(block, exif_ifd, 0x9286, "DECISION DATA"); // UserComment, as the data
    std::string exif = saved(block);
    const std::size_t data_at = exif.find("DECISION DATA");
    const std::size_t offset_at = field_offset(exif, 0x0083);
    exif.replace(offset_at, 4, number_bytes(false, block_at + data_at, 4));
    for (const bool jfif : {false, true}) {
        SCOPED_TRACE(jfif ? "with JFIF" : "EXIF first");
        source_metadata metadata{exif, "", 0, 1, 1};
        metadata.jfif = jfif;
        const std::string jpeg = make_jpeg(labelled(5, 7), metadata);
        ASSERT_EQ(markers_of(jpeg).front(), jfif ? 0xE0 : 0xE1);
        if (!jfif) {
            ASSERT_EQ(jpeg.substr(block_at + data_at, 13), "DECISION DATA");
        }
        write_file(source("a.jpg"), jpeg);
        const run_result result = run();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        for (const char *name : {"a_01.jpg", "a_02.jpg"}) {
            const std::string half = read_file(work / "output" / name);
            const std::vector<int> markers = markers_of(half);
            EXPECT_EQ(markers.front(), jfif ? 0xE0 : 0xE1) << name;
            EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE0), jfif ? 1 : 0) << name;
            if (!jfif) {
                EXPECT_EQ(half.substr(block_at + data_at, 13), "DECISION DATA") << name;
            }
            const half_contents contents = read_jpeg(half);
            EXPECT_EQ(contents.density.has_value(), jfif) << name;
            // The density is EXIF's, turned with the picture.
            const read_block read = reread(contents.exif);
            EXPECT_EQ(exif_rational(read, ifd0, tag_x_resolution), 360) << name;
            EXPECT_EQ(exif_rational(read, ifd0, tag_y_resolution), 180) << name;
        }
    }
}

// Canon's maker note gives its OriginalDecisionDataOffset from the file's
// start, where every other offset of EXIF counts from the TIFF header, and
// so exiftool reads it in a PNG's eXIf chunk too. The JPEG halves keep the
// block where it stood; each PNG half's value counts from its own file's
// start. Every half's value finds the data: exiftool reads it, and warns
// of nothing.
TEST_F(KeepMetadata, CanonsOffsetFromTheFileStartFindsItsDataInEveryHalf)
{
    const std::string &decision = canon_decision_bytes;
    const std::string &maker_note = canon_maker_note;
    const exif_block block = canon_decision_block();
    const std::string exif = saved(block);
    const std::size_t data_at = exif.find(decision);
    const std::size_t offset_at = exif.find(maker_note) + canon_offset_at;
    for (const bool jfif : {false, true}) {
        SCOPED_TRACE(jfif ? "with JFIF" : "EXIF first");
        start_afresh();
        // SOI, the JFIF segment, the APP1 marker and length, "Exif\0\0".
        const std::size_t block_at = 2 + (jfif ? 18 : 0) + 4 + 6;
        std::string camera = exif;
        camera.replace(offset_at, 4, number_bytes(false, block_at + data_at, 4));
        // With JFIF, a colour profile too, whose chunk comes before eXIf in
        // a PNG, compressed.
        source_metadata metadata{camera, jfif ? icc_profile(3000) : "", 0, 1, 1};
        metadata.jfif = jfif;
        const std::string jpeg = make_jpeg(labelled(5, 7), metadata);
        ASSERT_EQ(jpeg.substr(block_at + data_at, decision.size()), decision);
        write_file(source("a.jpg"), jpeg);
        const run_result result = run();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // In a PNG half, the value counts from the PNG file's start too.
        for (const char *name : {"a_01.png", "a_02.png"}) {
            const std::string png = read_file(work / "output_png" / name);
            std::size_t exif_at = 8;
            while (exif_at + 8 <= png.size() && png.compare(exif_at + 4, 4, "eXIf") != 0)
                exif_at += 12 + std::size_t(number_at(true, png, exif_at, 4));
            exif_at += 8;
            ASSERT_LT(exif_at, png.size()) << name;
            const half_contents half = png_half(name); // its CRC checked by libpng
            ASSERT_EQ(half.exif, png.substr(exif_at, half.exif.size())) << name;
            const std::size_t value = std::size_t(number_at(false, half.exif, offset_at, 4));
            EXPECT_EQ(value, exif_at + data_at) << name;
            EXPECT_EQ(png.substr(value, decision.size()), decision) << name;
        }
        if (!exiftool_present()) {
            EXPECT_FALSE(exiftool_required()) << "exiftool is not installed";
            continue;
        }
        // Every warning of a half is one its source draws too.
        const auto warnings = [](const fs::path &file) {
            return command_output("exiftool -a -s2 -warning '" + file.string() + "' 2>&1");
        };
        const std::string source_warnings = warnings(source("a.jpg"));
        EXPECT_EQ(source_warnings.find("decision"), std::string::npos) << source_warnings;
        for (const fs::path &file :
             {source("a.jpg"), work / "output" / "a_01.jpg", work / "output" / "a_02.jpg",
              work / "output_png" / "a_01.png", work / "output_png" / "a_02.png"}) {
            EXPECT_EQ(warnings(file), source_warnings) << file;
            EXPECT_EQ(command_output("exiftool -b -OriginalDecisionData '" + file.string() +
                                     "' 2>/dev/null"),
                      decision)
                << file;
        }
    }
}

// JPEG comments go into the JPEG halves as they stood, and into the PNG
// halves as tEXt "Comment" chunks, as far as PNG text goes (up to a NUL);
// Photoshop's resources that cannot be read go into no half, with a line.
TEST_F(KeepMetadata, CommentsAreKeptAndUnreadableIptcIsNamed)
{
    const std::string lead = std::string("LEAD Technologies\0", 18);
    source_metadata jpeg;
    jpeg.segments = {{JPEG_COM, "Harbour at dawn, from the pier"},
                     {JPEG_COM, lead},
                     {JPEG_APP0 + 13, photoshop_iptc() + "8BIX" + std::string(8, '\1')}};
    write_file(source("a.jpg"), make_jpeg(labelled(5, 7), jpeg));
    const run_result result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines_of(result.err),
              std::vector<std::string>{"halve: source/a.jpg: metadata: IPTC damaged, not copied"});
    for (const char *name : {"a_01.jpg", "a_02.jpg"}) {
        const half_contents half = jpeg_half(name);
        EXPECT_EQ(half.comments, (std::vector<std::string>{"Harbour at dawn, from the pier", lead}))
            << name;
        EXPECT_TRUE(half.photoshop.empty()) << name;
    }
    for (const char *name : {"a_01.png", "a_02.png"}) {
        const half_contents half = png_half(name);
        EXPECT_EQ(half.comments,
                  (std::vector<std::string>{"Harbour at dawn, from the pier", "LEAD Technologies"}))
            << name;
        EXPECT_EQ(half.iptc_text, "") << name;
    }
}

// The packet as UTF-16, little endian, with its byte order mark, as some
// writers store it.
std::string in_utf16(const std::string &ascii)
{
    std::string bytes("\xFF\xFE", 2);
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// A packet stored in UTF-16 reaches all four halves in UTF-8, edited as a
// UTF-8 one is, and reads in exiftool as the source's but for the edits.
TEST_F(KeepMetadata, XmpInUtf16ReachesEveryHalfInUtf8)
{
    std::string utf8 = photo_xmp(6, 5, 7);
    utf8.replace(utf8.find("\xEF\xBB\xBF"), 3, "BOM");
    std::string utf16 = in_utf16(utf8);
    // The header's byte order mark, in UTF-16 as the packet is.
    utf16.replace(utf16.find(std::string("B\0O\0M\0", 6)), 6, "\xFF\xFE", 2);
    source_metadata jpeg;
    jpeg.exif = camera_exif(6, 5, 7);
    jpeg.segments = {{JPEG_APP0 + 1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + utf16}};
    write_file(source("a.jpg"), make_jpeg(labelled(5, 7), jpeg));
    const run_result result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    for (const half_contents &half : all_halves())
        EXPECT_EQ(half.xmp, photo_xmp(1, 7, 2));
    const std::string tags =
        "-XMP-dc:Rights -XMP-xmp:Rating -XMP-tiff:Orientation -XMP:Subject -Warning";
    for (const fs::path &file : {work / "output" / "a_01.jpg", work / "output_png" / "a_02.png"}) {
        const std::string read = exiftool(file, tags);
        if (read.empty() && !exiftool_required())
            GTEST_SKIP() << "exiftool is not installed (apt-get install libimage-exiftool-perl)";
        EXPECT_EQ(read, "Rights: (c) Ann Lee\nRating: 4\nOrientation: 1\nSubject: leaves\n")
            << file;
    }
}

} // namespace
