// Writes small pictures that carry every kind of metadata the halves keep
// (each orientation, in SHORT and LONG, a colour profile, EXIF with a maker
// note and a thumbnail, Canon's offset from the file's start, XMP with its
// extension, XMP in UTF-16, IPTC,
// comments, EXIF first with no JFIF header, densities beyond what a long
// holds on Windows, PNGs with their colour chunks and XMP, and gain maps as
// Ultra HDR and iPhones store them), for
// comparing what two builds of halve write from them.
//
//   metadata_sources BASE_JPEG FOLDER
//
// The JPEGs are BASE_JPEG with the segments put in after its JFIF header.

#include "exif_builder.h"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace exif_test;

namespace {

constexpr int app1 = 0xE1;
constexpr int app2 = 0xE2;
constexpr int app13 = 0xED;
constexpr int comment = 0xFE;

std::string segment(int marker, const std::string &payload)
{
    const std::size_t length = payload.size() + 2;
    return std::string{'\xFF', char(marker), char(length >> 8), char(length & 0xFF)} + payload;
}

// The base picture with the segments after its JFIF header; unit, x and y
// replace the header's density when unit is not negative.
std::string with_segments(std::string jpeg,
                          const std::vector<std::pair<int, std::string>> &segments, int unit = -1,
                          int x = 1, int y = 1)
{
    std::size_t at = 2;
    if (jpeg.compare(2, 2, "\xFF\xE0") == 0) {
        if (unit >= 0) {
            jpeg[13] = char(unit);
            jpeg.replace(14, 4, {char(x >> 8), char(x & 0xFF), char(y >> 8), char(y & 0xFF)});
        }
        at = 4 + (std::size_t(static_cast<unsigned char>(jpeg[4])) << 8 |
                  static_cast<unsigned char>(jpeg[5]));
    }
    std::string inserted;
    for (const auto &[marker, payload] : segments)
        inserted += segment(marker, payload);
    return jpeg.insert(at, inserted);
}

// The base picture without its JFIF header, and the segments first.
std::string first_without_jfif(const std::string &jpeg,
                               const std::vector<std::pair<int, std::string>> &segments)
{
    std::string rest = jpeg.substr(2);
    if (rest.compare(0, 2, "\xFF\xE0") == 0)
        rest.erase(0, 2 + (std::size_t(static_cast<unsigned char>(rest[2])) << 8 |
                           static_cast<unsigned char>(rest[3])));
    std::string inserted;
    for (const auto &[marker, payload] : segments)
        inserted += segment(marker, payload);
    return jpeg.substr(0, 2) + inserted + rest;
}

// ASCII text in UTF-16, little endian, after its byte order mark.
std::string in_utf16(const std::string &ascii)
{
    std::string bytes("\xFF\xFE", 2);
    for (const char c : ascii)
        bytes += std::string{c, '\0'};
    return bytes;
}

std::string exif_payload(const std::string &block)
{
    return std::string("Exif\0\0", 6) + block;
}

exif_block camera(bool big_endian, int orientation, bool as_long)
{
    exif_block block;
    block.big_endian = big_endian;
    add_text(block, ifd0, tag_make, "Nikon");
    if (as_long)
        add_long(block, ifd0, tag_orientation, std::uint32_t(orientation));
    else
        add_short(block, ifd0, tag_orientation, std::uint16_t(orientation));
    add_rational(block, ifd0, tag_x_resolution, 300, 1);
    add_rational(block, ifd0, tag_y_resolution, 150, 1);
    add_short(block, ifd0, tag_resolution_unit, 2);
    add_text(block, exif_ifd, tag_date_time_original, "2026:06:01 12:34:56");
    add_short(block, exif_ifd, tag_pixel_x_dimension, 64);
    add_long(block, exif_ifd, tag_pixel_y_dimension, 48);
    const std::string note =
        std::string("Nikon\0\2\x10\0\0MM\0\x2A\0\0\0\x08\0\1\0\x1D\0\2\0\0\0\x08\0\0\0\x1A\0\0\0\0",
                    36) +
        std::string("SERIAL7\0", 8);
    add_raw(block, exif_ifd, tag_maker_note, type_undefined, std::uint32_t(note.size()), note);
    add_short(block, ifd1, tag_compression, 6);
    block.thumbnail = "\xFF\xD8 a thumbnail \xFF\xD9";
    return block;
}

// A maker note the way a vendor lays it out: its header, then an IFD in its
// own byte order with one entry whose value, SERIAL7, stands after it, at
// an offset from the TIFF header, from the note's start or from a TIFF
// header inside the note (base).
struct maker_note_layout {
    const char *vendor;
    std::string header;
    bool from_tiff_header;
    std::size_t base;
    bool big_endian;
};

const maker_note_layout maker_notes[] = {
    {"apple", std::string("Apple iOS\0\0\1MM", 14), false, 0, true},
    {"canon", "", true, 0, false},
    {"nikon", std::string("Nikon\0\2\x10\0\0MM\0\x2A\0\0\0\x08", 18), false, 10, true},
    {"sony", std::string("SONY DSC \0\0\0", 12), true, 0, false},
    {"olympus", std::string("OLYMPUS\0II\3\0", 12), false, 0, false},
    {"panasonic", std::string("Panasonic\0\0\0", 12), true, 0, false},
};

std::string with_maker_note(const maker_note_layout &layout)
{
    const bool big = layout.big_endian;
    std::string note = layout.header + number_bytes(big, 1, 2) + number_bytes(big, 0x0A, 2) +
                       number_bytes(big, type_ascii, 2) + number_bytes(big, 8, 4);
    const std::size_t offset_at = note.size();
    note += std::string(8, '\0');
    const std::size_t serial_at = note.size();
    note += std::string("SERIAL7\0", 8);
    exif_block block = camera(false, 6, false);
    block.entries[exif_ifd].pop_back();
    add_raw(block, exif_ifd, tag_maker_note, type_undefined, std::uint32_t(note.size()), note);
    std::string exif = saved(block);
    const std::size_t note_at = exif.find(note);
    const std::size_t target =
        layout.from_tiff_header ? note_at + serial_at : serial_at - layout.base;
    return exif.replace(note_at + offset_at, 4, number_bytes(big, target, 4));
}

std::string icc_profile()
{
    std::string profile(560, '\0');
    for (std::size_t i = 132; i < profile.size(); ++i)
        profile[i] = char(i * 7 + i / 251);
    profile.replace(0, 4, std::string("\0\0\x02\x30", 4));
    profile[8] = 2;
    profile.replace(12, 4, "mntr");
    profile.replace(16, 4, "RGB ");
    profile.replace(20, 4, "XYZ ");
    profile.replace(36, 4, "acsp");
    profile.replace(68, 12, std::string("\0\0\xF6\xD6\0\1\0\0\0\0\xD3\x2D", 12));
    return profile;
}

std::string xmp_packet(int orientation)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
           "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" tiff:Orientation=\"" +
           std::to_string(orientation) +
           "\" xmpNote:HasExtendedXMP=\"0123456789ABCDEF0123456789ABCDEF\">"
           "<exif:PixelXDimension>64</exif:PixelXDimension><dc:rights><rdf:Alt><rdf:li "
           "xml:lang=\"x-default\">(c) Ann Lee</rdf:li></rdf:Alt></dc:rights></rdf:Description>"
           "</rdf:RDF></x:xmpmeta>\n" +
           std::string(100, ' ') + "\n<?xpacket end=\"w\"?>";
}

