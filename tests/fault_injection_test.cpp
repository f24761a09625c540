// Every allocation of a run that the tool can see fail is failed in turn,
// one run each, several runs at once: operator new's, libpng's and the
// image library's checked ones, on one count. Each run ends in time, with
// its line and status 1 or 2, leaves only whole outputs (a changed one never)
// and no temporary file, names every output it did not write, and (under
// the sanitizers, which end a run that leaks with a status of their own)
// leaks nothing. Built only with -DHALVE_FAULT_INJECTION=ON.

#include "fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using FaultInjection = working_folder_test;

// Beyond any run's count, so that a sweep that never stops fails instead.
constexpr int most_allocations = 20000;
constexpr int runs_at_once = 8;
// A run that hangs is ended after this, and fails: three times the longest
// a sanitized run was seen to take on a loaded machine (43 s), so that load
// alone never fails one.
constexpr unsigned seconds_per_run = 180;
constexpr char out_of_memory_line[] = "halve: out of memory";

// Every file in output/ and output_png/, by folder and name, with its bytes.
std::map<std::string, std::string> outputs_in(const fs::path &work)
{
    std::map<std::string, std::string> all;
    for (const char *folder : {"output", "output_png"})
        for (const std::string &name : names_in(work / folder))
            all[std::string(folder) + "/" + name] = read_file(work / folder / name);
    return all;
}

// A fresh working folder at work, a copy of arranged.
void set_up_run(const fs::path &work, const fs::path &arranged)
{
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy(arranged, work, fs::copy_options::recursive);
}

// What a run is checked for: its result, the folder it ran in, and whether
// the chosen allocation was reached at all.
using run_check = std::function<void(const run_result &, const fs::path &work, bool failed)>;

// Runs the tool in copies of the working folder arranged, failing allocation
// 1, 2, ... until a round of runs at once reaches none, and checks each run.
// Returns how many runs failed an allocation.
int sweep(const fs::path &arranged, const fs::path &scratch, const run_check &check)
{
    run_options options;
    options.time_limit_seconds = seconds_per_run;
    int failed_runs = 0;
    for (int first = 1; first <= most_allocations; first += runs_at_once) {
        std::vector<int> pids;
        for (int i = 0; i < runs_at_once; ++i) {
            const fs::path run = scratch / ("run" + std::to_string(i));
            set_up_run(run / "work", arranged);
            fs::create_directories(run / "capture");
            set_environment("HALVE_FAIL_ALLOCATION", std::to_string(first + i));
            set_environment("HALVE_FAULT_MARK", (run / "failed").string());
            pids.push_back(start_halve(run / "work", run / "capture", options));
        }
        unset_environment("HALVE_FAIL_ALLOCATION");
        unset_environment("HALVE_FAULT_MARK");
        bool any_failed = false;
        for (int i = 0; i < runs_at_once; ++i) {
            const fs::path run = scratch / ("run" + std::to_string(i));
            const run_result result = finish_halve(pids[i], run / "capture");
            const bool failed = fs::exists(run / "failed");
            fs::remove(run / "failed");
            SCOPED_TRACE("allocation " + std::to_string(first + i));
            check(result, run / "work", failed);
            failed_runs += failed;
            any_failed = any_failed || failed;
        }
        if (!any_failed || testing::Test::HasFailure())
            return failed_runs;
    }
    ADD_FAILURE() << "the runs never stopped reaching the chosen allocation";
    return failed_runs;
}

// A run that ended before the batch: its one line, and the outputs as they
// were.
void expect_ended_before_the_batch(const run_result &result, const fs::path &work,
                                   const std::map<std::string, std::string> &before = {})
{
    EXPECT_EQ(our_diagnostics_of(result.err), names{out_of_memory_line}) << result.err;
    EXPECT_TRUE(outputs_in(work) == before);
}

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

// A run over source/a.jpg: its picture halved whole, which an allocation
// the run can do without (such as reading the picture's header ahead, to see
// what memory it will take) leaves it; or refused with its lines and only
// whole halves left; or ended before the batch.
void expect_one_picture_refused(const run_result &result, const fs::path &run, bool failed)
{
    const names lines = our_diagnostics_of(result.err);
    if (!failed || result.status == 0) {
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(lines.empty()) << result.err;
        EXPECT_EQ(names_in(run / "output"), (names{"a_01.jpg", "a_02.jpg"}));
        EXPECT_EQ(names_in(run / "output_png"), (names{"a_01.png", "a_02.png"}));
        return;
    }
    if (result.status == 2)
        return expect_ended_before_the_batch(result, run);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_FALSE(lines.empty()) << result.err;
    for (const std::string &line : lines)
        EXPECT_TRUE(is_refusal(line)) << line;
    for (const char *folder : {"output", "output_png"})
        for (const std::string &name : names_in(run / folder)) {
            EXPECT_EQ(name.rfind(".hv", 0), std::string::npos) << name;
            EXPECT_EQ(load_picture(run / folder / name).size(), 3u) << name;
        }
}

