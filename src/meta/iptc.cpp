/*
 * Picks the IPTC blocks out of Photoshop's APP13 resources and converts them to and from the hex
 * text a PNG carries. iptc_resources joins the payloads, walks the blocks and returns the IPTC
 * ones whole, still with their signature, id and name. That result is what app13_for_resources
 * puts its header back on and what raw_profile_text writes as digits; raw_profile_data turns such
 * text back into bytes. Damaged input yields an empty string, never a part of the data.
 */
#include "meta/iptc.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

const char iptc_profile_keyword[] = "Raw profile type iptc";
const char iptc_damaged[] = "IPTC damaged, not copied";

namespace {

constexpr char photoshop_header[] = "Photoshop 3.0"; // and its terminating zero
constexpr std::size_t photoshop_header_size = sizeof photoshop_header;
constexpr const char *resource_signatures[] = {"8BIM", "MeSa", "PHUT", "AgHg", "DCSR"};
constexpr unsigned iptc_resource = 0x0404;
constexpr char profile_name[] = "iptc";
// ImageMagick's lines: 36 bytes, 72 hex digits.
constexpr std::size_t bytes_per_line = 36;

// The caller must have checked that size bytes follow at; a size above 4 would push the first
// bytes out of the value.
std::uint32_t big_endian(const std::string &bytes, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The signatures of Photoshop's resource blocks and those of the programs
// that write blocks of their own among them, as readers take them.
bool signed_as_a_resource(const std::string &stream, std::size_t at)
{
    for (const char *signature : resource_signatures)
        if (stream.compare(at, 4, signature) == 0)
            return true;
    return false;
}

// Trailing zeros are taken as padding after the last block, not as a damaged block.
bool only_zeros(const std::string &stream, std::size_t from)
{
    return stream.find_first_not_of('\0', from) == std::string::npos;
}

// Gives -1 for a character that is no hex digit, which the reader tells apart from the digit 0.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string iptc_resources(const std::vector<std::string> &app13_payloads, std::string &reason)
{
    reason.clear();
    std::string stream;
    // Payloads are joined without their headers before the walk, so a block split over two
    // segments is read whole.
    for (const std::string &payload : app13_payloads)
        if (payload.compare(0, photoshop_header_size,
                            std::string(photoshop_header, photoshop_header_size)) == 0)
            stream.append(payload, photoshop_header_size, std::string::npos);
    std::string kept;
    std::size_t at = 0;
    while (at < stream.size() && !only_zeros(stream, at)) {
        // Twelve bytes is the least a block takes: signature, id, an empty name with its pad, and
        // the data's size.
        if (at + 4 + 2 + 2 + 4 > stream.size() || !signed_as_a_resource(stream, at)) {
            reason = iptc_damaged;
            return std::string();
        }
        const std::size_t start = at;
        const unsigned id = big_endian(stream, at + 4, 2);
        // The name is a length byte and its characters, padded to an even count: an empty name
        // takes 2 bytes, one of 4 characters takes 5 and a pad, so 6.
        std::size_t name = 1 + static_cast<unsigned char>(stream[at + 6]);
        name += name % 2;
        at += 6 + name;
        // The earlier test allowed only for an empty name, so the size field is checked again
        // behind the real one.
        if (at + 4 > stream.size()) {
            reason = iptc_damaged;
            return std::string();
        }
        const std::uint64_t size = big_endian(stream, at, 4);
        at += 4;
        // Comparing with what is left, instead of adding size to at, cannot overflow.
        if (size > stream.size() - at) {
            reason = iptc_damaged;
            return std::string();
        }
        at += static_cast<std::size_t>(size);
        // False only when data of odd size ends the stream without its pad byte, which is
        // accepted.
        const bool padded = size % 2 == 0 || at < stream.size();
        if (id == iptc_resource) {
            kept.append(stream, start, at - start);
            // The copy stops before the pad, so a zero is added here whether or not the source had
            // one, and the next block kept starts at an even offset.
            if (size % 2)
                kept += '\0';
        }
        if (!padded)
            break;
        at += static_cast<std::size_t>(size % 2);
    }
    return kept;
}

std::string app13_for_resources(const std::string &resources)
{
    return std::string(photoshop_header, photoshop_header_size) + resources;
}

std::string raw_profile_text(const std::string &resources)
{
    static const char digits[] = "0123456789abcdef";
    char length[16];
    std::snprintf(length, sizeof length, "%8zu", resources.size());
    std::string text = std::string("\n") + profile_name + "\n" + length;
    for (std::size_t i = 0; i < resources.size(); ++i) {
        // The line break goes before each line of digits, so the first one also ends the length's
        // line. For 40 bytes the text gives the length as 40, padded to eight places, then lines
        // of 72 and 8 digits.
        if (i % bytes_per_line == 0)
            text += '\n';
        const auto byte = static_cast<unsigned char>(resources[i]);
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text + '\n';
}

std::string raw_profile_data(const std::string &text)
{
    // "\n", a name, "\n", the length in decimal, then the hex digits.
    std::size_t at = text.find('\n', 1);
    if (text.empty() || text[0] != '\n' || at == std::string::npos)
        return std::string();
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    std::uint64_t length = 0;
    // No length beyond the text's own size can be filled by its digits, and refusing it at once
    // also keeps the multiplication from overflowing.
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
        if ((length = length * 10 + std::uint64_t(text[at] - '0')) > text.size())
            return std::string();
    std::string data;
    // The first digit of a pair waits here, -1 when none does, so white space may fall even
    // between the two digits of a byte.
    int high = -1;
    for (; at < text.size() && data.size() < length; ++at) {
        const int value = hex_value(text[at]);
        if (value < 0) {
            if (!std::isspace(static_cast<unsigned char>(text[at])))
                return std::string();
            continue;
        }
        if (high < 0) {
            high = value;
        } else {
            data += static_cast<char>(high << 4 | value);
            high = -1;
        }
    }
    // Digits that run out early give nothing; whatever follows the last byte counted is not read.
    return data.size() == length ? data : std::string();
}