std::string photoshop_iptc()
{
    const std::string iptc = std::string("\x1C\x02\x74\0\x0B", 5) + "(c) Ann Lee" +
                             std::string("\x1C\x02\x50\0\x07", 5) + "Ann Lee";
    return std::string("Photoshop 3.0\0008BIM\4\4\0\0\0\0\0", 25) + char(iptc.size()) + iptc;
}

// A Canon EOS-1D Mark III's EXIF, whose maker note gives its
// OriginalDecisionDataOffset from the file's start: the base picture with
// the data, as exiftool reads its version 3, kept in a padding entry.
std::string canon_decision_data(const std::string &base)
{
    const exif_block block = canon_decision_block();
    std::string file = with_segments(base, {{app1, exif_payload(saved(block))}});
    return file.replace(file.find(canon_maker_note) + canon_offset_at, 4,
                        number_bytes(false, file.find(canon_decision_bytes), 4));
}

constexpr char xmp_header[] = "http://ns.adobe.com/xap/1.0/";

// An MPF index of the primary and one gain map, the gain map right after
// the primary; base is where the index's offsets count from.
std::string mpf_payload(std::size_t primary_size, std::size_t gain_map_size, std::size_t base)
{
    const bool big = true;
    std::string payload("MPF\0MM\0*", 8);
    payload += number_bytes(big, 8, 4) + number_bytes(big, 3, 2);
    payload += number_bytes(big, 0xB000, 2) + number_bytes(big, type_undefined, 2) +
               number_bytes(big, 4, 4) + "0100";
    payload += number_bytes(big, 0xB001, 2) + number_bytes(big, 4, 2) + number_bytes(big, 1, 4) +
               number_bytes(big, 2, 4);
    payload += number_bytes(big, 0xB002, 2) + number_bytes(big, type_undefined, 2) +
               number_bytes(big, 32, 4) + number_bytes(big, 50, 4);
    payload += number_bytes(big, 0, 4);
    payload += number_bytes(big, 0x20030000, 4) + number_bytes(big, primary_size, 4) +
               number_bytes(big, 0, 4) + number_bytes(big, 0, 4);
    payload += number_bytes(big, 0, 4) + number_bytes(big, gain_map_size, 4) +
               number_bytes(big, primary_size - base, 4) + number_bytes(big, 0, 4);
    return payload;
}

