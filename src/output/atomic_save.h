#ifndef HALVE_ATOMIC_SAVE_H
#define HALVE_ATOMIC_SAVE_H

#include <cstdio>
#include <functional>
#include <string>

// What writes a file's content into the open file it is given: "" when it
// wrote all of it, or the reason it could not, worded to follow
// "cannot write: ".
using file_writer = std::function<std::string(std::FILE *)>;

// Writes the file at path through write. The content goes to a fresh file
// beside the target, unnamed where the file system allows (so a kill leaves
// nothing) and else a named temporary one, is synced to the disk and named
// path only once every write has succeeded, and the folder is
// synced after, so path ends up holding either the whole new content or
// whatever it held before, across a power loss too. An existing file the
// user could not write is never replaced; one that is replaced keeps its
// permission bits (and, for root, its owner). Returns "" or the reason it
// failed, worded to follow "cannot write: ". Any thread may call it.
std::string save_atomically(const std::string &path, const file_writer &write);

#endif
