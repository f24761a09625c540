#include "picture_file.h"

#include "report.h"

#include <allegro5/allegro_memfile.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace {

constexpr char load_failure[] = "skipped";

// Marker codes of the JPEG stream that matter for finding its end.
constexpr unsigned char marker_prefix = 0xFF;
constexpr unsigned char start_of_image = 0xD8;
constexpr unsigned char end_of_image = 0xD9;
constexpr unsigned char start_of_scan = 0xDA;
constexpr unsigned char first_restart = 0xD0;
constexpr unsigned char last_restart = 0xD7;
constexpr unsigned char temporary_marker = 0x01;

bool stands_alone(unsigned char marker)
{
    return (marker >= first_restart && marker <= last_restart) || marker == temporary_marker ||
           marker == start_of_image || marker == 0x00;
}

// Moves at past entropy-coded data to the next marker: a marker prefix that
// is neither a stuffed zero, a restart marker nor fill.
std::size_t skip_scan_data(const unsigned char *data, std::size_t size, std::size_t at)
{
    for (; at + 1 < size; ++at) {
        if (data[at] != marker_prefix)
            continue;
        const unsigned char next = data[at + 1];
        if (next != 0x00 && next != marker_prefix &&
            !(next >= first_restart && next <= last_restart))
            return at;
    }
    return size;
}

bool looks_like_jpeg(const std::string &bytes)
{
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == marker_prefix &&
           static_cast<unsigned char>(bytes[1]) == start_of_image;
}

bool read_whole_file(const std::string &path, std::string &bytes, int &error)
{
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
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

} // namespace

bool is_complete_jpeg(const unsigned char *data, std::size_t size)
{
    std::size_t at = 2;
    while (at < size) {
        // Like the decoder, pass over stray bytes and fill up to a marker.
        if (data[at] != marker_prefix) {
            ++at;
            continue;
        }
        while (at < size && data[at] == marker_prefix)
            ++at;
        if (at >= size)
            return false;
        const unsigned char marker = data[at++];
        if (marker == end_of_image)
            return true;
        if (stands_alone(marker))
            continue;
        if (at + 2 > size)
            return false;
        const std::size_t length = static_cast<std::size_t>(data[at]) << 8 | data[at + 1];
        if (length < 2)
            return false;
        at += length;
        if (marker == start_of_scan)
            at = skip_scan_data(data, size, at);
    }
    return false;
}

bitmap_ptr load_picture(const std::string &path)
{
    bitmap_ptr picture(nullptr, &al_destroy_bitmap);
    std::string bytes;
    int error = 0;
    if (!read_whole_file(path, bytes, error)) {
        report(path, load_failure, describe(std::error_code(error, std::generic_category())));
        return picture;
    }
    if (bytes.empty()) {
        report(path, load_failure, "file is empty");
        return picture;
    }
    // The library's JPEG decoder reads past the end of a stream that stops
    // short, so a cut-off file never reaches it.
    if (looks_like_jpeg(bytes) &&
        !is_complete_jpeg(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size())) {
        report(path, load_failure, "truncated JPEG, its end marker is missing");
        return picture;
    }

    ALLEGRO_FILE *file = al_open_memfile(bytes.data(), static_cast<int64_t>(bytes.size()), "r");
    if (!file) {
        report(path, load_failure, "out of memory");
        return picture;
    }
    // The content decides the decoder; the name's extension serves where it
    // can't, as when the library loads from a path.
    const char *format = al_identify_bitmap_f(file);
    const std::string extension = std::filesystem::path(path).extension().string();
    if (!format && !extension.empty())
        format = extension.c_str();
    if (format)
        picture.reset(al_load_bitmap_flags_f(file, format, ALLEGRO_NO_PREMULTIPLIED_ALPHA));
    al_fclose(file);
    if (!picture)
        report(path, load_failure, "damaged, or of a kind the image library cannot decode");
    return picture;
}
