// The status line a terminal shows during a run, and its closing summary.

#include "console/progress.h"

#include <gtest/gtest.h>

#include <algorithm>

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
    double left;
    unsigned columns;
    std::string text;
};

TEST(Progress, CountsPicturesHalvesAndFailuresAndEstimatesTheTimeLeft)
{
    const std::vector<status_case> cases = {
        {{308, 0, 0, 0, 0, 0}, 0.2, -1, 120, "halve: 0 of 308 pictures, 0 halves, 0 failed, 0.2 s"},
        {{308, 120, 118, 1, 1, 472},
         130,
         203.2,
         120,
         "halve: 120 of 308 pictures, 472 halves, 1 failed, 2 min 10 s, 3 min 24 s left"},
        // No estimate yet: none is shown, however many are done.
        {{308, 120, 118, 1, 1, 472},
         130,
         -1,
         120,
         "halve: 120 of 308 pictures, 472 halves, 1 failed, 2 min 10 s"},
        {{1, 0, 0, 0, 0, 0}, 3, -1, 120, "halve: 0 of 1 picture, 0 halves, 0 failed, 3.0 s"},
        {{3, 1, 0, 0, 0, 1},
         1,
         2,
         120,
         "halve: 1 of 3 pictures, 1 half, 0 failed, 1.0 s, 2.0 s left"},
        // Done, nothing is left to estimate.
        {{2, 2, 2, 0, 0, 8}, 4, 0, 120, "halve: 2 of 2 pictures, 8 halves, 0 failed, 4.0 s"},
        // Never as wide as the terminal, which could wrap it.
        {{308, 120, 118, 1, 1, 472}, 130, 203.2, 40, "halve: 120 of 308 pictures, 472 halves"},
        // A terminal that does not tell its width is taken as 80 wide.
        {{30800, 12000, 11800, 100, 100, 47200},
         130,
         203.2,
         0,
         "halve: 12000 of 30800 pictures, 47200 halves, 100 failed, 2 min 10 s"},
    };
    for (const status_case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(status_text(c.counts, c.seconds, c.left, c.columns), c.text);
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

// Pictures end in any order, each counted as it ends, with the halves
// written counted as each pair is saved.
TEST(Progress, CountsEachPictureAsItEndsInAnyOrder)
{
    progress_tally tally;
    tally.counts.total = 7;
    count_started(tally, 100, 0.0);
    count_started(tally, 300, 0.5);
    count_halves(tally, 2); // the second picture's JPEG pair first
    count_halves(tally, 2);
    count_halves(tally, 1); // one half of a pair that failed
    count_finished(tally, picture_end::halved, 300, 0.5, 2.0);
    count_ended(tally, picture_end::passed_over, 1);
    count_ended(tally, picture_end::none, 1);
    count_ended(tally, picture_end::failed, 2);
    count_finished(tally, picture_end::failed, 100, 0.0, 3.0);
    const progress_counts &counts = tally.counts;
    EXPECT_EQ(counts.total, 7u);
    EXPECT_EQ(counts.done, 6u);
    EXPECT_EQ(counts.halved, 1u);
    EXPECT_EQ(counts.failed, 3u);
    EXPECT_EQ(counts.passed_over, 1u);
    EXPECT_EQ(counts.halves, 5u);
    const progress_work &work = tally.work;
    EXPECT_EQ(work.finished, 2u);
    EXPECT_EQ(work.under_way, 0u);
    EXPECT_DOUBLE_EQ(work.finished_weight, 400);
    EXPECT_DOUBLE_EQ(work.finished_seconds, 1.5 + 3.0);
    EXPECT_DOUBLE_EQ(work.under_way_weight, 0);
    EXPECT_DOUBLE_EQ(work.under_way_started, 0);
}

struct steady_case {
    std::size_t finished;
    double seconds;
    bool steady;
};

// The first pictures end together, after all those that started with them,
// so the estimate waits for a few of them, or one and a few seconds.
TEST(Progress, ShowsAnEstimateOnlyOnceItIsSteady)
{
    const std::vector<steady_case> cases = {
        {0, 0.5, false}, {0, 60, false}, {1, 1, false}, {2, 4.9, false},
        {1, 5, true},    {3, 0.2, true}, {40, 1, true},
    };
    for (const steady_case &c : cases) {
        progress_tally tally;
        tally.counts.total = 100;
        for (std::size_t i = 0; i < c.finished; ++i) {
            count_started(tally, 1000, 0);
            count_finished(tally, picture_end::halved, 1000, 0, c.seconds);
        }
        EXPECT_EQ(estimate_is_steady(tally, c.seconds), c.steady)
            << c.finished << " pictures in " << c.seconds << " s";
        EXPECT_EQ(time_left_to_show(tally, c.seconds, -1) >= 0, c.steady)
            << c.finished << " pictures in " << c.seconds << " s";
    }
}

// A batch as the run halves it: as many pictures under way as there are
// threads, which share the threads evenly, as a picture's halves and their
// deflate take whatever threads are idle; a picture takes seconds_per_byte
// of one thread for each byte of its file. When listed, the listing's
// weight is known, and each picture is taken from it as it starts. Returns,
// at every moment a picture ends, the tally and the time.
struct batch_moment {
    progress_tally tally;
    double seconds;
};

std::vector<batch_moment> simulate_batch(const std::vector<double> &weights, unsigned threads,
                                         double seconds_per_byte, bool listed)
{
    struct running {
        std::size_t picture;
        double started;
        double work_left; // seconds of one thread
    };
    progress_tally tally;
    tally.counts.total = weights.size();
    if (listed)
        for (const double weight : weights)
            tally.work.listed_weight += weight;
    std::vector<running> under_way;
    std::size_t next = 0;
    double now = 0;
    std::vector<batch_moment> moments;
    for (;;) {
        while (under_way.size() < threads && next < weights.size()) {
            count_taken(tally, weights[next]);
            count_started(tally, weights[next], now);
            under_way.push_back({next, now, weights[next] * seconds_per_byte});
            ++next;
        }
        if (under_way.empty())
            break;
        const double share = static_cast<double>(threads) / static_cast<double>(under_way.size());
        const auto first = std::min_element(
            under_way.begin(), under_way.end(),
            [](const running &a, const running &b) { return a.work_left < b.work_left; });
        const running ended = *first;
        under_way.erase(first);
        for (running &other : under_way)
            other.work_left -= ended.work_left;
        now += ended.work_left / share;
        count_halves(tally, 4);
        count_finished(tally, picture_end::halved, weights[ended.picture], ended.started, now);
        moments.push_back({tally, now});
    }
    return moments;
}

struct batch_case {
    std::string title;
    std::vector<double> weights;
    unsigned threads;
    bool listed; // the listing's weight known
};

std::vector<double> repeated(std::initializer_list<double> pattern, std::size_t count)
{
    std::vector<double> weights;
    while (weights.size() < count)
        for (const double weight : pattern)
            if (weights.size() < count)
                weights.push_back(weight);
    return weights;
}

// Whatever order the pictures end in, and however their sizes differ, the
// time left shown never grows as they finish, and after a fifth of the run
// stays within 30 % of the truth.
TEST(Progress, EstimatesTheTimeLeftByTheWorkDoneAndNeverLetsItGrow)
{
    std::vector<double> large_last = repeated({1.5e6, 2.5e6}, 40);
    for (const double weight : repeated({12e6, 9e6}, 17))
        large_last.push_back(weight);
    const std::vector<batch_case> cases = {
        {"92 pictures of one camera on 15 threads",
         repeated({3.8e6, 4.2e6, 4.0e6, 3.7e6, 4.1e6, 4.3e6, 3.9e6}, 92), 15, true},
        {"sizes mixed from several cameras", repeated({2.1e6, 9.7e6, 5.3e6, 1.2e6, 7.7e6}, 92), 15,
         true},
        {"the same, weighed by the pictures seen",
         repeated({2.1e6, 9.7e6, 5.3e6, 1.2e6, 7.7e6}, 92), 15, false},
        {"large pictures last", large_last, 4, true},
        {"small and large pictures in turn on 4 threads", repeated({1.5e6, 12e6, 3e6}, 57), 4,
         false},
        {"one thread", repeated({3.0e6, 5.0e6, 4.0e6}, 57), 1, true},
        {"more threads than pictures", repeated({6.0e6, 2.0e6}, 9), 15, true},
    };
    for (const batch_case &c : cases) {
        SCOPED_TRACE(c.title);
        const std::vector<batch_moment> moments =
            simulate_batch(c.weights, c.threads, 1e-6, c.listed);
        const double run_end = moments.back().seconds;
        double shown = -1;
        for (const batch_moment &moment : moments) {
            // Once all are done, nothing is left to show.
            if (moment.tally.counts.done == c.weights.size()) {
                EXPECT_LT(time_left_to_show(moment.tally, moment.seconds, shown), 0);
                break;
            }
            const double before = shown;
            shown = time_left_to_show(moment.tally, moment.seconds, shown);
            if (before >= 0) {
                ASSERT_GE(shown, 0) << "at " << moment.seconds << " s";
                EXPECT_LE(shown, before) << "at " << moment.seconds << " s";
            }
            // Once steady, within 30 % after a fifth of the run, and half a
            // second at its very end.
            const double truth = run_end - moment.seconds;
            if (moment.seconds >= run_end / 5 && estimate_is_steady(moment.tally, moment.seconds)) {
                ASSERT_GE(shown, 0) << "at " << moment.seconds << " s";
                EXPECT_NEAR(shown, truth, 0.3 * truth + 0.5) << "at " << moment.seconds << " s";
            }
        }
    }
}

struct drawing_case {
    bool error_is_terminal;
    output_kind output;
    bool drawn;
};

// A line drawn at the foot of the terminal is broken by anything that
// reaches the terminal behind the tool's back: standard output through a
// pipe, or another terminal's.
TEST(Progress, DrawsTheStatusLineOnlyWhereNothingCanBreakIt)
{
    const std::vector<drawing_case> cases = {
        {true, output_kind::same_terminal, true},   {true, output_kind::regular_file, true},
        {true, output_kind::null_device, true},     {true, output_kind::pipe, false},
        {true, output_kind::other_terminal, false}, {true, output_kind::other, false},
        {false, output_kind::same_terminal, false}, {false, output_kind::regular_file, false},
        {false, output_kind::null_device, false},   {false, output_kind::pipe, false},
    };
    for (const drawing_case &c : cases)
        EXPECT_EQ(status_line_drawn(c.error_is_terminal, c.output), c.drawn)
            << c.error_is_terminal << " " << static_cast<int>(c.output);
}

// Off a terminal the run writes exactly what it did before there was a
// status line: nothing of it, not even the summary.
TEST(Progress, WritesNothingWhenNotShown)
{
    testing::internal::CaptureStderr();
    {
        progress_line progress(3, false, false);
        const double started = note_started(progress, 10);
        note_halves(progress, 4);
        note_finished(progress, picture_end::halved, 10, started);
        note_ended(progress, picture_end::failed, 2);
        finish_progress(progress);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// With no status line, standard error a terminal still ends with the
// summary.
TEST(Progress, SumsUpWithoutAStatusLine)
{
    testing::internal::CaptureStderr();
    {
        progress_line progress(2, false, true);
        const double started = note_started(progress, 10);
        note_halves(progress, 4);
        note_finished(progress, picture_end::halved, 10, started);
        note_ended(progress, picture_end::failed, 1);
        finish_progress(progress);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("halve: 1 picture halved into 4 files, 1 failed, in ", 0), 0u) << err;
}

} // namespace
