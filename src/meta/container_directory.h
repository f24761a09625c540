#ifndef HALVE_META_CONTAINER_DIRECTORY_H
#define HALVE_META_CONTAINER_DIRECTORY_H

#include <cstdint>
#include <optional>
#include <string>

// Google's container directory, in a primary picture's XMP, as Ultra HDR
// and motion photos write it: the files appended to the primary, in file
// order, each a Container:Item whose Item:Semantic names it ("Primary",
// "GainMap", "MotionPhoto"...), with its Item:Length and Item:Padding (the
// bytes after it, before the next) as attributes. Readers find each file
// by counting those lengths back from the end of the whole file.

// Where the directory puts the gain map: its length, and how far its start
// lies from the end of the file (its length and padding, and those of
// every item after it).
struct directory_gain_map {
    std::uint64_t length;
    std::uint64_t from_end;
};

// The gain map that the XMP packet's directory lists; none when it lists
// none, gives it no length, or the packet is not well-formed.
std::optional<directory_gain_map> gain_map_in_directory(const std::string &packet);

#endif
