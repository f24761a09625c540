#include "picture_file.h"

#include "lower_ascii.h"
#include "memory_check.h"
#include "picture_header.h"
#include "platform.h"
#include "report.h"

#include <allegro5/allegro_memfile.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

constexpr char load_failure[] = "skipped";
constexpr char undecodable[] = "damaged, or of a kind the image library cannot decode";

bool read_whole_file(const std::string &path, std::string &bytes, int &error)
{
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(open_for_reading(path),
                                                                  &std::fclose);
    if (!file) {
        error = errno;
        return false;
    }
    char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes.append(buffer, got);
    error = std::ferror(file.get()) ? errno : 0;
    return error == 0;
}

// The library's format probes compare bytes that they could not read from a
// file shorter than this; no picture is that small.
constexpr std::size_t shortest_probed = 12;

// The library's name for the format of the data in file: what the content
// says, or else the extension of path, as when the library loads a path.
std::string format_of(ALLEGRO_FILE *file, std::size_t size, const std::string &path)
{
    if (size >= shortest_probed)
        if (const char *identified = al_identify_bitmap_f(file))
            return identified;
    return lower_ascii(text_of(path_of(path).extension()));
}

// Why the library must not be given these bytes, or "" when it may.
std::string refusal_reason(const std::string &bytes, const std::string &format)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    // The library's JPEG decoder reads past the end of a stream that stops
    // short, so a cut-off file never reaches it.
    if ((format == ".jpg" || format == ".jpeg") && bytes.size() >= 2 && data[0] == 0xFF &&
        data[1] == 0xD8 && !is_complete_jpeg(data, bytes.size()))
        return "truncated JPEG, its end marker is missing";
    // The library's PNG decoder leaks what it had allocated when it gives up on a
    // damaged file, so the chunks are checked first.
    if (format == ".png" && !is_complete_png(data, bytes.size()))
        return "damaged or truncated PNG";
    int width = 0;
    int height = 0;
    if (!read_picture_size(bytes, format, width, height))
        return undecodable;
    const std::uint64_t need = bytes_to_halve(width, height);
    if (!memory_available(need))
        return "too large for the memory available: " + describe_need(width, height, need);
    return "";
}

} // namespace

bitmap_ptr decode_picture(const std::string &bytes, const std::string &path)
{
    bitmap_ptr picture(nullptr, &al_destroy_bitmap);
    // A memory file cannot be empty, and there is nothing to decode anyway.
    if (bytes.empty()) {
        report(path, load_failure, "file is empty");
        return picture;
    }
    const std::unique_ptr<ALLEGRO_FILE, decltype(&al_fclose)> file(
        al_open_memfile(const_cast<char *>(bytes.data()), static_cast<int64_t>(bytes.size()), "r"),
        &al_fclose);
    if (!file) {
        report(path, load_failure, "out of memory");
        return picture;
    }
    const std::string format = format_of(file.get(), bytes.size(), path);
    const std::string refusal = refusal_reason(bytes, format);
    if (!refusal.empty()) {
        report(path, load_failure, refusal);
        return picture;
    }
    picture.reset(
        al_load_bitmap_flags_f(file.get(), format.c_str(), ALLEGRO_NO_PREMULTIPLIED_ALPHA));
    if (!picture)
        report(path, load_failure, undecodable);
    return picture;
}

bitmap_ptr load_picture(const std::string &path)
{
    std::string bytes;
    int error = 0;
    if (!read_whole_file(path, bytes, error)) {
        report(path, load_failure, describe(std::error_code(error, std::generic_category())));
        return bitmap_ptr(nullptr, &al_destroy_bitmap);
    }
    return decode_picture(bytes, path);
}
