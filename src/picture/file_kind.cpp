#include "picture/file_kind.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace {

using namespace std::literals;

struct signature {
    std::size_t offset;
    std::string_view bytes; // empty past a kind's last
};

struct kind_entry {
    file_kind kind;
    signature signatures[4];
};

constexpr bool picture = true, document = false;
constexpr bool ours = true, theirs = false;

// Every kind of file halve names: how each begins, and a picture's
// extensions. A file that begins as a JPEG or a PNG does goes to our
// decoders, which call it damaged if it fails; any other is named in the
// refusal where its beginning tells, since "damaged" would be untrue of it.
// The kinds without a signature are told by their markup, Netpbm's header
// or TGA's footer, below.
constexpr kind_entry kinds[] = {
    {{"a JPEG", picture, ours, picture_format::jpeg, "jpg jpeg jpe jfif "}, {{0, "\xFF\xD8"sv}}},
    {{"a PNG", picture, ours, picture_format::png, "png "}, {{0, "\x89PNG"sv}}},
    {{"a GIF", picture, theirs, {}, "gif "}, {{0, "GIF87a"sv}, {0, "GIF89a"sv}}},
    {{"a TIFF", picture, theirs, {}, "tif tiff "}, {{0, "II*\0"sv}, {0, "MM\0*"sv}}},
    {{"a BMP", picture, theirs, {}, "bmp dib "}, {{0, "BM"sv}}},
    {{"a DDS", picture, theirs, {}, "dds "}, {{0, "DDS "sv}}},
    {{"a Photoshop document", picture, theirs, {}, "psd psb "}, {{0, "8BPS"sv}}},
    {{"a JPEG 2000", picture, theirs, {}, "jp2 j2k jpf jpx j2c "},
     {{0, "\0\0\0\x0CjP  "sv}, {0, "\xFF\x4F\xFF\x51"sv}}},
    {{"a JPEG XL", picture, theirs, {}, "jxl "}, {{0, "\xFF\x0A"sv}, {0, "\0\0\0\x0CJXL "sv}}},
    {{"a WebP", picture, theirs, {}, "webp "}, {{8, "WEBP"sv}}},
    {{"an AVIF", picture, theirs, {}, "avif "}, {{4, "ftypavif"sv}, {4, "ftypavis"sv}}},
    {{"a HEIC", picture, theirs, {}, "heic heif "},
     {{4, "ftypheic"sv}, {4, "ftypheix"sv}, {4, "ftypmif1"sv}, {4, "ftypmsf1"sv}}},
    {{"an ICO", picture, theirs, {}, "ico "}, {{0, "\0\0\1\0"sv}}},
    {{"an SVG", picture, theirs, {}, "svg "}, {}},
    {{"a PBM", picture, theirs, {}, "pbm "}, {}},
    {{"a PGM", picture, theirs, {}, "pgm "}, {}},
    {{"a PPM", picture, theirs, {}, "ppm pnm "}, {}},
    {{"a PAM", picture, theirs, {}, "pam "}, {}},
    {{"a TGA", picture, theirs, {}, "tga "}, {}},
    {{"a PDF", document, theirs, {}, ""}, {{0, "%PDF-"sv}}},
    {{"a PostScript", document, theirs, {}, ""}, {{0, "%!PS"sv}}},
    {{"a ZIP", document, theirs, {}, ""}, {{0, "PK\x03\x04"sv}, {0, "PK\x05\x06"sv}}},
    {{"a gzip", document, theirs, {}, ""}, {{0, "\x1F\x8B"sv}}},
    {{"a 7-Zip", document, theirs, {}, ""}, {{0, "7z\xBC\xAF\x27\x1C"sv}}},
    {{"a RAR", document, theirs, {}, ""}, {{0, "Rar!\x1A\x07"sv}}},
    {{"a program", document, theirs, {}, ""},
     {{0, "\x7F"
          "ELF"sv}}},
    {{"an HTML page", document, theirs, {}, ""}, {}},
    {{"an XML document", document, theirs, {}, ""}, {}},
};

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

constexpr char apple_double_prefix[] = "._";
constexpr std::string_view apple_double_signature = "\x00\x05\x16\x07"sv;
// An XMP packet names its root element this early, after at most an XML
// declaration and the packet's own header.
constexpr char xmp_root[] = "<x:xmpmeta";
constexpr std::size_t xmp_search_length = 4096;
constexpr char raw_therapee_extension[] = "pp3";
constexpr char raw_therapee_start[] = "[Version]";

