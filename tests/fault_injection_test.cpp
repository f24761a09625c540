// Every allocation along one picture's path that the tool can see fail is
// failed in turn, one run each: each run refuses what it must with its lines,
// leaves only whole outputs and no temporary file, and (under the
// sanitizers, which end a run that leaks with a status of their own) leaks
// nothing. Built only with -DHALVE_FAULT_INJECTION=ON.

#include "fixtures.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using FaultInjection = working_folder_test;

// Beyond any picture's count, so a run that never reaches it ends the loop.
constexpr int most_allocations = 5000;

struct source_case {
    std::string title;
    std::string file_name;
};

// The shape of a refusal of the tool's own, for a source or an output.
bool is_refusal(const std::string &line)
{
    static const std::regex refusal(
        "halve: (source/a\\.jpg: skipped|output(_png)?/a_0[12]\\.(jpg|png): (cannot halve|cannot "
        "write)): .+");
    return std::regex_match(line, refusal);
}

TEST_F(FaultInjection, EveryFailedAllocationIsRefusedCleanly)
{
    const std::vector<source_case> cases = {{"a JPEG source", "a.jpg"}, {"a PNG source", "a.png"}};
    for (const source_case &c : cases) {
        SCOPED_TRACE(c.title);
        int reached = 0;
        for (int chosen = 1; chosen <= most_allocations; ++chosen) {
            SCOPED_TRACE("allocation " + std::to_string(chosen));
            start_afresh();
            // Saved under its kind's name, then named as the tool takes it.
            save_picture(row_pattern(5, 7, true), scratch.path / c.file_name);
            fs::rename(scratch.path / c.file_name, source("a.jpg"));
            const fs::path mark = scratch.path / "failed";
            fs::remove(mark);
            set_environment("HALVE_FAIL_ALLOCATION", std::to_string(chosen));
            set_environment("HALVE_FAULT_MARK", mark.string());

            const run_result result = run();

            unset_environment("HALVE_FAIL_ALLOCATION");
            unset_environment("HALVE_FAULT_MARK");
            const bool failed = fs::exists(mark);
            if (!failed) {
                // Past the last allocation: the picture is halved whole.
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_EQ(names_in(work / "output"), (names{"a_01.jpg", "a_02.jpg"}));
                EXPECT_EQ(names_in(work / "output_png"), (names{"a_01.png", "a_02.png"}));
                break;
            }
            reached = chosen;
            // An allocation the run can do without (such as reading the
            // picture's header ahead, to see what memory it will take)
            // costs nothing: the picture is halved whole.
            const names lines = our_diagnostics_of(result.err);
            if (result.status == 0) {
                EXPECT_TRUE(lines.empty()) << result.err;
                EXPECT_EQ(names_in(work / "output"), (names{"a_01.jpg", "a_02.jpg"}));
                EXPECT_EQ(names_in(work / "output_png"), (names{"a_01.png", "a_02.png"}));
            } else {
                EXPECT_EQ(result.status, 1) << result.err;
                EXPECT_FALSE(lines.empty()) << result.err;
            }
            for (const std::string &line : lines)
                EXPECT_TRUE(is_refusal(line)) << line;
            for (const char *folder : {"output", "output_png"})
                for (const std::string &name : names_in(work / folder)) {
                    EXPECT_EQ(name.rfind(".hv", 0), std::string::npos) << name;
                    EXPECT_EQ(load_picture(work / folder / name).size(), 3u) << name;
                }
            if (testing::Test::HasFailure())
                break;
        }
        // The path has allocations to fail at all.
        EXPECT_GT(reached, 5);
    }
}

} // namespace
