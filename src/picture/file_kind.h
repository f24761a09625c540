#ifndef HALVE_FILE_KIND_H
#define HALVE_FILE_KIND_H

#include <cstddef>
#include <string>
#include <vector>

// What a file is, told in one place: from its first bytes, the kind of file
// it begins as, and from its name and content together, whether it is a
// picture's companion. One table holds every kind halve names, with the
// signatures that begin it and the extensions that name it.

// The formats our codecs read and write.
enum class picture_format { jpeg, png };

struct file_kind {
    const char *name;       // as a refusal names it, "a GIF"
    bool is_picture;        // of any kind, ours or another
    bool is_ours;           // read by our decoders, as format
    picture_format format;  // when is_ours
    const char *extensions; // lowered, without dots, each followed by a space
};

// The kind that bytes begin as, or nullptr when they name none.
const file_kind *kind_of(const std::string &bytes);

// Whether bytes begin as a picture of any kind, ours or another (a GIF, a
// TIFF, an SVG...), damaged or not; a document, an archive, a program or an
// unknown beginning is none.
bool is_picture_of_some_kind(const std::string &bytes);

// The extensions of the pictures of every kind, lowered, without their dot,
// in the table's order.
std::vector<std::string> picture_extensions();

// A kind of file that travels beside pictures and that the name rule takes
// for one, such as darktable's IMG_0001.JPG.xmp or the ._IMG_0001.JPG that
// a Mac leaves on a foreign disk.
struct companion {
    std::size_t place; // in companion_table
    const char *one;   // "XMP sidecar"
    const char *many;  // "XMP sidecars"
};
constexpr std::size_t companion_kinds = 4;

// Every kind of companion, each at its place.
extern const companion companion_table[companion_kinds];

// What kind of companion the entry named name, holding bytes, is; nullptr
// when it is none. It is one when its name's last extension is none of a
// picture's and its content no picture of any kind, or when its name begins
// with "._" and its content as an AppleDouble file does. Anything else is
// for the decoder to take or refuse.
const companion *companion_of(const std::string &name, const std::string &bytes);

#endif