TEST_F(FaultInjection, EveryFailedAllocationIsRefusedCleanly)
{
    const std::vector<source_case> cases = {{"a JPEG source", "a.jpg"}, {"a PNG source", "a.png"}};
    for (const source_case &c : cases) {
        SCOPED_TRACE(c.title);
        start_afresh();
        // Saved under its kind's name, then named as the tool takes it.
        save_picture(row_pattern(5, 7, true), scratch.path / c.file_name);
        fs::rename(scratch.path / c.file_name, source("a.jpg"));
        const int failed = sweep(work, scratch.path / "runs", expect_one_picture_refused);
        // The path has allocations to fail at all.
        EXPECT_GT(failed, 5);
    }
}

// What a folder's outputs may hold, learnt from runs without a failure: the
// bytes that each source writes to each, and what the whole folder's run
// leaves in each.
struct folder_outputs {
    std::map<std::string, std::set<std::string>> may_hold;
    std::map<std::string, std::set<std::string>> written_by; // its sources, as lines name them
    std::map<std::string, std::string> left;                 // by the whole run
    run_result whole;
};

// Whether a line names an output that was not written: a line about the
// output itself, or about a source that writes it.
bool is_named(const std::string &output, const folder_outputs &known, const names &lines)
{
    std::vector<std::string> subjects{output};
    for (const std::string &source : known.written_by.at(output))
        subjects.push_back(source);
    for (const std::string &line : lines)
        for (const std::string &subject : subjects)
            if (line.rfind("halve: " + subject + ": ", 0) == 0)
                return true;
    return false;
}

// A folder such as a user keeps: a few pictures (a PNG among them), a name
// with both extensions, so halved twice, a collision (two sources naming the
// same outputs), a damaged picture, and an output of an earlier run that a
// picture replaces.
TEST_F(FaultInjection, EveryFailedAllocationAlongAFolderEndsWithItsLineAndStatus)
{
    save_picture(row_pattern(5, 7), source("a.jpg"));
    save_picture(row_pattern(4, 6, true), scratch.path / "p.png");
    fs::rename(scratch.path / "p.png", source("p.jpg"));
    save_picture(row_pattern(6, 5), source("both.jpg.jpeg"));
    save_picture(row_pattern(3, 4), source("d.jpg"));
    save_picture(row_pattern(7, 3), source("D.JPG"));
    save_picture(noise_pattern(32, 24), scratch.path / "noise.jpg");
    write_file(source("bad.jpg"), read_file(scratch.path / "noise.jpg").substr(0, 300));

    // What each source writes, alone.
    folder_outputs known;
    for (const std::string &name : names_in(work / "source")) {
        const fs::path alone = scratch.path / "alone";
        set_up_run(alone, work);
        for (const std::string &other : names_in(work / "source"))
            if (other != name)
                fs::remove(alone / "source" / other);
        run_halve(alone, scratch.path);
        for (const auto &[output, bytes] : outputs_in(alone)) {
            known.may_hold[output].insert(bytes);
            known.written_by[output].insert("source/" + name);
        }
    }
    ASSERT_EQ(known.may_hold.size(), 20u);
    const std::string earlier = "an output of an earlier run";
    write_file(work / "output/a_01.jpg", earlier);
    known.may_hold["output/a_01.jpg"].insert(earlier);
    const std::map<std::string, std::string> before = outputs_in(work);
    const fs::path arranged = scratch.path / "arranged";
    fs::copy(work, arranged, fs::copy_options::recursive);
    known.whole = run();
    known.left = outputs_in(work);
    ASSERT_EQ(known.whole.status, 1) << known.whole.err;
    ASSERT_EQ(known.left.size(), 20u);

    const auto check = [&](const run_result &result, const fs::path &run, bool failed_one) {
        const std::map<std::string, std::string> left = outputs_in(run);
        if (!failed_one) {
            EXPECT_EQ(result.status, known.whole.status);
            EXPECT_EQ(result.err, known.whole.err);
            EXPECT_TRUE(left == known.left);
            return;
        }
        if (result.status == 2)
            return expect_ended_before_the_batch(result, run, before);
        EXPECT_EQ(result.status, 1) << result.err;
        for (const auto &[output, bytes] : left) {
            const auto may_hold = known.may_hold.find(output);
            ASSERT_NE(may_hold, known.may_hold.end()) << output << " is no output";
            EXPECT_EQ(may_hold->second.count(bytes), 1u) << output << " was changed";
        }
        const names lines = our_diagnostics_of(result.err);
        for (const auto &[output, bytes] : known.left) {
            const auto found = left.find(output);
            const bool written = found != left.end() && found->second == bytes;
            EXPECT_TRUE(written || is_named(output, known, lines))
                << output << " was not written, and no line says so:\n"
                << result.err;
        }
    };
    const int failed = sweep(arranged, scratch.path / "runs", check);
    EXPECT_GT(failed, 100);
}

} // namespace
