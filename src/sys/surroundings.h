#ifndef HALVE_SURROUNDINGS_H
#define HALVE_SURROUNDINGS_H

#include <string>

// What the run asks of its surroundings before it starts: whether its output
// folders take new files.

// Whether the running user may create files in the existing folder at path,
// as creating one would decide (write and search permission, a file system
// mounted for writing). false with errno set when not. On Windows, whose
// access lists only creating a file would tell, every folder may.
bool may_create_in(const std::string &path);

#endif
