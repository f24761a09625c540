#include "picture_file.h"

#include "lower_ascii.h"

#include <cstring>

namespace {

constexpr char not_ours[] = "not a JPEG or PNG picture";
constexpr char empty_file[] = "file is empty";
// The names our decoders go by here.
constexpr const char *jpeg_format = jpeg_extensions[0];
constexpr const char *png_format = png_extension;

// How picture kinds begin. Ours go to our decoders; the others are named
// in the refusal, since "damaged" would be untrue of them.
constexpr struct {
    std::size_t offset;
    const char *signature;
    std::size_t length;
    const char *kind;
} signatures[] = {
    {0, "\xFF\xD8\xFF", 3, jpeg_format},
    {0, "\x89PNG\r\n\x1A\n", 8, png_format},
    {0, "GIF87a", 6, "GIF"},
    {0, "GIF89a", 6, "GIF"},
    {0, "II*\0", 4, "TIFF"},
    {0, "MM\0*", 4, "TIFF"},
    {0, "BM", 2, "BMP"},
    {0, "DDS ", 4, "DDS"},
    {0, "8BPS", 4, "Photoshop document"},
    {0, "\0\0\0\x0CjP  ", 8, "JPEG 2000"},
    {0, "\xFF\x0A", 2, "JPEG XL"},
    {0, "\0\0\0\x0CJXL ", 8, "JPEG XL"},
    {8, "WEBP", 4, "WebP"},
    {4, "ftypavif", 8, "AVIF"},
    {4, "ftypavis", 8, "AVIF"},
    {4, "ftypheic", 8, "HEIC"},
    {4, "ftypheix", 8, "HEIC"},
    {4, "ftypmif1", 8, "HEIC"},
    {4, "ftypmsf1", 8, "HEIC"},
};

// The kind that bytes begin like, or nullptr when they name none.
const char *kind_of(const std::string &bytes)
{
    for (const auto &known : signatures)
        if (bytes.size() >= known.offset + known.length &&
            std::memcmp(bytes.data() + known.offset, known.signature, known.length) == 0)
            return known.kind;
    return nullptr;
}

// The name of the decoder for bytes, or "" with refusal set when neither
// of ours applies.
std::string format_for(const std::string &bytes, const std::string &path, std::string &refusal)
{
    if (const char *kind = kind_of(bytes)) {
        if (kind == jpeg_format || kind == png_format)
            return kind;
        refusal = std::string(not_ours) + " (it is a " + kind + ")";
        return "";
    }
    const std::string extension = lowered_extension(path);
    for (const char *jpeg : jpeg_extensions)
        if (extension == jpeg)
            return jpeg_format;
    if (extension == png_format)
        return png_format;
    refusal = not_ours;
    return "";
}

} // namespace

decoded_picture decode_picture(const std::string &bytes, const std::string &path,
                               std::uint64_t memory_limit)
{
    decoded_picture refused;
    if (bytes.empty()) {
        refused.refusal = empty_file;
        return refused;
    }
    const std::string format = format_for(bytes, path, refused.refusal);
    if (format == jpeg_format)
        return decode_jpeg(bytes, memory_limit);
    if (format == png_format)
        return decode_png(bytes, memory_limit);
    return refused;
}

std::uint64_t memory_to_halve(const std::string &bytes, const std::string &path)
{
    std::string refusal;
    const std::string format = format_for(bytes, path, refusal);
    if (format == jpeg_format)
        return jpeg_memory_need(bytes);
    if (format == png_format)
        return png_memory_need(bytes);
    return 0;
}