// The base picture as a primary, with segments, and as its gain map after
// it, with the gain map's own segments; the MPF index, last of the primary's
// segments, lists both.
std::string with_gain_map(const std::string &base,
                          std::vector<std::pair<int, std::string>> primary_segments,
                          const std::vector<std::pair<int, std::string>> &map_segments)
{
    const std::string gain_map = with_segments(base, map_segments);
    primary_segments.emplace_back(app2, mpf_payload(0, 0, 0));
    std::string primary = with_segments(base, primary_segments);
    const std::size_t index_at = primary.find(std::string("MPF\0MM", 6));
    const std::string payload = mpf_payload(primary.size(), gain_map.size(), index_at + 4);
    return primary.replace(index_at, payload.size(), payload) + gain_map;
}

const char xmp_head[] = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
const char xmp_tail[] = "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";

// An Ultra HDR picture: the primary's XMP names the gain map in Google's
// container directory, the gain map's gives its parameters.
std::string ultra_hdr(const std::string &base)
{
    const std::string map_xmp =
        std::string(xmp_head) +
        "<rdf:Description rdf:about=\"\" xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" "
        "hdrgm:Version=\"1.0\" hdrgm:GainMapMin=\"0\" hdrgm:GainMapMax=\"2.3\" hdrgm:Gamma=\"1\" "
        "hdrgm:OffsetSDR=\"0.015625\" hdrgm:OffsetHDR=\"0.015625\" hdrgm:HDRCapacityMin=\"0\" "
        "hdrgm:HDRCapacityMax=\"2.3\" hdrgm:BaseRenditionIsHDR=\"False\"/>" +
        xmp_tail;
    const std::string map_payload = std::string(xmp_header, sizeof xmp_header) + map_xmp;
    const std::size_t map_size = with_segments(base, {{app1, map_payload}}).size();
    const std::string primary_xmp =
        std::string(xmp_head) +
        "<rdf:Description rdf:about=\"\" xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\" "
        "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
        "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" "
        "hdrgm:Version=\"1.0\"><Container:Directory><rdf:Seq><rdf:li rdf:parseType=\"Resource\">"
        "<Container:Item Item:Semantic=\"Primary\" Item:Mime=\"image/jpeg\"/></rdf:li>"
        "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"GainMap\" "
        "Item:Mime=\"image/jpeg\" Item:Length=\"" +
        std::to_string(map_size) +
        "\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description>" + xmp_tail;
    return with_gain_map(base,
                         {{app1, exif_payload(saved(camera(false, 1, false)))},
                          {app1, std::string(xmp_header, sizeof xmp_header) + primary_xmp}},
                         {{app1, map_payload}});
}

// An iPhone's picture: its maker note in the primary's EXIF, its gain map
// marked by Apple's kind of auxiliary picture, without an xpacket wrapper
// as iPhones write it.
std::string apple_hdr(const std::string &base)
{
    const std::string map_xmp =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 6.0.0\">\n"
        "   <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "      <rdf:Description rdf:about=\"\"\n"
        "            xmlns:apdi=\"http://ns.apple.com/pixeldatainfo/1.0/\"\n"
        "            xmlns:HDRGainMap=\"http://ns.apple.com/HDRGainMap/1.0/\">\n"
        "         <apdi:AuxiliaryImageType>urn:com:apple:photo:2020:aux:hdrgainmap"
        "</apdi:AuxiliaryImageType>\n"
        "         <HDRGainMap:HDRGainMapVersion>131072</HDRGainMap:HDRGainMapVersion>\n"
        "         <HDRGainMap:HDRGainMapHeadroom>4.532783</HDRGainMap:HDRGainMapHeadroom>\n"
        "      </rdf:Description>\n   </rdf:RDF>\n</x:xmpmeta>\n";
    return with_gain_map(base, {{app1, exif_payload(with_maker_note(maker_notes[0]))}},
                         {{app1, std::string(xmp_header, sizeof xmp_header) + map_xmp}});
}

void append(png_structp png, png_bytep data, std::size_t length)
{
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<char *>(data), length);
}

void fail(png_structp png, png_const_charp message)
{
    std::cerr << "metadata_sources: " << message << '\n';
    png_longjmp(png, 1);
}

