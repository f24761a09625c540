// The status line a terminal shows during a run, and its closing summary.

#include "console/progress.h"

#include <gtest/gtest.h>

namespace {

struct duration_case {
    double seconds;
    std::string text;
};

TEST(Progress, ShowsTimesInTheirLargestUnits)
{
    const std::vector<duration_case> cases = {
        {0, "0.0 s"},        {0.44, "0.4 s"},     {9.94, "9.9 s"},     {10, "10 s"},
        {59.9, "59 s"},      {60, "1 min 0 s"},   {338, "5 min 38 s"}, {3599, "59 min 59 s"},
        {3600, "1 h 0 min"}, {7530, "2 h 5 min"}, {-1, "0.0 s"},
    };
    for (const duration_case &c : cases)
        EXPECT_EQ(duration_text(c.seconds), c.text) << c.seconds;
}

struct status_case {
    progress_counts counts;
    double seconds;
    unsigned columns;
    std::string text;
};

TEST(Progress, CountsPicturesHalvesAndFailuresAndEstimatesTheTimeLeft)
{
    const std::vector<status_case> cases = {
        {{308, 0, 0, 0, 0, 0}, 0.2, 120, "halve: 0 of 308 pictures, 0 halves, 0 failed, 0.2 s"},
        {{308, 120, 118, 1, 1, 472},
         130,
         120,
         "halve: 120 of 308 pictures, 472 halves, 1 failed, 2 min 10 s, 3 min 24 s left"},
        {{1, 0, 0, 0, 0, 0}, 3, 120, "halve: 0 of 1 picture, 0 halves, 0 failed, 3.0 s"},
        {{3, 1, 0, 0, 0, 1}, 1, 120, "halve: 1 of 3 pictures, 1 half, 0 failed, 1.0 s, 2.0 s left"},
        // Done, nothing is left to estimate.
        {{2, 2, 2, 0, 0, 8}, 4, 120, "halve: 2 of 2 pictures, 8 halves, 0 failed, 4.0 s"},
        // Never as wide as the terminal, which could wrap it.
        {{308, 120, 118, 1, 1, 472}, 130, 40, "halve: 120 of 308 pictures, 472 halves"},
        // A terminal that does not tell its width is taken as 80 wide.
        {{30800, 12000, 11800, 100, 100, 47200},
         130,
         0,
         "halve: 12000 of 30800 pictures, 47200 halves, 100 failed, 2 min 10 s"},
    };
    for (const status_case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(status_text(c.counts, c.seconds, c.columns), c.text);
        EXPECT_LT(c.text.size(), c.columns ? c.columns : 80u);
    }
}

struct summary_case {
    progress_counts counts;
    double seconds;
    std::string text;
};

TEST(Progress, SumsUpTheRunInOneLine)
{
    const std::vector<summary_case> cases = {
        {{310, 310, 308, 2, 0, 1232},
         338,
         "308 pictures halved into 1232 files, 2 failed, in 5 min 38 s"},
        {{5, 5, 1, 0, 4, 4}, 0.44, "1 picture halved into 4 files, 4 passed over, in 0.4 s"},
        {{4, 4, 0, 3, 1, 0},
         12,
         "0 pictures halved into 0 files, 3 failed, 1 passed over, in 12 s"},
        {{1, 1, 0, 1, 0, 1}, 1, "0 pictures halved into 1 file, 1 failed, in 1.0 s"},
    };
    for (const summary_case &c : cases)
        EXPECT_EQ(summary_text(c.counts, c.seconds), c.text);
}

TEST(Progress, CountsEachEndAndKeepsTheLatestNumberOfHalves)
{
    progress_line progress(7, false);
    note_pictures(progress, picture_end::halved, 2, 8);
    note_pictures(progress, picture_end::failed, 1, 8);
    note_pictures(progress, picture_end::passed_over, 1, 8);
    note_pictures(progress, picture_end::none, 1, 8);
    note_pictures(progress, picture_end::halved, 1, 12);
    const progress_counts &counts = progress.counts;
    EXPECT_EQ(counts.total, 7u);
    EXPECT_EQ(counts.done, 6u);
    EXPECT_EQ(counts.halved, 3u);
    EXPECT_EQ(counts.failed, 1u);
    EXPECT_EQ(counts.passed_over, 1u);
    EXPECT_EQ(counts.halves, 12u);
}

// Off a terminal the run writes exactly what it did before there was a
// status line: nothing of it, not even the summary.
TEST(Progress, WritesNothingWhenNotShown)
{
    testing::internal::CaptureStderr();
    {
        progress_line progress(3, false);
        note_pictures(progress, picture_end::halved, 3, 12);
        finish_progress(progress);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
