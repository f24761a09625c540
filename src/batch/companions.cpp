#include "batch/companions.h"

#include "batch/output_naming.h"
#include "picture/picture_file.h"

#include <cctype>

namespace {

constexpr char passed_over[] = "passed over";
constexpr char not_a_picture[] = ", not a picture";

constexpr char apple_double_kind[] = "an AppleDouble file";
constexpr char xmp_kind[] = "an XMP sidecar";
constexpr char raw_therapee_kind[] = "a RawTherapee profile";
constexpr char other_kind[] = "a companion file";

// The extensions of the pictures whose beginnings the decoder can name,
// lowered, without their dot.
constexpr const char *picture_extensions[] = {
    "jpg",  "jpeg", "jpe", "jfif", "png", "gif", "tif", "tiff", "bmp",  "dib",  "dds",
    "psd",  "psb",  "jp2", "j2k",  "jpf", "jpx", "j2c", "jxl",  "webp", "avif", "heic",
    "heif", "ico",  "svg", "pbm",  "pgm", "ppm", "pnm", "pam",  "tga"};

constexpr char apple_double_prefix[] = "._";
constexpr char apple_double_signature[] = "\x00\x05\x16\x07";
constexpr std::size_t apple_double_signature_length = 4;

// An XMP packet names its root element this early, after at most an XML
// declaration and the packet's own header.
constexpr char xmp_root[] = "<x:xmpmeta";
constexpr std::size_t xmp_search_length = 4096;
constexpr char utf8_byte_order_mark[] = "\xEF\xBB\xBF";

constexpr char raw_therapee_extension[] = "pp3";
constexpr char raw_therapee_start[] = "[Version]";

// The name's last extension, lowered, without its dot; "" for none.
std::string last_extension(const std::string &name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : lower_ascii(name.substr(dot + 1));
}

bool is_picture_extension(const std::string &extension)
{
    for (const char *known : picture_extensions)
        if (extension == known)
            return true;
    return false;
}

bool is_apple_double(const std::string &name, const std::string &bytes)
{
    return name.rfind(apple_double_prefix, 0) == 0 &&
           bytes.compare(0, apple_double_signature_length, apple_double_signature,
                         apple_double_signature_length) == 0;
}

// Where text starts after a byte order mark and white space.
std::size_t text_start(const std::string &bytes)
{
    std::size_t at = bytes.compare(0, 3, utf8_byte_order_mark) == 0 ? 3 : 0;
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
        ++at;
    return at;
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

const char *companion_kind(const std::string &name, const std::string &bytes)
{
    if (is_apple_double(name, bytes))
        return apple_double_kind;
    const std::string extension = last_extension(name);
    if (is_picture_extension(extension) || is_picture_of_some_kind(bytes))
        return nullptr;
    if (is_xmp(bytes))
        return xmp_kind;
    if (is_raw_therapee_profile(extension, bytes))
        return raw_therapee_kind;
    return other_kind;
}

void hold_passed_over(held_lines &lines, const std::string &path, const char *kind)
{
    hold_report(lines, path, passed_over, std::string(kind) + not_a_picture);
}
