#ifndef HALVE_META_XMP_TEXT_H
#define HALVE_META_XMP_TEXT_H

#include <optional>
#include <string>

// An XMP packet's text, which the XMP standard lets a writer store in
// UTF-8, UTF-16 or UTF-32, in either byte order, with a byte order mark or
// without.

enum class xmp_encoding { utf8, utf16_big, utf16_little, utf32_big, utf32_little };

// The encoding of packet as the standard tells readers to find it: by a
// byte order mark, or else by where the zero bytes of its first four
// bytes stand (the packet begins with "<", or white space, which ASCII
// holds); UTF-8 when neither tells another.
xmp_encoding xmp_encoding_of(const std::string &packet);

// The packet's text in UTF-8: a UTF-8 packet as it is, any other decoded
// with its byte order mark left out. None when its code units do not make
// characters (a lone surrogate, a value beyond Unicode, a unit cut short
// by the end).
std::optional<std::string> xmp_in_utf8(const std::string &packet, xmp_encoding encoding);

// A UTF-8 packet inside the xpacket processing instructions that mark an
// XMP packet's start and end, after its byte order mark and XML declaration
// if it has them: a PNG may store the packet bare, but readers of a JPEG's
// XMP look for them. A packet that has them already, or that is empty, as
// it is.
std::string xmp_in_wrapper(const std::string &packet);

#endif
