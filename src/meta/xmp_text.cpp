#include "meta/xmp_text.h"

#include <cstdint>

namespace {

constexpr std::uint32_t byte_order_mark = 0xFEFF;
constexpr std::uint32_t most_code_point = 0x10FFFF;
constexpr char wrapper_start[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
constexpr char wrapper_end[] = "\n<?xpacket end=\"w\"?>";

bool begins_with(const std::string &bytes, const char *prefix, std::size_t size)
{
    return bytes.size() >= size && bytes.compare(0, size, prefix, size) == 0;
}

std::uint32_t unit_at(const std::string &bytes, std::size_t at, std::size_t size, bool big_endian)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t byte = big_endian ? i : size - 1 - i;
        value = value << 8 | static_cast<unsigned char>(bytes[at + byte]);
    }
    return value;
}

void append_utf8(std::string &text, std::uint32_t code_point)
{
    if (code_point < 0x80) {
        text += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        text += static_cast<char>(0xC0 | code_point >> 6);
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        text += static_cast<char>(0xE0 | code_point >> 12);
        text += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | code_point >> 18);
        text += static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
        text += static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

bool is_surrogate(std::uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}

std::optional<std::string> from_utf16(const std::string &packet, bool big_endian)
{
    if (packet.size() % 2 != 0)
        return std::nullopt;
    std::string text;
    text.reserve(packet.size() / 2);
    for (std::size_t at = 0; at < packet.size(); at += 2) {
        std::uint32_t code_point = unit_at(packet, at, 2, big_endian);
        if (code_point >= 0xDC00 && code_point <= 0xDFFF)
            return std::nullopt;
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            if (at + 4 > packet.size())
                return std::nullopt;
            const std::uint32_t low = unit_at(packet, at + 2, 2, big_endian);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        if (!(at == 0 && code_point == byte_order_mark))
            append_utf8(text, code_point);
    }
    return text;
}

std::optional<std::string> from_utf32(const std::string &packet, bool big_endian)
{
    if (packet.size() % 4 != 0)
        return std::nullopt;
    std::string text;
    text.reserve(packet.size() / 4);
    for (std::size_t at = 0; at < packet.size(); at += 4) {
        const std::uint32_t code_point = unit_at(packet, at, 4, big_endian);
        if (code_point > most_code_point || is_surrogate(code_point))
            return std::nullopt;
        if (!(at == 0 && code_point == byte_order_mark))
            append_utf8(text, code_point);
    }
    return text;
}

} // namespace

xmp_encoding xmp_encoding_of(const std::string &packet)
{
    if (begins_with(packet, "\xEF\xBB\xBF", 3))
        return xmp_encoding::utf8;
    if (begins_with(packet, "\0\0\xFE\xFF", 4))
        return xmp_encoding::utf32_big;
    if (begins_with(packet, "\xFF\xFE\0\0", 4))
        return xmp_encoding::utf32_little;
    if (begins_with(packet, "\xFE\xFF", 2))
        return xmp_encoding::utf16_big;
    if (begins_with(packet, "\xFF\xFE", 2))
        return xmp_encoding::utf16_little;
    if (packet.size() < 4)
        return xmp_encoding::utf8;
    bool zero[4];
    for (std::size_t i = 0; i < 4; ++i)
        zero[i] = packet[i] == '\0';
    if (zero[0] && zero[1] && zero[2] && !zero[3])
        return xmp_encoding::utf32_big;
    if (!zero[0] && zero[1] && zero[2] && zero[3])
        return xmp_encoding::utf32_little;
    if (zero[0] && !zero[1] && zero[2] && !zero[3])
        return xmp_encoding::utf16_big;
    if (!zero[0] && zero[1] && !zero[2] && zero[3])
        return xmp_encoding::utf16_little;
    return xmp_encoding::utf8;
}

std::optional<std::string> xmp_in_utf8(const std::string &packet, xmp_encoding encoding)
{
    switch (encoding) {
    case xmp_encoding::utf16_big:
        return from_utf16(packet, true);
    case xmp_encoding::utf16_little:
        return from_utf16(packet, false);
    case xmp_encoding::utf32_big:
        return from_utf32(packet, true);
    case xmp_encoding::utf32_little:
        return from_utf32(packet, false);
    default:
        return packet;
    }
}

std::string xmp_in_wrapper(const std::string &packet)
{
    if (packet.empty() || packet.find("<?xpacket") != std::string::npos)
        return packet;
    // After a byte order mark and an XML declaration, which must come first.
    std::size_t start = begins_with(packet, "\xEF\xBB\xBF", 3) ? 3 : 0;
    if (packet.compare(start, 5, "<?xml") == 0) {
        const std::size_t declaration_end = packet.find("?>", start);
        if (declaration_end == std::string::npos)
            return packet;
        start = declaration_end + 2;
    }
    return packet.substr(0, start) + wrapper_start + packet.substr(start) + wrapper_end;
}