// A 5 x 7 RGB PNG with gAMA 1.0, cHRM, EXIF (turned a quarter) and XMP,
// in its xpacket wrapper or bare, as PNG allows.
std::string png_source(bool bare_xmp)
{
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<unsigned char> row(5 * 3);
    const std::string exif = saved(camera(true, 6, true));
    std::string xmp = xmp_packet(6);
    if (bare_xmp)
        xmp = xmp.substr(xmp.find("<x:xmpmeta"),
                         xmp.find("</x:xmpmeta>") + 12 - xmp.find("<x:xmpmeta"));
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &bytes, append, nullptr);
        png_set_IHDR(png, info, 5, 7, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
        png_set_gAMA_fixed(png, info, 100000);
        png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
        png_set_eXIf_1(png, info, png_uint_32(exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char *>(exif.data())));
        png_text text{};
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = const_cast<char *>("XML:com.adobe.xmp");
        text.text = const_cast<char *>(xmp.c_str());
        text.lang = const_cast<char *>("");
        text.lang_key = const_cast<char *>("");
        png_set_text(png, info, &text, 1);
        png_write_info(png, info);
        png_set_invalid(png, info, PNG_INFO_eXIf);
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 5; ++x)
                for (int c = 0; c < 3; ++c)
                    row[std::size_t(3 * x + c)] =
                        static_cast<unsigned char>(64 * c + 30 * x + 9 * y);
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    return bytes;
}

bool write(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::cerr << "usage: metadata_sources BASE_JPEG FOLDER\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string base((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string folder = argv[2];
    std::vector<std::pair<std::string, std::string>> files;
    for (int orientation = 1; orientation <= 8; ++orientation)
        files.emplace_back(
            "orientation-" + std::to_string(orientation) + ".jpg",
            with_segments(base, {{app1, exif_payload(saved(camera(orientation % 2 == 0, orientation,
                                                                  orientation == 6)))}}));
    exif_block huge = camera(false, 1, false);
    huge.entries[ifd0].clear();
    add_rational(huge, ifd0, tag_x_resolution, 4294967295u, 1);
    add_rational(huge, ifd0, tag_y_resolution, 2147483648u, 1);
    files.emplace_back("density-huge.jpg",
                       with_segments(base, {{app1, exif_payload(saved(huge))}}, 0));
    files.emplace_back("density-jfif.jpg", with_segments(base, {}, 1, 300, 72));
    const std::string profile = icc_profile();
    files.emplace_back(
        "profile.jpg",
        with_segments(base, {{app2, std::string("ICC_PROFILE\0\1\1", 14) + profile}}));
    files.emplace_back(
        "xmp-iptc.jpg",
        with_segments(base,
                      {{app1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmp_packet(3)},
                       {app1, std::string("http://ns.adobe.com/xmp/extension/\0", 35) +
                                  "0123456789ABCDEF0123456789ABCDEF" +
                                  std::string("\0\0\0\x05\0\0\0\0", 8) + "<x/>."},
                       {app13, photoshop_iptc()}}));
    files.emplace_back("colour-xmp-exif.jpg.png", png_source(false));
    files.emplace_back("xmp-bare.jpg.png", png_source(true));
    files.emplace_back(
        "exif-first.jpg",
        first_without_jfif(base, {{app1, exif_payload(saved(camera(true, 8, false)))},
                                  {comment, "made by the camera"}}));
    std::string utf16 = xmp_packet(6);
    utf16.replace(utf16.find("\xEF\xBB\xBF"), 3, "\x01");
    utf16 = in_utf16(utf16);
    utf16.replace(utf16.find(std::string("\x01\0", 2)), 2, "\xFF\xFE", 2);
    files.emplace_back(
        "xmp-utf16-comments.jpg",
        with_segments(base, {{app1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + utf16},
                             {comment, "Harbour at dawn"},
                             {comment, std::string("LEAD Technologies\0", 18)}}));
    for (const maker_note_layout &layout : maker_notes)
        files.emplace_back(std::string("maker-note-") + layout.vendor + ".jpg",
                           with_segments(base, {{app1, exif_payload(with_maker_note(layout))}}));
    files.emplace_back("maker-note-canon-decision-data.jpg", canon_decision_data(base));
    files.emplace_back("gain-map-ultra-hdr.jpg", ultra_hdr(base));
    files.emplace_back("gain-map-apple.jpg", apple_hdr(base));
    for (const auto &[name, bytes] : files)
        if (!write(folder + "/" + name, bytes)) {
            std::cerr << "metadata_sources: cannot write " << folder << "/" << name << '\n';
            return 1;
        }
    return 0;
}
