/*
 * Splits the names Expat reports and finds attributes in a start tag by plain scanning, with no
 * state between calls. qualified_name turns a reported name back into the spelling that
 * value_place searches for, and the offsets returned count from the packet's start, not the tag's.
 */
#include "meta/xmp_markup.h"

#include <cstring>

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::string trimmed(const std::string &text)
{
    std::size_t first = 0, last = text.size();
    while (first < last && is_space(text[first]))
        ++first;
    while (last > first && is_space(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

expanded_name split_name(const char *name)
{
    // A name without a separator has no namespace; one with a single separator has a namespace but
    // no prefix.
    const char *first = std::strchr(name, name_separator);
    if (!first)
        return {std::string(), name, std::string()};
    const char *second = std::strchr(first + 1, name_separator);
    if (!second)
        return {std::string(name, first), first + 1, std::string()};
    return {std::string(name, first), std::string(first + 1, second), second + 1};
}

std::string qualified_name(const char *name)
{
    const expanded_name parts = split_name(name);
    return parts.prefix.empty() ? parts.local : parts.prefix + ":" + parts.local;
}

attribute_place value_place(const std::string &packet, std::size_t at, std::size_t end,
                            const std::string &wanted)
{
    // For a tag at 0 named a, then one space and b="12", the value is at 6 with size 2 and
    // spaced_at is 2.
    std::size_t i = at + 1;
    while (i < end && !is_space(packet[i]) && packet[i] != '>' && packet[i] != '/')
        ++i;
    while (i < end) {
        const std::size_t spaced_at = i;
        while (i < end && is_space(packet[i]))
            ++i;
        if (i >= end || packet[i] == '>' || packet[i] == '/')
            break;
        const std::size_t name_at = i;
        while (i < end && packet[i] != '=' && !is_space(packet[i]))
            ++i;
        const bool match = packet.compare(name_at, i - name_at, wanted) == 0;
        while (i < end && packet[i] != '\'' && packet[i] != '"')
            ++i;
        if (i >= end)
            break;
        const char quote = packet[i++];
        const std::size_t value_at = i;
        // Only the quote that opened the value ends it, so the other kind, or a slash, may stand
        // inside.
        while (i < end && packet[i] != quote)
            ++i;
        if (match)
            return {true, value_at, i - value_at, spaced_at};
        ++i;
    }
    return {};
}

std::size_t with_leading_space(const std::string &packet, std::size_t at)
{
    // With CR, LF and two spaces before an element at 4, start moves to 2, then 1, then 0; at most
    // one line break is taken.
    std::size_t start = at;
    while (start > 0 && (packet[start - 1] == ' ' || packet[start - 1] == '\t'))
        --start;
    if (start > 0 && packet[start - 1] == '\n')
        --start;
    if (start > 0 && packet[start - 1] == '\r')
        --start;
    return start;
}
