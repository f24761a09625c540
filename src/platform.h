#ifndef HALVE_PLATFORM_H
#define HALVE_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// The few things the tool needs from the operating system that standard C++
// does not offer.
//
// Paths travel through the tool as UTF-8 text: on Linux, the bytes of the
// name as they are; on Windows, the UTF-16 name converted, and converted back
// at every call into the system, which takes the wide (UTF-16) functions
// there. So any name Windows can hold is opened, and messages and outputs
// carry the same bytes on both systems.

// The path named by text.
std::filesystem::path path_of(const std::string &text);

// The text of path. On Windows, a name that is not valid UTF-16 throws
// std::filesystem::filesystem_error.
std::string text_of(const std::filesystem::path &path);

// Opens path for reading in binary; nullptr with errno set on failure.
std::FILE *open_for_reading(const std::string &path);

// Creates path for writing, failing if anything at all already stands there,
// a link included. The mode leaves the final permissions to the umask.
// Returns a descriptor, or -1 with errno set.
int create_exclusively(const std::string &path);

void close_descriptor(int fd);

// Renames from to to in one step, replacing a file that stands there.
// Returns 0, or the errno value of the failure; EBUSY on Windows when the
// file at to is held open by another program (or is read-only).
int replace_file(const std::string &from, const std::string &to);

// Makes standard output and standard error carry the same bytes as on Linux
// (no CR added before LF on Windows), with each line of standard output
// written as it is finished, in order with the library's own lines on
// standard error.
void set_up_standard_streams();

// The machine's physical memory in bytes, or 0 when unknown.
std::uint64_t physical_memory();

#endif