enum companion_place : std::size_t {
    apple_double,
    xmp_sidecar,
    raw_therapee_profile,
    other_companion
};

const file_kind *kind_named(const char *name)
{
    for (const kind_entry &entry : kinds)
        if (std::strcmp(entry.kind.name, name) == 0)
            return &entry.kind;
    return nullptr;
}

bool begins_with(const std::string &bytes, const signature &known)
{
    return bytes.size() >= known.offset + known.bytes.size() &&
           bytes.compare(known.offset, known.bytes.size(), known.bytes.data(),
                         known.bytes.size()) == 0;
}

// Where text starts after a byte order mark and white space.
std::size_t text_start(const std::string &bytes)
{
    std::size_t at = bytes.compare(0, 3, utf8_byte_order_mark) == 0 ? 3 : 0;
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
        ++at;
    return at;
}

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
    const std::size_t at = text_start(bytes);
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

std::string lowered(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The name's last extension, lowered, without its dot; "" for none.
std::string last_extension(const std::string &name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : lowered(name.substr(dot + 1));
}

bool is_picture_extension(const std::string &extension)
{
    if (extension.empty())
        return false;
    const std::string word = extension + ' ';
    for (const kind_entry &entry : kinds) {
        const std::string_view list = entry.kind.extensions;
        for (std::size_t at = 0; at < list.size(); at = list.find(' ', at) + 1)
            if (list.compare(at, word.size(), word) == 0)
                return true;
    }
    return false;
}

bool is_apple_double(const std::string &name, const std::string &bytes)
{
    return name.rfind(apple_double_prefix, 0) == 0 &&
           begins_with(bytes, {0, apple_double_signature});
}

bool is_xmp(const std::string &bytes)
{
    const std::size_t at = text_start(bytes);
    return at < bytes.size() && bytes[at] == '<' &&
           bytes.substr(0, xmp_search_length).find(xmp_root) != std::string::npos;
}

bool is_raw_therapee_profile(const std::string &extension, const std::string &bytes)
{
    return extension == raw_therapee_extension &&
           bytes.compare(text_start(bytes), sizeof raw_therapee_start - 1, raw_therapee_start) == 0;
}

} // namespace

// In the order their lines come.
const companion companion_table[companion_kinds] = {
    {apple_double, "AppleDouble file", "AppleDouble files"},
    {xmp_sidecar, "XMP sidecar", "XMP sidecars"},
    {raw_therapee_profile, "RawTherapee profile", "RawTherapee profiles"},
    {other_companion, "companion file", "companion files"},
};
static_assert(other_companion + 1 == companion_kinds, "every companion has its place");

const file_kind *kind_of(const std::string &bytes)
{
    for (const kind_entry &entry : kinds)
        for (const signature &known : entry.signatures)
            if (!known.bytes.empty() && begins_with(bytes, known))
                return &entry.kind;
    if (const char *kind = markup_kind(bytes))
        return kind_named(kind);
    if (const char *kind = netpbm_kind(bytes))
        return kind_named(kind);
    return ends_as_tga(bytes) ? kind_named("a TGA") : nullptr;
}

bool is_picture_of_some_kind(const std::string &bytes)
{
    const file_kind *kind = kind_of(bytes);
    return kind && kind->is_picture;
}

std::vector<std::string> picture_extensions()
{
    std::vector<std::string> extensions;
    for (const kind_entry &entry : kinds) {
        const std::string_view list = entry.kind.extensions;
        for (std::size_t at = 0; at < list.size(); at = list.find(' ', at) + 1)
            extensions.emplace_back(list.substr(at, list.find(' ', at) - at));
    }
    return extensions;
}

const companion *companion_of(const std::string &name, const std::string &bytes)
{
    if (is_apple_double(name, bytes))
        return &companion_table[apple_double];
    const std::string extension = last_extension(name);
    if (is_picture_extension(extension) || is_picture_of_some_kind(bytes))
        return nullptr;
    if (is_xmp(bytes))
        return &companion_table[xmp_sidecar];
    if (is_raw_therapee_profile(extension, bytes))
        return &companion_table[raw_therapee_profile];
    return &companion_table[other_companion];
}
