// Whether the output folders can take the halves, asked once before a run.

#include "batch/output_folders.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <functional>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// One state of the output folder: arrange gets a path where nothing exists yet, and problem is the
// exact text expected, empty when the folder can take the halves.
struct folder_case {
    std::string title;
    std::function<void(const fs::path &folder)> arrange;
    std::string problem;
};

TEST(OutputFolders, SaysWhyAFolderCannotTakeTheHalves)
{
    const std::string missing =
        "no such folder (run halve in the folder that holds source/, output/ and output_png/)";
    std::vector<folder_case> cases = {
        {"a folder", [](const fs::path &f) { fs::create_directory(f); }, ""},
        {"none", [](const fs::path &) {}, missing},
        {"a file", [](const fs::path &f) { write_file(f, "kept"); }, "not a folder"},
    };
#ifndef _WIN32
    const std::vector<folder_case> posix_cases = {
        {"a link to a folder",
         [](const fs::path &f) {
             fs::create_directory(f.string() + ".real");
             // A relative link is resolved from the folder that holds it, so the target is the
             // bare name: output points to output.real beside it.
             fs::create_directory_symlink(f.filename().string() + ".real", f);
         },
         ""},
        {"a link to nothing",
         [](const fs::path &f) { fs::create_directory_symlink("unmounted/photos", f); }, missing},
        {"a link to a file",
         [](const fs::path &f) {
             write_file(f.string() + ".file", "kept");
             fs::create_symlink(f.filename().string() + ".file", f);
         },
         "not a folder"},
    };
    cases.insert(cases.end(), posix_cases.begin(), posix_cases.end());
    // Root may write into any folder on a writable file system.
    if (geteuid() != 0)
        cases.push_back({"a folder without write permission",
                         [](const fs::path &f) {
                             fs::create_directory(f);
                             // Read and execute without write: the folder can be listed and
                             // entered, but no file can be made in it.
                             fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec);
                         },
                         "permission denied"});
#endif
    for (const folder_case &c : cases) {
        SCOPED_TRACE(c.title);
        // A fresh folder for each case, so that nothing an earlier arrange made is found by a
        // later one.
        scratch_folder scratch;
        const fs::path folder = scratch.path / "output";
        c.arrange(folder);
        EXPECT_EQ(output_folder_problem(folder.u8string()), c.problem);
        fs::permissions(scratch.path, fs::perms::all);
        std::error_code ignored;
        // Gives back the write permission the last case took. Where nothing lies at the path, or a
        // link leads nowhere, this fails, and the error code keeps it from throwing.
        fs::permissions(folder, fs::perms::all, ignored);
    }
}

} // namespace
