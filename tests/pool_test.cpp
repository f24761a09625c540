// The tool halves pictures on a pool of threads, several at once and the
// four halves of each at once. Whatever the pool does, a run must write the
// same files, byte for byte, the same lines in the same order and end with
// the same status as a run on one processor, which halves one picture after
// the other.

#include "fixtures.h"
#include "meeting.h"

#include "batch/work_pool.h"
#include "picture/halve_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sched.h>
#endif

namespace {

class Pool : public working_folder_test {
  protected:
    // Every output by folder and name, with its bytes.
    std::map<std::string, std::string> outputs() const
    {
        std::map<std::string, std::string> all;
        for (const char *folder : {"output", "output_png"})
            for (const std::string &name : names_in(work / folder))
                all[std::string(folder) + "/" + name] = read_file(work / folder / name);
        return all;
    }
};

struct folder_case {
    std::string title;
    std::function<void(const fs::path &source, const fs::path &scratch)> arrange;
    int status;
    run_options options;
};

fs::path in(const fs::path &source, const std::string &name)
{
    return source / name;
}

// Pictures of many sizes, so that on the pool they finish in another order
// than they are listed in.
void pictures_of_many_sizes(const fs::path &source)
{
    for (int i = 0; i < 12; ++i)
        save_picture(noise_pattern(40 + (i % 3) * 400, 21 + (11 - i) * 30),
                     in(source, "p" + std::to_string(i) + ".jpg"));
}

TEST_F(Pool, WritesWhatOnePictureAtATimeWrites)
{
    run_options limited;
    limited.address_space_limit = 2ul << 30;
    std::vector<folder_case> cases = {
        {"pictures finishing out of order",
         [](const fs::path &source, const fs::path &) { pictures_of_many_sizes(source); },
         0,
         {}},
        {"names written twice, the later winning",
         [](const fs::path &source, const fs::path &) {
             pictures_of_many_sizes(source);
             save_picture(noise_pattern(600, 401), in(source, "a.jpg"));
             save_picture(row_pattern(5, 7), in(source, "a.jpeg"));
             save_picture(noise_pattern(300, 201), in(source, "C.JPG"));
             save_picture(row_pattern(9, 3), in(source, "c.jpg"));
         },
         1,
         {}},
        {"failing pictures among good ones",
         [](const fs::path &source, const fs::path &) {
             pictures_of_many_sizes(source);
             write_file(in(source, "p3_damaged.jpg"), std::string("\xFF\xD8\xFF\xE0 not more", 14));
             write_file(in(source, "empty.jpg"), "");
             save_picture(row_pattern(4, 1), in(source, "flat.jpg"));
         },
         1,
         {}},
#ifndef _WIN32
        {"a picture refused for its memory under a limit",
         [](const fs::path &source, const fs::path &scratch) {
             pictures_of_many_sizes(source);
             write_jpeg_claiming(in(source, "p5_huge.jpg"), 20000, 20000, scratch);
         },
         1, limited},
#endif
    };
    for (const folder_case &c : cases) {
        SCOPED_TRACE(c.title);
        // Neither sanitizer starts under a limit on the address space.
        if (c.options.address_space_limit != 0 &&
            (under_address_sanitizer() || under_thread_sanitizer()))
            continue;
        start_afresh();
        c.arrange(work / "source", scratch.path);

        const run_result pooled = run(c.options);
        const auto pooled_outputs = outputs();
        start_afresh();
        c.arrange(work / "source", scratch.path);
        run_options one = c.options;
        one.processors = 1;
        const run_result alone = run(one);

        EXPECT_EQ(pooled.status, c.status) << pooled.err;
        EXPECT_EQ(pooled.status, alone.status);
        EXPECT_EQ(pooled.out, alone.out);
        EXPECT_EQ(pooled.err, alone.err);
        EXPECT_FALSE(pooled_outputs.empty());
        EXPECT_TRUE(pooled_outputs == outputs());
    }
}

// A picture alone keeps many threads busy: its halves are saved at once,
// and each PNG half hands the pieces of its image data to the pool. Here
// each handing waits until three of its pieces run at once (or all, when
// fewer), which they cannot unless the pool's threads take them as the
// tool's picture job runs them.
TEST_F(Pool, APicturesDeflatePiecesRunOnSeveralThreadsAtOnce)
{
    save_picture(noise_pattern(1600, 1201), source("large.jpg"));
    const std::string path = (work / "source" / "large.jpg").string();
    const std::string bytes = read_file(path);
    const picture_header header = read_picture_header(bytes);
    const fs::path out = work / "output", out_png = work / "output_png";
    const output_names outputs{
        (out / "large_top.jpg").string(), (out / "large_bottom.jpg").string(),
        (out_png / "large_top.png").string(), (out_png / "large_bottom.png").string()};
    std::mutex lock;
    std::size_t handings = 0, met = 0, most_pieces = 0;
    picture_halving halving;
    halving_outcome outcome;
    bool halved = false;
    {
        // Made before the pool, whose last thread may still be telling.
        std::promise<void> done;
        task_group group;
        work_pool pool(6);
        const run_tasks on_pool = tasks_on_pool(pool);
        const run_tasks meeting_first = [&](std::vector<std::function<void()>> &pieces) {
            meeting together(std::min<std::size_t>(3, pieces.size()));
            std::vector<std::function<void()>> meeting_pieces;
            for (std::function<void()> &piece : pieces)
                meeting_pieces.push_back([&together, &piece] {
                    together.attend();
                    piece();
                });
            on_pool(meeting_pieces);
            const std::lock_guard<std::mutex> guard(lock);
            ++handings;
            met += together.met() ? 1 : 0;
            most_pieces = std::max(most_pieces, pieces.size());
        };
        const png_compression compression{meeting_first,
                                          static_cast<unsigned>(pool.threads.size() + 1)};
        const std::vector<job> halves = start_halving(bytes, header, path, "large.jpg", outputs,
                                                      UINT64_MAX, halving, outcome, &compression);
        ASSERT_EQ(halves.size(), 4u);
        // As the tool runs a picture: started from a job on the pool, and
        // ended by the last half.
        start_job(pool, std::make_unique<started_job>(started_job{[&] {
                      start_group(pool, group, halves, [&](std::exception_ptr failure) {
                          halved = !failure;
                          finish_halving(halving, outcome);
                          done.set_value();
                      });
                  }}));
        done.get_future().wait();
    }
    EXPECT_TRUE(halved);
    EXPECT_TRUE(outcome.jpeg_saved);
    EXPECT_TRUE(outcome.png_saved);
    EXPECT_GE(most_pieces, 3u);
    EXPECT_GT(handings, 0u);
    EXPECT_EQ(met, handings);
}

#ifndef _WIN32
// Where each PNG half of one picture was being written, as lines of a
// strace -f trace: from the line where the call that opened its file
// returned to the line where the call that named it began, by thread.
struct write_span {
    std::size_t opened = 0, named = 0;
    bool is_open = false, is_named = false;
};

std::map<std::string, write_span> png_writes(const std::vector<std::string> &lines)
{
    std::map<std::string, write_span> spans; // by thread
    std::map<std::string, bool> opening;     // a thread's open still under way
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::string &line = lines[at];
        const std::string thread = line.substr(0, line.find(' '));
        const bool failed = line.find(" = -1 ") != std::string::npos;
        if (line.find("openat(") != std::string::npos &&
            line.find("\"output_png\"") != std::string::npos &&
            line.find("O_TMPFILE") != std::string::npos) {
            if (line.find("<unfinished ...>") != std::string::npos) {
                opening[thread] = true;
            } else if (!failed) {
                spans[thread].opened = at;
                spans[thread].is_open = true;
            }
        } else if (opening[thread] && line.find("<... openat resumed>") != std::string::npos) {
            opening[thread] = false;
            if (!failed) {
                spans[thread].opened = at;
                spans[thread].is_open = true;
            }
        } else if (line.find("linkat(") != std::string::npos &&
                   line.find("\"output_png/large_0") != std::string::npos &&
                   spans[thread].is_open && !spans[thread].is_named) {
            spans[thread].named = at;
            spans[thread].is_named = true;
        }
    }
    return spans;
}

