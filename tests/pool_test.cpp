// The tool halves pictures on a pool of threads, several at once and the
// four halves of each at once. Whatever the pool does, a run must write the
// same files, byte for byte, the same lines in the same order and end with
// the same status as a run on one processor, which halves one picture after
// the other.

#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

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
        if (c.options.address_space_limit != 0 && under_address_sanitizer())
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

#ifndef _WIN32
// A picture alone gains from a second processor: its halves are saved at
// once, and its two PNG halves, which take most of its time, on a processor
// each. The best of a few runs each, taken in turn, so that a busy machine
// costs neither more than the other.
TEST_F(Pool, OnePictureOnTwoProcessorsTakesLessTimeThanOnOne)
{
    save_picture(noise_pattern(1600, 1200), source("large.jpg"));
    const auto seconds = [this](unsigned processors) {
        run_options options;
        options.processors = processors;
        const auto started = std::chrono::steady_clock::now();
        const run_result result = run(options);
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(result.status, 0) << result.err;
        return taken.count();
    };
    double one = 1e9, two = 1e9;
    for (int round = 0; round < 4; ++round) {
        one = std::min(one, seconds(1));
        two = std::min(two, seconds(2));
    }
    EXPECT_LT(two, 0.85 * one) << one << " s on one processor, " << two << " s on two";
}
#endif

} // namespace
