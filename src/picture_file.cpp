#include "picture_file.h"

#include "codecs.h"
#include "lower_ascii.h"
#include "report.h"
#include "source_file.h"

#include <allegro5/allegro_memfile.h>

#include <cstring>
#include <filesystem>
#include <memory>

namespace {

constexpr char load_failure[] = "skipped";
constexpr char not_ours[] = "not a JPEG or PNG picture";
constexpr char undecodable[] = "damaged, or of a kind the image library cannot decode";
// The names under which the library knows our decoders.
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

// The library's name for the decoder of bytes, or "" with refusal set when
// neither of ours applies.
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

bitmap_ptr decode_picture(const std::string &bytes, const std::string &path)
{
    // A memory file cannot be empty, and there is nothing to decode anyway.
    if (bytes.empty()) {
        report(path, load_failure, "file is empty");
        return bitmap_ptr{};
    }
    std::string refusal;
    const std::string format = format_for(bytes, path, refusal);
    if (format.empty()) {
        report(path, load_failure, refusal);
        return bitmap_ptr{};
    }
    const std::unique_ptr<ALLEGRO_FILE, decltype(&al_fclose)> file(
        al_open_memfile(const_cast<char *>(bytes.data()), static_cast<int64_t>(bytes.size()), "r"),
        &al_fclose);
    if (!file) {
        report(path, load_failure, "out of memory");
        return bitmap_ptr{};
    }
    take_load_failure();
    bitmap_ptr picture(
        al_load_bitmap_flags_f(file.get(), format.c_str(), ALLEGRO_NO_PREMULTIPLIED_ALPHA));
    const std::string failure = take_load_failure();
    if (!picture)
        report(path, load_failure, failure.empty() ? undecodable : failure);
    return picture;
}

bitmap_ptr load_picture(const std::string &path)
{
    std::string bytes;
    if (read_source_file(path, bytes) != source_read::done)
        return bitmap_ptr{};
    return decode_picture(bytes, path);
}
