#ifndef HALVE_OUTPUT_FOLDERS_H
#define HALVE_OUTPUT_FOLDERS_H

#include <string>
#include <vector>

// Why the halves cannot be written into the folder at path, as
// no_such_folder says it, or "" when they can: it is missing (a link to nothing
// included), no folder, or closed to the running user.
std::string output_folder_problem(const std::string &path);

// Reports one line for each of folders that cannot take the halves.
// Returns whether all can, so the run may start.
bool check_output_folders(const std::vector<std::string> &folders);

#endif
