#include "picture/picture_file.h"

#include <cctype>
#include <cstring>

namespace {

constexpr char not_ours[] = "not a JPEG or PNG picture";
constexpr char empty_file[] = "file is empty";
// The names our decoders go by here.
constexpr const char *jpeg_format = jpeg_extensions[0];
constexpr const char *png_format = png_extension;

// How kinds of file begin. A file that begins as a JPEG or a PNG does goes
// to our decoders, which call it damaged if it fails; any other is named in
// the refusal where its beginning tells, since "damaged" would be untrue of
// it.
constexpr struct {
    std::size_t offset;
    const char *signature;
    std::size_t length;
    const char *kind;
} signatures[] = {
    {0, "\xFF\xD8", 2, jpeg_format},
    {0, "\x89PNG", 4, png_format},
    {0, "GIF87a", 6, "a GIF"},
    {0, "GIF89a", 6, "a GIF"},
    {0, "II*\0", 4, "a TIFF"},
    {0, "MM\0*", 4, "a TIFF"},
    {0, "BM", 2, "a BMP"},
    {0, "DDS ", 4, "a DDS"},
    {0, "8BPS", 4, "a Photoshop document"},
    {0, "\0\0\0\x0CjP  ", 8, "a JPEG 2000"},
    {0, "\xFF\x4F\xFF\x51", 4, "a JPEG 2000"},
    {0, "\xFF\x0A", 2, "a JPEG XL"},
    {0, "\0\0\0\x0CJXL ", 8, "a JPEG XL"},
    {8, "WEBP", 4, "a WebP"},
    {4, "ftypavif", 8, "an AVIF"},
    {4, "ftypavis", 8, "an AVIF"},
    {4, "ftypheic", 8, "a HEIC"},
    {4, "ftypheix", 8, "a HEIC"},
    {4, "ftypmif1", 8, "a HEIC"},
    {4, "ftypmsf1", 8, "a HEIC"},
    {0, "\0\0\1\0", 4, "an ICO"},
    {0, "%PDF-", 5, "a PDF"},
    {0, "%!PS", 4, "a PostScript"},
    {0, "PK\x03\x04", 4, "a ZIP"},
    {0, "PK\x05\x06", 4, "a ZIP"},
    {0, "\x1F\x8B", 2, "a gzip"},
    {0, "7z\xBC\xAF\x27\x1C", 6, "a 7-Zip"},
    {0, "Rar!\x1A\x07", 6, "a RAR"},
    {0,
     "\x7F"
     "ELF",
     4, "a program"},
};

// The kinds above and below that are no picture.
constexpr const char *not_pictures[] = {"a PDF",     "a PostScript", "a ZIP",
                                        "a gzip",    "a 7-Zip",      "a RAR",
                                        "a program", "an HTML page", "an XML document"};

// Text that begins, after a byte order mark and white space, as one of
// these, case aside, is markup of the kind.
constexpr struct {
    const char *start;
    const char *kind;
} markup[] = {
    {"<!doctype html", "an HTML page"}, {"<html", "an HTML page"},
    {"<!doctype svg", "an SVG"},        {"<svg", "an SVG"},
    {"<?xml", "an XML document"},
};
// An XML document that opens an svg element this early is a drawing.
constexpr std::size_t svg_search_length = 4096;
constexpr char utf8_byte_order_mark[] = "\xEF\xBB\xBF";
// The Netpbm pictures begin with P and a digit, and white space.
constexpr const char *netpbm_kinds[] = {"a PBM", "a PGM", "a PPM", "a PBM",
                                        "a PGM", "a PPM", "a PAM"};
// A TGA has no signature at its start, only, since version 2, at its end.
constexpr char tga_footer[] = "TRUEVISION-XFILE.";

bool starts_with_any_case(const std::string &bytes, std::size_t at, const char *start)
{
    for (std::size_t i = 0; start[i]; ++i)
        if (at + i >= bytes.size() ||
            std::tolower(static_cast<unsigned char>(bytes[at + i])) != start[i])
            return false;
    return true;
}

const char *markup_kind(const std::string &bytes)
{
    std::size_t at = bytes.compare(0, 3, utf8_byte_order_mark) == 0 ? 3 : 0;
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
        ++at;
    for (const auto &known : markup)
        if (starts_with_any_case(bytes, at, known.start)) {
            const bool drawing =
                std::strcmp(known.start, "<?xml") == 0 &&
                bytes.substr(0, svg_search_length).find("<svg") != std::string::npos;
            return drawing ? "an SVG" : known.kind;
        }
    return nullptr;
}

const char *netpbm_kind(const std::string &bytes)
{
    if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7' ||
        !std::isspace(static_cast<unsigned char>(bytes[2])))
        return nullptr;
    return netpbm_kinds[bytes[1] - '1'];
}

bool ends_as_tga(const std::string &bytes)
{
    const std::size_t length = sizeof tga_footer; // with its final zero byte
    return bytes.size() >= length &&
           std::memcmp(bytes.data() + bytes.size() - length, tga_footer, length) == 0;
}

// The kind that bytes begin like, or nullptr when they name none.
const char *kind_of(const std::string &bytes)
{
    for (const auto &known : signatures)
        if (bytes.size() >= known.offset + known.length &&
            std::memcmp(bytes.data() + known.offset, known.signature, known.length) == 0)
            return known.kind;
    if (const char *kind = markup_kind(bytes))
        return kind;
    if (const char *kind = netpbm_kind(bytes))
        return kind;
    return ends_as_tga(bytes) ? "a TGA" : nullptr;
}

} // namespace

picture_header read_picture_header(const std::string &bytes)
{
    picture_header header;
    if (bytes.empty()) {
        header.refusal = empty_file;
        return header;
    }
    const char *kind = kind_of(bytes);
    if (kind == jpeg_format) {
        header.jpeg = inspect_jpeg(bytes);
        header.memory_need = header.jpeg.memory_need;
    } else if (kind == png_format) {
        header.format = picture_format::png;
        header.memory_need = png_memory_need(bytes);
    } else {
        header.refusal = kind ? std::string(not_ours) + " (it is " + kind + ")" : not_ours;
    }
    return header;
}

decoded_picture decode_picture(const std::string &bytes, const picture_header &header,
                               std::uint64_t memory_limit)
{
    if (!header.refusal.empty()) {
        decoded_picture refused;
        refused.refusal = header.refusal;
        return refused;
    }
    if (header.format == picture_format::png)
        return decode_png(bytes, memory_limit);
    return decode_jpeg(bytes, header.jpeg, memory_limit);
}

bool is_picture_of_some_kind(const std::string &bytes)
{
    const char *kind = kind_of(bytes);
    if (!kind)
        return false;
    for (const char *other : not_pictures)
        if (std::strcmp(kind, other) == 0)
            return false;
    return true;
}
