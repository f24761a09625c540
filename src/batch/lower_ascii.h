#ifndef HALVE_LOWER_ASCII_H
#define HALVE_LOWER_ASCII_H

#include "sys/system.h"

#include <string>

// Lowers the ASCII capitals only, whatever the locale: bytes of 0x80 and
// above belong to multi-byte names and pass unchanged.
inline std::string lower_ascii(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The extension of path, as the library compares it: lowered.
inline std::string lowered_extension(const std::string &path)
{
    return lower_ascii(text_of(path_of(path).extension()));
}

#endif
