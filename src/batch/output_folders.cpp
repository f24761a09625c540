/*
 * Tests output folders before a run and puts the first obstacle found in each into words.
 */
#include "batch/output_folders.h"

#include "console/report.h"
#include "sys/system.h"

#include <cerrno>
#include <system_error>

namespace {

constexpr char write_failure[] = "cannot write";
constexpr char not_a_folder[] = "not a folder";

// errno holds POSIX codes, which generic_category describes on any platform.
std::string system_reason(int error)
{
    return describe(std::error_code(error, std::generic_category()));
}

} // namespace

std::string output_folder_problem(const std::string &path)
{
    file_facts facts;
    // errno is read before another call can change it; only ENOENT gets the missing-folder
    // wording.
    if (!facts_of_target(path, facts))
        return errno == ENOENT ? no_such_folder : system_reason(errno);
    if (facts.kind != file_facts::folder)
        return not_a_folder;
    if (!may_create_in(path))
        return system_reason(errno);
    return "";
}

bool check_output_folders(const std::vector<std::string> &folders)
{
    bool all_ready = true;
    // Goes on after a failure, so one run names every unusable folder.
    for (const std::string &folder : folders)
        if (const std::string problem = output_folder_problem(folder); !problem.empty()) {
            report(folder, write_failure, problem);
            all_ready = false;
        }
    return all_ready;
}
