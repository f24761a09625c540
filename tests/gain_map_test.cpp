// HDR photos as phones write them, made here with libjpeg and the tests'
// own EXIF builder: a primary picture with an MPF index, then a grey gain
// map whose XMP declares Adobe's hdrgm namespace (Ultra HDR) or calls it
// Apple's HDR gain map (an iPhone's, its headroom in the primary's maker
// note, laid out as the iPhone photos of google/libultrahdr's test data,
// CC BY 4.0, are). Each JPEG half must carry
// its own MPF index and, after it, the gain map's rows over the half; the
// halves are read back with a reader of the tests' own, with libjpeg, and
// with exiftool where it is installed.

#include "exif_builder.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// After <cstdio>: jpeglib.h uses FILE and size_t without declaring them.
#include <jpeglib.h>

using namespace exif_test;

namespace {

constexpr char xmp_header[] = "http://ns.adobe.com/xap/1.0/"; // with its zero
constexpr char iso_header[] = "urn:iso:std:iso:ts:21496:-1";  // with its zero
constexpr char exif_header[] = "Exif\0";                      // with its zero
// The offsets of an MPF index count from its byte order mark, past "MPF\0".
constexpr std::size_t mpf_base = 4;

// Samples of one channel, rows top first.
struct grey {
    int width = 0, height = 0;
    std::vector<int> samples;
    int at(int x, int y) const
    {
        return samples[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

// Every row and every column of a gain map differs, by more than JPEG's
// error, so a row taken from the wrong place shows.
grey map_pattern(int width, int height)
{
    grey map{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            map.samples.push_back(20 + 110 * y / (height - 1) + 110 * x / (width - 1));
    return map;
}

// The map as a viewer shows it, by the orientation's definition.
grey shown_map(const grey &stored, int orientation)
{
    const bool quarter = orientation >= 5;
    const int width = quarter ? stored.height : stored.width;
    const int height = quarter ? stored.width : stored.height;
    grey shown{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int rx = width - 1 - x, ry = height - 1 - y;
            const int table[9][2] = {{0, 0}, {x, y},  {rx, y},  {rx, ry}, {x, ry},
                                     {y, x}, {y, rx}, {ry, rx}, {ry, x}};
            shown.samples.push_back(stored.at(table[orientation][0], table[orientation][1]));
        }
    return shown;
}

grey map_rows(const grey &map, int first, int count)
{
    grey rows{map.width, count, {}};
    rows.samples.assign(map.samples.begin() + std::ptrdiff_t(first) * map.width,
                        map.samples.begin() + std::ptrdiff_t(first + count) * map.width);
    return rows;
}

void fail_jpeg(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    throw std::runtime_error(text);
}

using segments = std::vector<std::pair<int, std::string>>;

// A JPEG written by libjpeg: grey from one channel, else an RGB picture;
// with a JFIF header first, or with markers alone, as cameras write them.
std::string encode(const grey *map, const picture *pixels, const segments &markers, int quality,
                   bool jfif = true)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = fail_jpeg;
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(map ? map->width : int((*pixels)[0].size()));
    cinfo.image_height = JDIMENSION(map ? map->height : int(pixels->size()));
    cinfo.input_components = map ? 1 : 3;
    cinfo.in_color_space = map ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = jfif ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    for (const auto &[marker, payload] : markers)
        jpeg_write_marker(&cinfo, marker, reinterpret_cast<const JOCTET *>(payload.data()),
                          unsigned(payload.size()));
    std::vector<unsigned char> row(cinfo.image_width * unsigned(cinfo.input_components));
    for (int y = 0; y < int(cinfo.image_height); ++y) {
        for (int x = 0; x < int(cinfo.image_width); ++x) {
            if (map) {
                row[std::size_t(x)] = static_cast<unsigned char>(map->at(x, y));
                continue;
            }
            const rgba &p = (*pixels)[std::size_t(y)][std::size_t(x)];
            row[std::size_t(3 * x)] = static_cast<unsigned char>(p.r);
            row[std::size_t(3 * x + 1)] = static_cast<unsigned char>(p.g);
            row[std::size_t(3 * x + 2)] = static_cast<unsigned char>(p.b);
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

// A grey JPEG decoded by libjpeg; empty when it is not one.
grey decode_grey(const std::string &jpeg)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = fail_jpeg;
    jpeg_create_decompress(&cinfo);
    grey map;
    try {
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(jpeg.data()),
                     static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&cinfo, TRUE);
        if (cinfo.num_components == 1) {
            jpeg_start_decompress(&cinfo);
            map.width = int(cinfo.output_width);
            map.height = int(cinfo.output_height);
            std::vector<unsigned char> row(cinfo.output_width);
            while (cinfo.output_scanline < cinfo.output_height) {
                JSAMPROW rows = row.data();
                jpeg_read_scanlines(&cinfo, &rows, 1);
                map.samples.insert(map.samples.end(), row.begin(), row.end());
            }
            jpeg_finish_decompress(&cinfo);
        }
    } catch (const std::runtime_error &) {
        map = grey();
    }
    jpeg_destroy_decompress(&cinfo);
    return map;
}

// The segments of a JPEG's header, up to its first scan.
segments header_of(const std::string &jpeg)
{
    segments found;
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == '\xFF';) {
        const int marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xDA)
            break;
        const std::size_t length = std::size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8 |
                                   static_cast<unsigned char>(jpeg[at + 3]);
        found.emplace_back(marker, jpeg.substr(at + 4, length - 2));
        at += 2 + length;
    }
    return found;
}

std::vector<std::string> payloads_of(const std::string &jpeg, int marker, const std::string &name)
{
    std::vector<std::string> payloads;
    for (const auto &[found, payload] : header_of(jpeg))
        if (found == marker && payload.compare(0, name.size(), name) == 0)
            payloads.push_back(payload);
    return payloads;
}

struct mp_entry {
    std::uint32_t attribute, size, offset;
};

// An MPF index as the tests read it: where its offsets count from in the
// file, its byte order and its entries; none when the file has none.
struct mp_index {
    std::size_t base;
    bool big_endian;
    std::vector<mp_entry> entries;
};

std::optional<mp_index> read_index(const std::string &jpeg)
{
    const std::string name("MPF\0", 4);
    const std::size_t segment = jpeg.find(std::string("\xFF\xE2", 2));
    for (std::size_t at = segment; at != std::string::npos;
         at = jpeg.find(std::string("\xFF\xE2", 2), at + 2)) {
        if (jpeg.compare(at + 4, 4, name) != 0)
            continue;
        mp_index index{at + 4 + mpf_base, jpeg[at + 8] == 'M', {}};
        const std::string tiff = jpeg.substr(index.base);
        const bool big = index.big_endian;
        const std::size_t ifd = std::size_t(number_at(big, tiff, 4, 4));
        const std::size_t count = std::size_t(number_at(big, tiff, ifd, 2));
        std::size_t images = 0, entries = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t entry = ifd + 2 + 12 * i;
            const auto tag = number_at(big, tiff, entry, 2);
            if (tag == 0xB001)
                images = std::size_t(number_at(big, tiff, entry + 8, 4));
            if (tag == 0xB002)
                entries = std::size_t(number_at(big, tiff, entry + 8, 4));
        }
        for (std::size_t i = 0; i < images; ++i)
            index.entries.push_back({std::uint32_t(number_at(big, tiff, entries + 16 * i, 4)),
                                     std::uint32_t(number_at(big, tiff, entries + 16 * i + 4, 4)),
                                     std::uint32_t(number_at(big, tiff, entries + 16 * i + 8, 4))});
        return index;
    }
    return std::nullopt;
}

// An MPF payload listing pictures of the given attributes and sizes, the
// primary first, each after the other in the file.
std::string mpf_payload(bool big_endian,
                        const std::vector<std::pair<std::uint32_t, std::size_t>> &pictures,
                        std::size_t primary_offset_base)
{
    const auto put = [big_endian](std::string &bytes, std::uint64_t value, int size) {
        bytes += number_bytes(big_endian, value, size);
    };
    std::string payload("MPF\0", 4);
    payload += big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    put(payload, 8, 4);
    put(payload, 3, 2);
    put(payload, 0xB000, 2);
    put(payload, 7, 2);
    put(payload, 4, 4);
    payload += "0100";
    put(payload, 0xB001, 2);
    put(payload, 4, 2);
    put(payload, 1, 4);
    put(payload, pictures.size(), 4);
    put(payload, 0xB002, 2);
    put(payload, 7, 2);
    put(payload, 16 * pictures.size(), 4);
    put(payload, 50, 4);
    put(payload, 0, 4);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        put(payload, pictures[i].first, 4);
        put(payload, pictures[i].second, 4);
        put(payload, i == 0 ? 0 : offset - primary_offset_base, 4);
        put(payload, 0, 4);
        offset += pictures[i].second;
    }
    return payload;
}

std::string gain_map_xmp()
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" "
           "hdrgm:Version=\"1.0\" hdrgm:GainMapMin=\"0\" hdrgm:GainMapMax=\"2.3\" "
           "hdrgm:Gamma=\"1\" hdrgm:OffsetSDR=\"0.015625\" hdrgm:OffsetHDR=\"0.015625\" "
           "hdrgm:HDRCapacityMin=\"0\" hdrgm:HDRCapacityMax=\"2.3\" "
           "hdrgm:BaseRenditionIsHDR=\"False\"/></rdf:RDF></x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

// The primary's XMP as Ultra HDR writes it: the hdrgm version, and Google's
// container directory naming the gain map and its length.
// With a video, as a motion photo lists one after the gain map, and the
// gain map's padding before it.
struct motion_video {
    std::size_t padding = 0;
    std::size_t length = 0;
};

std::string primary_xmp(std::size_t gain_map_length, motion_video video = {})
{
    const std::string padding =
        video.length ? " Item:Padding=\"" + std::to_string(video.padding) + "\"" : "";
    const std::string video_item =
        video.length ? "<rdf:li rdf:parseType=\"Resource\"><Container:Item "
                       "Item:Semantic=\"MotionPhoto\" Item:Mime=\"video/mp4\" Item:Length=\"" +
                           std::to_string(video.length) + "\"/></rdf:li>"
                     : "";
    const std::string motion = video.length
                                   ? "xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
                                     "GCamera:MotionPhoto=\"1\" GCamera:MotionPhotoVersion=\"1\" "
                                     "GCamera:MotionPhotoPresentationTimestampUs=\"418000\" "
                                   : "";
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" "
           "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
           "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" " +
           motion +
           "hdrgm:Version=\"1.0\"><Container:Directory><rdf:Seq><rdf:li "
           "rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"Primary\" "
           "Item:Mime=\"image/jpeg\"/></rdf:li><rdf:li rdf:parseType=\"Resource\">"
           "<Container:Item Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\" Item:Length=\"" +
           std::to_string(gain_map_length) + "\"" + padding + "/></rdf:li>" + video_item +
           "</rdf:Seq></Container:Directory></rdf:Description></rdf:RDF>"
           "</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// The XMP of an iPhone's gain map: its kind, and the version of Apple's
// gain map; the newer form gives the headroom too. Written as elements, as
// iPhones write it, or as attributes, as XMP allows.
enum class hdr_form { ultra_hdr, apple_old, apple_new, apple_attributes };

std::string apple_gain_map_xmp(hdr_form form)
{
    const std::string head =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 6.0.0\">\n"
        "   <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "      <rdf:Description rdf:about=\"\"\n"
        "            xmlns:apdi=\"http://ns.apple.com/pixeldatainfo/1.0/\"\n"
        "            xmlns:HDRGainMap=\"http://ns.apple.com/HDRGainMap/1.0/\"";
    const std::string tail = "   </rdf:RDF>\n</x:xmpmeta>\n";
    if (form == hdr_form::apple_attributes)
        return head +
               "\n            apdi:AuxiliaryImageType=\"urn:com:apple:photo:2020:aux:hdrgainmap\""
               "\n            HDRGainMap:HDRGainMapVersion=\"131072\""
               "\n            HDRGainMap:HDRGainMapHeadroom=\"4.532783\"/>\n" +
               tail;
    return head + ">\n" +
           "         <apdi:AuxiliaryImageType>urn:com:apple:photo:2020:aux:hdrgainmap"
           "</apdi:AuxiliaryImageType>\n"
           "         <apdi:StoredFormat>1278226488</apdi:StoredFormat>\n" +
           (form == hdr_form::apple_old
                ? "         <HDRGainMap:HDRGainMapVersion>65536</HDRGainMap:HDRGainMapVersion>\n"
                : "         <HDRGainMap:HDRGainMapVersion>131072</HDRGainMap:HDRGainMapVersion>\n"
                  "         <HDRGainMap:HDRGainMapHeadroom>4.532783"
                  "</HDRGainMap:HDRGainMapHeadroom>\n") +
           "      </rdf:Description>\n" + tail;
}

// Apple's maker note, from its start: its header, then an IFD whose
// offsets count from the note's start, with the version, HDRHeadroom and
// HDRGain (signed rationals) as an iPhone 13 writes them.
std::string apple_maker_note()
{
    const bool big = true;
    std::string note("Apple iOS\0\0\1MM", 14);
    const std::size_t values_at = note.size() + 2 + 3 * 12 + 4;
    note += number_bytes(big, 3, 2);
    note += number_bytes(big, 0x0001, 2) + number_bytes(big, type_slong, 2) +
            number_bytes(big, 1, 4) + number_bytes(big, 15, 4);
    note += number_bytes(big, 0x0021, 2) + number_bytes(big, 10, 2) + number_bytes(big, 1, 4) +
            number_bytes(big, values_at, 4);
    note += number_bytes(big, 0x0030, 2) + number_bytes(big, 10, 2) + number_bytes(big, 1, 4) +
            number_bytes(big, values_at + 8, 4);
    note += number_bytes(big, 0, 4);
    note += number_bytes(big, 1518931985, 4) + number_bytes(big, 1000000000, 4);
    note += number_bytes(big, 0, 4) + number_bytes(big, 1, 4);
    return note;
}

// ISO 21496-1's APP2: the primary's gives only the version, the gain
// map's its parameters as well.
std::string iso_payload(bool parameters)
{
    std::string payload(iso_header, sizeof iso_header);
    payload += std::string("\0\0\0\0", 4);
    if (parameters)
        payload += std::string("\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x03", 12);
    return payload;
}

// How an HDR source is built.
struct hdr_source {
    const char *name;
    bool big_endian;
    int orientation;
    int map_divisor; // the gain map is the picture's size divided by it
    bool preview;    // a large thumbnail listed between the primary and the gain map
    bool iso;        // ISO 21496-1 segments in both pictures
    bool map_exif;   // EXIF in the gain map, with its orientation and size
    bool camera;     // the primary's EXIF first, no JFIF header, and a comment
    hdr_form form;
};

// The pictures' stored size: shown upright or turned a quarter, odd.
constexpr int stored_width = 37, stored_height = 29;
constexpr char camera_comment[] = "Taken on a phone";

struct built_source {
    std::string bytes;
    std::string gain_map;
    grey map; // as stored, as the source's gain map decodes
};

// With a decoy, a second gain map of one flat grey is listed and stored
// before the gain map, which the primary's directory names.
built_source build_source(const hdr_source &how, bool decoy = false, motion_video video = {})
{
    const int width = stored_width, height = stored_height;
    const grey map = map_pattern((width + how.map_divisor - 1) / how.map_divisor,
                                 (height + how.map_divisor - 1) / how.map_divisor);
    const bool apple = how.form != hdr_form::ultra_hdr;
    segments map_segments = {
        {JPEG_APP0 + 1, std::string(xmp_header, sizeof xmp_header) +
                            (apple ? apple_gain_map_xmp(how.form) : gain_map_xmp())}};
    if (how.iso)
        map_segments.emplace_back(JPEG_APP0 + 2, iso_payload(true));
    if (how.map_exif) {
        exif_block block;
        add_short(block, ifd0, tag_orientation, std::uint16_t(how.orientation));
        add_short(block, exif_ifd, tag_pixel_x_dimension, std::uint16_t(map.width));
        add_short(block, exif_ifd, tag_pixel_y_dimension, std::uint16_t(map.height));
        map_segments.emplace_back(JPEG_APP0 + 1,
                                  std::string(exif_header, sizeof exif_header) + saved(block));
    }
    const std::string gain_map = encode(&map, nullptr, map_segments, 95);
    const grey flat{map.width, map.height, std::vector<int>(map.samples.size(), 200)};
    const std::string decoy_map = decoy ? encode(&flat, nullptr, map_segments, 95) : "";
    // A preview with the primary's XMP, as an editor writes one, declares
    // hdrgm too; its kind says what it is.
    const grey preview_pixels = map_pattern(8, 6);
    const segments preview_segments = {
        {JPEG_APP0 + 1, std::string(xmp_header, sizeof xmp_header) + primary_xmp(0)}};
    const std::string preview =
        how.preview ? encode(&preview_pixels, nullptr, preview_segments, 75) : "";

    exif_block block;
    block.big_endian = how.big_endian;
    add_text(block, ifd0, tag_make, apple ? "Apple" : "Google");
    add_short(block, ifd0, tag_orientation, std::uint16_t(how.orientation));
    add_short(block, exif_ifd, tag_pixel_x_dimension, std::uint16_t(width));
    add_short(block, exif_ifd, tag_pixel_y_dimension, std::uint16_t(height));
    if (apple) {
        const std::string note = apple_maker_note();
        add_raw(block, exif_ifd, tag_maker_note, type_undefined, std::uint32_t(note.size()), note);
    }
    // An iPhone's primary has no XMP of the gain map's.
    segments primary_segments = {
        {JPEG_APP0 + 1, std::string(exif_header, sizeof exif_header) + saved(block)}};
    if (!apple)
        primary_segments.emplace_back(JPEG_APP0 + 1, std::string(xmp_header, sizeof xmp_header) +
                                                         primary_xmp(gain_map.size(), video));
    if (how.camera)
        primary_segments.emplace_back(JPEG_COM, camera_comment);
    if (how.iso)
        primary_segments.emplace_back(JPEG_APP0 + 2, iso_payload(false));
    std::vector<std::pair<std::uint32_t, std::size_t>> pictures = {{0x20030000, 0}};
    if (how.preview)
        pictures.emplace_back(0x00010001, preview.size());
    if (decoy)
        pictures.emplace_back(0, decoy_map.size());
    pictures.emplace_back(0, gain_map.size());
    primary_segments.emplace_back(JPEG_APP0 + 2, mpf_payload(how.big_endian, pictures, 0));
    const picture pixels = noise_pattern(width, height);
    std::string primary = encode(nullptr, &pixels, primary_segments, 90, !how.camera);
    // Now that the primary's size is known, its index says where the rest lie.
    const std::size_t base = read_index(primary)->base;
    pictures[0].second = primary.size();
    const std::string payload = mpf_payload(how.big_endian, pictures, base);
    primary.replace(base - mpf_base, payload.size(), payload);
    // A motion photo's video follows, listed in the directory alone.
    const std::string appended =
        video.length ? std::string(video.padding, '\0') + std::string(video.length, 'v') : "";
    return {primary + preview + decoy_map + gain_map + appended, gain_map, decode_grey(gain_map)};
}

// What exiftool prints for a file with options, its warnings among it;
// empty where it is missing or on Windows.
std::string exiftool(const std::string &options, const fs::path &file)
{
    return command_output("exiftool " + options + " '" + file.string() + "' 2>&1");
}

// The rows of a gain map shown map_height tall over a half of a picture
// shown picture_height tall, from its row first, rows tall: each edge
// scaled to the gain map and rounded to the nearest, one midway down.
std::pair<int, int> rows_over(int map_height, int picture_height, int first, int rows)
{
    const auto edge = [&](int row) {
        return (2 * row * map_height + picture_height) / (2 * picture_height);
    };
    return {edge(first), edge(first + rows) - edge(first)};
}

// How far a decoded gain map lies from the one expected: the largest
// difference of a sample, and the mean.
struct difference {
    int largest = 0;
    double mean = 0;
};

difference compare(const grey &got, const grey &expected)
{
    difference found;
    for (std::size_t i = 0; i < got.samples.size(); ++i) {
        const int d = std::abs(got.samples[i] - expected.samples[i]);
        found.largest = std::max(found.largest, d);
        found.mean += d;
    }
    found.mean /= double(got.samples.size());
    return found;
}

// JPEG's error, at the source gain map's own quality, is well below the
// step from one of its rows to the next.
constexpr int most_sample_error = 3;
constexpr double most_mean_error = 1.0;

class GainMap : public working_folder_test {};

// Each JPEG half carries its MPF index, in the source's byte order, and
// after its primary the gain map's rows over it, turned as the picture is;
// previews of the whole picture are not carried.
TEST_F(GainMap, EachJpegHalfCarriesTheGainMapOverIt)
{
    const hdr_source cases[] = {
        {"little endian, upright, full size", false, 1, 1, false, false, false, false,
         hdr_form::ultra_hdr},
        {"big endian, upright, a quarter", true, 1, 4, false, false, false, false,
         hdr_form::ultra_hdr},
        {"little endian, turned, a quarter, a preview", false, 6, 4, true, false, true, false,
         hdr_form::ultra_hdr},
        {"big endian, turned, full size, ISO 21496-1", true, 6, 1, false, true, false, false,
         hdr_form::ultra_hdr},
        {"EXIF first, a comment, ISO 21496-1", false, 8, 2, false, true, true, true,
         hdr_form::ultra_hdr},
        {"little endian, turned half round, a quarter", false, 3, 4, false, false, true, false,
         hdr_form::ultra_hdr},
        {"big endian, mirrored along the diagonal, half size", true, 5, 2, false, false, false,
         false, hdr_form::ultra_hdr},
        {"Apple's older form, upright, half size", true, 1, 2, false, false, false, false,
         hdr_form::apple_old},
        {"Apple's older form, transverse, half size", true, 7, 2, false, false, false, false,
         hdr_form::apple_old},
        {"Apple's newer form, turned, half size", true, 6, 2, false, false, false, false,
         hdr_form::apple_new},
        {"Apple's newer form in attributes, turned, a quarter, ISO 21496-1", false, 8, 4, false,
         true, false, false, hdr_form::apple_attributes},
    };
    for (const hdr_source &how : cases) {
        SCOPED_TRACE(how.name);
        start_afresh();
        const built_source built = build_source(how);
        write_file(source("a.jpg"), built.bytes);
        const run_result result = run();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");

        const grey shown = shown_map(built.map, how.orientation);
        const int picture_height = how.orientation >= 5 ? stored_width : stored_height;
        const int half_rows = picture_height / 2;
        for (int bottom = 0; bottom < 2; ++bottom) {
            const fs::path path = work / "output" / (bottom ? "a_02.jpg" : "a_01.jpg");
            SCOPED_TRACE(path.filename().string());
            const std::string half = read_file(path);
            const std::optional<mp_index> index = read_index(half);
            ASSERT_TRUE(index);
            EXPECT_EQ(index->big_endian, how.big_endian);
            ASSERT_EQ(index->entries.size(), 2u);
            const mp_entry primary = index->entries[0], map = index->entries[1];
            EXPECT_EQ(primary.attribute, 0x20030000u);
            EXPECT_EQ(primary.offset, 0u);
            EXPECT_EQ(map.attribute, 0u);
            ASSERT_EQ(std::size_t(primary.size) + map.size, half.size());
            EXPECT_EQ(index->base + map.offset, primary.size);
            EXPECT_EQ(half.compare(primary.size - 2, 4, "\xFF\xD9\xFF\xD8"), 0);

            // The index stands after every other APP segment of the primary;
            // a camera's layout keeps its EXIF first and its comment.
            const segments header = header_of(half.substr(0, primary.size));
            std::size_t last_app = 0;
            for (std::size_t i = 0; i < header.size(); ++i)
                if (header[i].first >= JPEG_APP0 && header[i].first <= JPEG_APP0 + 15)
                    last_app = i;
            EXPECT_EQ(header[last_app].first, JPEG_APP0 + 2);
            EXPECT_EQ(header[last_app].second.compare(0, 4, std::string("MPF\0", 4)), 0);
            EXPECT_EQ(payloads_of(half, JPEG_APP0, "JFIF").size(), how.camera ? 0u : 1u);
            EXPECT_EQ(header.front().first, how.camera ? JPEG_APP0 + 1 : JPEG_APP0);
            EXPECT_EQ(payloads_of(half, JPEG_COM, camera_comment).size(), how.camera ? 1u : 0u);

            const std::string gain_map = half.substr(primary.size);
            const auto [first, rows] =
                rows_over(shown.height, picture_height, bottom * half_rows, half_rows);
            const grey expected = map_rows(shown, first, rows);
            const grey got = decode_grey(gain_map);
            ASSERT_EQ(got.width, expected.width);
            ASSERT_EQ(got.height, expected.height);
            const difference error = compare(got, expected);
            EXPECT_LE(error.largest, most_sample_error);
            EXPECT_LE(error.mean, most_mean_error);

            // The gain map's own metadata as it stood; the primary's
            // directory gives the half's gain map's length.
            EXPECT_EQ(payloads_of(gain_map, JPEG_APP0 + 1, xmp_header),
                      payloads_of(built.gain_map, JPEG_APP0 + 1, xmp_header));
            EXPECT_EQ(payloads_of(gain_map, JPEG_APP0 + 2, iso_header),
                      payloads_of(built.gain_map, JPEG_APP0 + 2, iso_header));
            EXPECT_EQ(payloads_of(half, JPEG_APP0 + 2, iso_header),
                      payloads_of(built.bytes, JPEG_APP0 + 2, iso_header));
            const std::vector<std::string> exif =
                payloads_of(gain_map, JPEG_APP0 + 1, std::string(exif_header, sizeof exif_header));
            ASSERT_EQ(exif.size(), how.map_exif ? 1u : 0u);
            if (how.map_exif) {
                const read_block block = reread(exif[0].substr(sizeof exif_header));
                EXPECT_EQ(exif_number(block, ifd0, tag_orientation), 1);
                EXPECT_EQ(exif_number(block, exif_ifd, tag_pixel_x_dimension), expected.width);
                EXPECT_EQ(exif_number(block, exif_ifd, tag_pixel_y_dimension), expected.height);
            }
            const std::vector<std::string> xmp = payloads_of(half, JPEG_APP0 + 1, xmp_header);
            const bool apple = how.form != hdr_form::ultra_hdr;
            ASSERT_EQ(xmp.size(), apple ? 0u : 1u);
            if (!apple) {
                EXPECT_NE(xmp[0].find("Item:Length=\"" + std::to_string(gain_map.size()) + "\""),
                          std::string::npos);
            }
            // Apple's headroom, in the primary's maker note, holds for each
            // half as it stands.
            const auto maker_note = [](const std::string &jpeg) {
                const std::string exif =
                    payloads_of(jpeg, JPEG_APP0 + 1, std::string(exif_header, sizeof exif_header))
                        .at(0)
                        .substr(sizeof exif_header);
                const read_block block = reread(exif);
                return has_entry(block, exif_ifd, tag_maker_note)
                           ? block.entries.at({exif_ifd, tag_maker_note}).value
                           : std::string();
            };
            EXPECT_EQ(maker_note(half), maker_note(built.bytes));

            if (!exiftool_present()) {
                EXPECT_FALSE(exiftool_required()) << "exiftool is not installed";
                continue;
            }
            const std::string mpf = exiftool("-a -s2 -n -MPF:all", path);
            EXPECT_NE(mpf.find("NumberOfImages: 2"), std::string::npos) << mpf;
            EXPECT_NE(mpf.find("MPImageLength: " + std::to_string(map.size)), std::string::npos)
                << mpf;
            EXPECT_EQ(exiftool("-b -MPImage2", path), gain_map);
            EXPECT_EQ(exiftool("-a -s2 -ee -warning", path), "");
            if (apple) {
                EXPECT_EQ(exiftool("-s2 -n -HDRHeadroom -HDRGain", path),
                          "HDRHeadroom: 1.518931985\nHDRGain: 0\n");
            }
        }
        // A PNG half carries no gain map, and claims none.
        for (const char *name : {"a_01.png", "a_02.png"}) {
            const std::string half = read_file(work / "output_png" / name);
            // An iPhone's primary has no XMP to keep.
            if (how.form == hdr_form::ultra_hdr) {
                EXPECT_NE(half.find("Semantic=\"Primary\""), std::string::npos) << name;
            }
            EXPECT_EQ(half.find("hdrgm"), std::string::npos) << name;
            EXPECT_EQ(half.find("GainMap"), std::string::npos) << name;
        }
    }
}

// A motion photo's halves carry its gain map and not its video: their XMP
// lists the primary and the gain map, whose length is the half's gain
// map's, so that counting back from the end finds each where it says, and
// keeps no camera field that claims a video.
TEST_F(GainMap, MotionPhotoHalvesListOnlyWhatTheyCarry)
{
    const built_source built = build_source(
        {"", false, 6, 2, false, false, false, false, hdr_form::ultra_hdr}, false, {0, 3024});
    write_file(source("a.jpg"), built.bytes);
    const run_result result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines_of(result.err),
              std::vector<std::string>{"halve: source/a.jpg: metadata: motion photo's video left "
                                       "out: it shows the whole picture"});
    for (const char *name : {"a_01.jpg", "a_02.jpg"}) {
        SCOPED_TRACE(name);
        const fs::path path = work / "output" / name;
        const std::string half = read_file(path);
        const std::optional<mp_index> index = read_index(half);
        ASSERT_TRUE(index);
        ASSERT_EQ(index->entries.size(), 2u);
        const std::size_t primary_size = index->entries[0].size;
        const std::vector<std::string> xmp = payloads_of(half, JPEG_APP0 + 1, xmp_header);
        ASSERT_EQ(xmp.size(), 1u);
        EXPECT_EQ(xmp[0].find("MotionPhoto"), std::string::npos);
        EXPECT_EQ(xmp[0].find("video/"), std::string::npos);
        EXPECT_NE(xmp[0].find("hdrgm:Version=\"1.0\""), std::string::npos);
        // The last item, the gain map, counted back from the end, begins
        // where the primary ends.
        const std::string length = "Item:Length=\"";
        const std::size_t at = xmp[0].find(length);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(xmp[0].find(length, at + 1), std::string::npos);
        EXPECT_EQ(std::stoul(xmp[0].substr(at + length.size())), half.size() - primary_size);
        EXPECT_EQ(half.compare(primary_size, 2, "\xFF\xD8"), 0);
        if (exiftool_present()) {
            EXPECT_EQ(exiftool("-a -s2 -XMP-GCamera:all", path), "");
            EXPECT_EQ(exiftool("-a -s2 -ee -warning", path), "");
        }
    }
    for (const char *name : {"a_01.png", "a_02.png"}) {
        const std::string half = read_file(work / "output_png" / name);
        EXPECT_NE(half.find("Semantic=\"Primary\""), std::string::npos) << name;
        for (const char *claim : {"MotionPhoto", "video/", "hdrgm", "GainMap", "Item:Length"})
            EXPECT_EQ(half.find(claim), std::string::npos) << name << ": " << claim;
    }
}

// Whether each JPEG half of a.jpg, built as built is, upright and a
// picture's size, carries an index and the gain map's rows over it.
void expect_halves_carry(const fs::path &output, const built_source &built)
{
    for (int bottom = 0; bottom < 2; ++bottom) {
        const std::string half = read_file(output / (bottom ? "a_02.jpg" : "a_01.jpg"));
        SCOPED_TRACE(bottom ? "bottom" : "top");
        const std::optional<mp_index> index = read_index(half);
        ASSERT_TRUE(index);
        ASSERT_EQ(index->entries.size(), 2u);
        const std::uint32_t primary_size = index->entries[0].size;
        ASSERT_EQ(std::size_t(primary_size) + index->entries[1].size, half.size());
        EXPECT_EQ(index->base + index->entries[1].offset, primary_size);
        const auto [first, rows] = rows_over(built.map.height, stored_height,
                                             bottom * (stored_height / 2), stored_height / 2);
        const grey expected = map_rows(built.map, first, rows);
        const grey got = decode_grey(half.substr(primary_size));
        ASSERT_EQ(got.height, expected.height);
        EXPECT_LE(compare(got, expected).largest, most_sample_error);
        EXPECT_NE(payloads_of(half, JPEG_APP0 + 1, xmp_header)
                      .at(0)
                      .find("Item:Length=\"" + std::to_string(half.size() - primary_size) + "\""),
                  std::string::npos);
    }
}

// Where the index cannot be trusted (it cannot be read, points where no
// gain map can be, or its segment's name or marker is damaged), the gain
// map is found where the primary's XMP directory says, counted from the
// file's end, as readers find it, and halved. Where neither can be
// trusted, or the gain map cannot be decoded or its parameters read, a line
// says so and the picture is halved all the same, its halves without one.
TEST_F(GainMap, AGainMapIsFoundAsReadersFindItOrTheDamageNamed)
{
    const built_source built =
        build_source({"", false, 1, 1, false, false, false, false, hdr_form::ultra_hdr});
    const mp_index index = *read_index(built.bytes);
    const std::size_t tiff = index.base;
    // The IFD's tags: version, number of images, MP entries; the entries
    // after the IFD, the gain map's second.
    const std::size_t images_value = tiff + 8 + 2 + 12 + 8;
    const std::size_t map_offset = tiff + 50 + 16 + 8;
    const std::size_t map_at = built.bytes.size() - built.gain_map.size();
    // The directory's length made one that counts back to no gain map.
    const std::size_t length_at = built.bytes.find("Item:Length=\"") + 13;
    const std::string wrong_length(std::to_string(built.gain_map.size()).size(), '9');
    const char index_line[] = "MPF index damaged, gain map not copied";
    struct change {
        std::size_t at;
        std::string bytes;
    };
    const struct {
        const char *name;
        std::vector<change> changes;
        const char *line; // nullptr where the directory finds the gain map
    } damages[] = {
        {"no byte order mark", {{tiff, std::string("XX*\0", 4)}}, nullptr},
        {"an IFD past the segment", {{tiff + 4, number_bytes(false, 0x7FFF, 4)}}, nullptr},
        {"more pictures than entries", {{images_value, number_bytes(false, 3, 4)}}, nullptr},
        {"a gain map past the file", {{map_offset, number_bytes(false, 0x7FFFFF, 4)}}, nullptr},
        {"a gain map at no JPEG", {{map_offset, number_bytes(false, 0x10, 4)}}, nullptr},
        {"the index's name damaged", {{tiff - mpf_base + 2, "G"}}, nullptr},
        {"the index's APP2 marker damaged", {{tiff - mpf_base - 3, "\xE3"}}, nullptr},
        {"no byte order mark, the directory's length wrong",
         {{tiff, std::string("XX*\0", 4)}, {length_at, wrong_length}},
         index_line},
        {"a gain map at no JPEG, the directory's length wrong",
         {{map_offset, number_bytes(false, 0x10, 4)}, {length_at, wrong_length}},
         index_line},
        {"the index's name damaged, the directory's length wrong",
         {{tiff - mpf_base + 2, "G"}, {length_at, wrong_length}},
         "MPF index missing, gain map not copied"},
        {"a gain map cut short in its scan",
         {{built.bytes.size() - 40, "\xFF\xD9"}},
         "gain map damaged, not copied"},
        {"a gain map's XMP not well-formed",
         {{built.bytes.find("</rdf:RDF>", map_at), "<<"}},
         "gain map XMP damaged, gain map not copied"},
        {"a gain map's XMP broken before it names hdrgm",
         {{built.bytes.find("<rdf:Description", map_at), "<<"}},
         "gain map not found in the MPF index, not copied"},
    };
    for (const auto &damage : damages) {
        SCOPED_TRACE(damage.name);
        start_afresh();
        std::string bytes = built.bytes;
        for (const change &change : damage.changes)
            bytes.replace(change.at, change.bytes.size(), change.bytes);
        write_file(source("a.jpg"), bytes);
        const run_result result = run();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(names_in(work / "output_png"), (names{"a_01.png", "a_02.png"}));
        if (!damage.line) {
            EXPECT_EQ(result.err, "");
            expect_halves_carry(work / "output", built);
            continue;
        }
        EXPECT_EQ(lines_of(result.err), std::vector<std::string>{"halve: source/a.jpg: metadata: " +
                                                                 std::string(damage.line)});
        for (const char *name : {"a_01.jpg", "a_02.jpg"}) {
            const std::string half = read_file(work / "output" / name);
            EXPECT_FALSE(read_index(half)) << name;
            EXPECT_EQ(decode_grey(half).height, 0) << name; // the RGB primary, not a gain map
            EXPECT_EQ(half.compare(half.size() - 2, 2, "\xFF\xD9"), 0) << name;
            // Without its gain map, the half claims none.
            const std::vector<std::string> xmp = payloads_of(half, JPEG_APP0 + 1, xmp_header);
            ASSERT_EQ(xmp.size(), 1u) << name;
            EXPECT_NE(xmp[0].find("Semantic=\"Primary\""), std::string::npos) << name;
            EXPECT_EQ(xmp[0].find("hdrgm"), std::string::npos) << name;
            EXPECT_EQ(xmp[0].find("GainMap"), std::string::npos) << name;
        }
    }
}

// The directory counts back from the end of the file past every item after
// the gain map, and the gain map's own padding: a motion photo's video.
TEST_F(GainMap, TheDirectoryCountsPastAMotionPhotosVideo)
{
    const built_source built = build_source(
        {"", false, 1, 1, false, false, false, false, hdr_form::ultra_hdr}, false, {8, 301});
    std::string bytes = built.bytes;
    // The index's byte order mark damaged, so only the directory finds it.
    bytes.replace(read_index(bytes)->base, 4, std::string("XX*\0", 4));
    write_file(source("a.jpg"), bytes);
    const run_result result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    expect_halves_carry(work / "output", built);
}

// Of two gain maps the index lists, the halves keep the one the primary's
// directory names, and a line says the other was left out.
TEST_F(GainMap, OfTwoGainMapsTheNamedOneIsKept)
{
    const built_source built =
        build_source({"", true, 1, 2, false, false, false, false, hdr_form::ultra_hdr}, true);
    ASSERT_EQ(read_index(built.bytes)->entries.size(), 3u);
    write_file(source("a.jpg"), built.bytes);
    const run_result result = run();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines_of(result.err),
              std::vector<std::string>{
                  "halve: source/a.jpg: metadata: MPF index lists another gain map, left out"});
    expect_halves_carry(work / "output", built);
}

} // namespace
