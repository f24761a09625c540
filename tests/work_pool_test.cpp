#include "batch/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

// Jobs that run jobs of their own, three deep, as a picture runs its two
// pairs and each pair its two halves: on any number of threads, none at all
// included, every one runs exactly once and no thread waits for ever.
TEST(WorkPool, NestedJobsAllRunOnAnyNumberOfThreads)
{
    for (const unsigned threads : {0u, 1u, 2u, 7u}) {
        SCOPED_TRACE(threads);
        work_pool pool(threads);
        std::atomic<int> leaves{0};
        const auto pair = [&] { run_together(pool, {[&] { ++leaves; }, [&] { ++leaves; }}); };
        const auto picture = [&] { run_together(pool, {pair, pair}); };
        std::vector<job> pictures(9, picture);
        run_together(pool, pictures);
        EXPECT_EQ(leaves.load(), 9 * 4);
    }
}

TEST(WorkPool, AJobThatThrowsIsThrownAgainOnceAllAreDone)
{
    work_pool pool(3);
    std::atomic<int> ran{0};
    std::vector<job> jobs;
    for (int i = 0; i < 6; ++i)
        jobs.push_back([&ran, i] {
            ++ran;
            if (i == 2)
                throw std::runtime_error("third");
        });
    try {
        run_together(pool, jobs);
        ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error &thrown) {
        EXPECT_STREQ(thrown.what(), "third");
    }
    EXPECT_EQ(ran.load(), 6);
}

TEST(WorkPool, StartedJobsRunBeforeThePoolIsGone)
{
    std::atomic<int> ran{0};
    {
        work_pool pool(2);
        for (int i = 0; i < 20; ++i)
            start_job(pool, [&ran] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 20);
}

} // namespace
