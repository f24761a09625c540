#ifndef HALVE_SOURCE_FILE_H
#define HALVE_SOURCE_FILE_H

#include "console/report.h"

#include <cstdint>
#include <string>

// What became of reading an entry of the source folder.
enum class source_read { done, folder, failed };

// Reads the whole regular file at path into bytes. The file is opened
// before anything is asked of it, without waiting on a FIFO or a device, and
// what is read is what was opened, whatever is renamed in its place
// meanwhile. A folder is passed over silently (folder); anything else that
// is not a regular file, a file larger than memory_limit, and every failure
// of the system is reported into lines with its reason (failed).
source_read read_source_file(const std::string &path, std::uint64_t memory_limit,
                             std::string &bytes, held_lines &lines);

#endif