// A picture alone gains from a second processor: its halves are saved at
// once, so its two PNG halves, which take most of its time, are written on
// a processor each, a small picture's and a large one's alike (a PNG half
// of over 8 MiB of image data). Shown by order, not by time, so a busy
// machine cannot fail it: on two processors, each PNG half's file is open
// before the other is named, so both are being written at once.
TEST_F(Pool, OnePictureOnTwoProcessorsWritesItsPngHalvesAtOnce)
{
    if (std::system("command -v strace > /dev/null") != 0) {
        ASSERT_FALSE(tools_are_required()) << "strace is not installed";
        GTEST_SKIP() << "strace is not installed";
    }
    for (const picture_size size : {picture_size{1600, 1200}, picture_size{2048, 2049}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        // Each run names its halves anew, as the trace is read for.
        for (const char *folder : {"output", "output_png"}) {
            fs::remove_all(work / folder);
            fs::create_directory(work / folder);
        }
        save_picture(noise_pattern(size.width, size.height), source("large.jpg"));
        const fs::path trace = scratch.path / "trace.txt";
        cpu_set_t kept;
        ASSERT_EQ(sched_getaffinity(0, sizeof kept, &kept), 0);
        ASSERT_TRUE(run_on_processors(2));
        // The leak checker of a sanitized build cannot run under strace.
        const std::string command = "cd '" + work.string() +
                                    "' && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e "
                                    "trace=openat,linkat -o '" +
                                    trace.string() + "' " + halve_program() + " > /dev/null";
        const int status = std::system(command.c_str());
        ASSERT_EQ(sched_setaffinity(0, sizeof kept, &kept), 0);
        ASSERT_EQ(status, 0);

        std::map<std::string, write_span> spans = png_writes(lines_of(read_file(trace)));
        std::vector<write_span> writes;
        for (const auto &[thread, span] : spans)
            if (span.is_open && span.is_named)
                writes.push_back(span);
        ASSERT_EQ(writes.size(), 2u) << read_file(trace);
        EXPECT_LT(writes[0].opened, writes[1].named);
        EXPECT_LT(writes[1].opened, writes[0].named);
    }
}
#endif

} // namespace
