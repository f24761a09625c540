#ifndef HALVE_SURROUNDINGS_H
#define HALVE_SURROUNDINGS_H

#include <cstdio>
#include <string>

// What the run asks of its surroundings before it starts: whether its output
// folders take new files, and whether its streams go to a terminal.

// Whether the running user may create files in the existing folder at path,
// as creating one would decide (write and search permission, a file system
// mounted for writing). false with errno set when not. On Windows, whose
// access lists only creating a file would tell, every folder may.
bool may_create_in(const std::string &path);

// Whether stream writes to a terminal (on Windows, a console; the NUL
// device is none).
bool is_terminal(std::FILE *stream);

// How many columns wide the terminal that stream writes to is; 0 when
// unknown or not a terminal.
unsigned terminal_columns(std::FILE *stream);

#endif
