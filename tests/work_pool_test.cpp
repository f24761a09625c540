#include "batch/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Long enough for a thread that does not help to show it: what waits on it
// gives up and fails the test instead of hanging it.
constexpr auto patience = 10s;

// A flag that one job raises and another waits for, at most patience long.
struct signal_flag {
    std::mutex lock;
    std::condition_variable raised_changed;
    bool raised = false;

    void raise()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            raised = true;
        }
        raised_changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> guard(lock);
        return raised_changed.wait_for(guard, patience, [this] { return raised; });
    }
};

std::unique_ptr<started_job> ready(job work)
{
    return std::make_unique<started_job>(started_job{std::move(work)});
}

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
            start_job(pool, ready([&ran] { ++ran; }));
    }
    EXPECT_EQ(ran.load(), 20);
}

// The first of a job's own jobs throws while the second still runs, on a
// thread of the pool or, without threads, later on the job's own: the
// exception leaves the job only once the second is done with the job's frame.
TEST(WorkPool, AJobWaitsForItsJobsBeforeTheExceptionOfOneLeavesIt)
{
    for (const unsigned threads : {0u, 1u, 3u}) {
        SCOPED_TRACE(threads);
        work_pool pool(threads);
        std::atomic<bool> done_before_the_throw{false};
        const auto picture = [&] {
            bool second_done = false; // in this frame, which must outlive the second
            try {
                run_together(pool, {[] { throw std::runtime_error("first"); },
                                    [&second_done] {
                                        std::this_thread::sleep_for(50ms);
                                        second_done = true;
                                    }});
            } catch (const std::runtime_error &) {
                done_before_the_throw = second_done;
                throw;
            }
        };
        EXPECT_THROW(run_together(pool, {picture, [] {}}), std::runtime_error);
        EXPECT_TRUE(done_before_the_throw.load());
    }
}

// One thread of the pool runs a job whose first half waits for its second;
// the calling thread, done with its own job and waiting for that one, must
// take the second half meanwhile, or nothing ever would.
TEST(WorkPool, AThreadThatWaitsRunsTheTasksOfOthers)
{
    work_pool pool(1);
    signal_flag started, second_half_ran;
    bool first_half_saw_it = false;
    const auto on_the_pool = [&] {
        started.raise();
        run_together(pool, {[&] { first_half_saw_it = second_half_ran.wait(); },
                            [&] { second_half_ran.raise(); }});
    };
    // Holds the calling thread until the pool's thread has the other job.
    const auto here = [&] { EXPECT_TRUE(started.wait()); };
    run_together(pool, {here, on_the_pool});
    EXPECT_TRUE(first_half_saw_it);
}

TEST(WorkPool, LentThreadsRunEveryTaskAndTheCallerRunsThemWhenNoneIsIdle)
{
    for (const unsigned threads : {0u, 2u}) {
        SCOPED_TRACE(threads);
        work_pool pool(threads);
        const run_tasks run = lend_idle_threads(pool);
        std::atomic<int> ran{0};
        std::vector<job> segments(5, [&ran] { ++ran; });
        // Called from a job on the pool, as a half's encoder calls it.
        run_together(pool, {[&] { run(segments); }, [&] { run(segments); }});
        EXPECT_EQ(ran.load(), 10);
    }
    // With no thread idle, every task runs on the caller, in order. The
    // flags outlive the pool, whose thread waits on one to the last.
    signal_flag busy, release;
    work_pool pool(1);
    const run_tasks run = lend_idle_threads(pool);
    start_job(pool, ready([&] {
                  busy.raise();
                  release.wait();
              }));
    ASSERT_TRUE(busy.wait());
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::thread::id> ran_on;
    std::vector<job> in_order;
    for (int i = 0; i < 3; ++i)
        in_order.push_back([&ran_on] { ran_on.push_back(std::this_thread::get_id()); });
    run(in_order);
    release.raise();
    EXPECT_EQ(ran_on, std::vector<std::thread::id>(3, caller));
}

} // namespace
