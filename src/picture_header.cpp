#include "picture_header.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace {

// Marker codes of the JPEG stream that matter for its size and its end.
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

// The start-of-frame markers, which carry the picture's size: C0 to CF less
// DHT (C4), JPG (C8) and DAC (CC).
bool starts_frame(unsigned char marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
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

// Walks the segments of a JPEG stream as the decoder does. Stops at the end
// marker (returning true) or at the first frame header when frame is set,
// which then points at the header's contents.
bool walk_jpeg(const unsigned char *data, std::size_t size, const unsigned char **frame)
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
        if (frame && starts_frame(marker)) {
            if (at + length > size)
                return false;
            *frame = data + at;
            return true;
        }
        at += length;
        if (marker == start_of_scan)
            at = skip_scan_data(data, size, at);
    }
    return false;
}

std::uint32_t big_endian(const unsigned char *p, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

std::uint32_t little_endian(const unsigned char *p, int bytes)
{
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

bool store(std::int64_t w, std::int64_t h, int &width, int &height)
{
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool read_jpeg_size(const unsigned char *d, std::size_t n, int &width, int &height)
{
    const unsigned char *frame = nullptr;
    // The frame header: length (2), precision (1), height (2), width (2).
    if (n < 2 || !walk_jpeg(d, n, &frame) || !frame || big_endian(frame, 2) < 7)
        return false;
    return store(big_endian(frame + 5, 2), big_endian(frame + 3, 2), width, height);
}

bool read_webp_size(const unsigned char *d, std::size_t n, int &width, int &height)
{
    if (n < 30)
        return false;
    const std::string chunk(reinterpret_cast<const char *>(d + 12), 4);
    if (chunk == "VP8X")
        return store(little_endian(d + 24, 3) + 1, little_endian(d + 27, 3) + 1, width, height);
    if (chunk == "VP8L") {
        const std::uint32_t bits = little_endian(d + 21, 4);
        return store((bits & 0x3FFF) + 1, (bits >> 14 & 0x3FFF) + 1, width, height);
    }
    if (chunk == "VP8 ")
        return store(little_endian(d + 26, 2) & 0x3FFF, little_endian(d + 28, 2) & 0x3FFF, width,
                     height);
    return false;
}

} // namespace

bool is_complete_jpeg(const unsigned char *data, std::size_t size)
{
    return walk_jpeg(data, size, nullptr);
}

bool is_complete_png(const unsigned char *data, std::size_t size)
{
    constexpr std::size_t signature_length = 8;
    // Each chunk: its length (4), type (4), data, and a CRC (4) of type and data.
    std::size_t at = signature_length;
    while (at + 12 <= size) {
        const std::size_t length = big_endian(data + at, 4);
        if (length > 0x7FFFFFFF || length > size - at - 12)
            return false;
        const unsigned char *type = data + at + 4;
        const auto crc = crc32(0, type, static_cast<uInt>(length + 4));
        if (crc != big_endian(type + 4 + length, 4))
            return false;
        if (std::memcmp(type, "IEND", 4) == 0)
            return true;
        at += 12 + length;
    }
    return false;
}

bool read_picture_size(const std::string &bytes, const std::string &format, int &width, int &height)
{
    const auto *d = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    if (format == ".jpg" || format == ".jpeg")
        return read_jpeg_size(d, n, width, height);
    if (format == ".png")
        return n >= 24 && store(big_endian(d + 16, 4), big_endian(d + 20, 4), width, height);
    if (format == ".bmp") {
        if (n < 26)
            return false;
        // The old OS/2 header holds 16-bit sizes; the others signed 32-bit
        // ones, a negative height marking a picture stored top down.
        if (little_endian(d + 14, 4) == 12)
            return store(little_endian(d + 18, 2), little_endian(d + 20, 2), width, height);
        const auto w = static_cast<std::int32_t>(little_endian(d + 18, 4));
        const auto h = static_cast<std::int32_t>(little_endian(d + 22, 4));
        return store(w, std::llabs(h), width, height);
    }
    if (format == ".dds")
        return n >= 20 && store(little_endian(d + 16, 4), little_endian(d + 12, 4), width, height);
    if (format == ".pcx")
        return n >= 12 &&
               store(std::int64_t{little_endian(d + 8, 2)} - little_endian(d + 4, 2) + 1,
                     std::int64_t{little_endian(d + 10, 2)} - little_endian(d + 6, 2) + 1, width,
                     height);
    if (format == ".tga")
        return n >= 18 && store(little_endian(d + 12, 2), little_endian(d + 14, 2), width, height);
    if (format == ".webp")
        return read_webp_size(d, n, width, height);
    return false;
}
