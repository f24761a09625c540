#include "batch/work_pool.h"

#include "meeting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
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

// Every job reaches a thread at once: as many jobs as the pool has threads,
// and the caller, meet, which none can leave until all have come.
TEST(WorkPool, EveryJobRunsAtOnceOnTheIdleThreads)
{
    for (const unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        work_pool pool(threads);
        meeting all(threads + 1);
        std::atomic<unsigned> met{0};
        std::vector<job> jobs(threads + 1, [&] { met += all.attend() ? 1 : 0; });
        run_together(pool, jobs);
        EXPECT_EQ(met.load(), threads + 1);
    }
}

// As the tool runs a picture: a started job runs its halves together; one
// half is done at once, so its thread waits for the other, which hands its
// pieces to the pool. Every thread but the waiting one must take a piece,
// whether the other half's thread has begun to wait or not.
TEST(WorkPool, ThePiecesOfAHalfRunOnEveryThreadNotWaiting)
{
    const unsigned threads = 6;
    // Made before the pool, whose thread may still be telling the last.
    meeting pieces(threads - 1);
    signal_flag first_done, picture_done;
    std::atomic<unsigned> met{0};
    work_pool pool(threads);
    const run_tasks run = tasks_on_pool(pool);
    start_job(pool, ready([&] {
                  run_together(pool, {[&] { first_done.raise(); },
                                      [&] {
                                          EXPECT_TRUE(first_done.wait());
                                          // Time for the first's thread to
                                          // wait; no verdict hangs on it.
                                          std::this_thread::sleep_for(50ms);
                                          std::vector<job> each(
                                              threads - 1, [&] { met += pieces.attend() ? 1 : 0; });
                                          run(each);
                                      }});
                  picture_done.raise();
              }));
    EXPECT_TRUE(picture_done.wait());
    EXPECT_EQ(met.load(), threads - 1);
}

// A caller waits for its group's last job, on another thread, while another
// group's long job is queued. The caller must return once its own are done
// and leave that job to the pool: the job waits for the caller to return.
TEST(WorkPool, AWaitingCallerRunsOnlyItsOwnJobs)
{
    // Made before the pool, whose end waits for the other group.
    signal_flag own_second_runs, other_queued, own_first_done, caller_returned;
    std::atomic<int> waited_in_vain{0};
    std::atomic<bool> long_job_ran_here{false};
    const std::thread::id caller = std::this_thread::get_id();
    {
        work_pool pool(2);
        const auto other_group = [&] {
            run_together(pool, {[&] {
                                    other_queued.raise();
                                    waited_in_vain += caller_returned.wait() ? 0 : 1;
                                },
                                [&] {
                                    long_job_ran_here = std::this_thread::get_id() == caller;
                                    waited_in_vain += caller_returned.wait() ? 0 : 1;
                                }});
        };
        run_together(pool, {[&] {
                                // Both of the pool's threads are busy before
                                // the other group comes, so its second job
                                // stays queued.
                                EXPECT_TRUE(own_second_runs.wait());
                                start_job(pool, ready(other_group));
                                EXPECT_TRUE(other_queued.wait());
                                own_first_done.raise();
                            },
                            [&] {
                                own_second_runs.raise();
                                EXPECT_TRUE(own_first_done.wait());
                                // Time for a caller that takes others' jobs
                                // to take the long one; no verdict hangs on it.
                                std::this_thread::sleep_for(50ms);
                            }});
        caller_returned.raise();
    }
    EXPECT_FALSE(long_job_ran_here.load());
    EXPECT_EQ(waited_in_vain.load(), 0);
}

// A job that starts a group goes on at once, and its thread takes the
// group's jobs as any other would: as many jobs as the pool has threads, the
// starter's included, meet. The group's end comes once, after all, with the
// first exception.
TEST(WorkPool, AStartedGroupNeverHoldsItsStartersThread)
{
    for (const unsigned threads : {0u, 1u, 4u}) {
        SCOPED_TRACE(threads);
        const std::size_t count = std::max(threads, 1u) + 1;
        // Made before the pool, whose thread tells the end.
        meeting all(count - 1);
        signal_flag ended;
        std::atomic<int> ran{0}, ends{0}, ran_at_end{0};
        std::string first_failure;
        std::vector<job> jobs;
        for (std::size_t i = 0; i < count; ++i)
            jobs.push_back([&, i] {
                if (i + 1 < count) {
                    EXPECT_TRUE(all.attend());
                }
                ++ran;
                if (i != 0)
                    throw std::runtime_error(i == 1 ? "second" : "later");
            });
        task_group group;
        {
            work_pool pool(threads);
            start_job(pool, ready([&] {
                          start_group(pool, group, jobs, [&](std::exception_ptr failure) {
                              ran_at_end = ran.load();
                              ++ends;
                              try {
                                  std::rethrow_exception(failure);
                              } catch (const std::runtime_error &thrown) {
                                  first_failure = thrown.what();
                              }
                              ended.raise();
                          });
                      }));
            EXPECT_TRUE(ended.wait());
        }
        EXPECT_EQ(ends.load(), 1);
        EXPECT_EQ(ran_at_end.load(), static_cast<int>(count));
        EXPECT_TRUE(first_failure == "second" || first_failure == "later") << first_failure;
    }
}

// A free thread helps the work under way before it starts new work: a
// waiting caller's job first, then a started job (a picture's decoding),
// then a started group's (a picture's halves), whatever order they came in.
TEST(WorkPool, AFreeThreadTakesACallersJobThenAStartedJobThenAStartedGroupsJob)
{
    // Made before the pool, whose thread ends the group.
    signal_flag busy, release, helping_queued, helped, group_ended;
    std::mutex lock;
    std::vector<std::string> order;
    const auto note = [&](const char *what) {
        const std::lock_guard<std::mutex> guard(lock);
        order.push_back(what);
    };
    task_group group;
    const std::vector<job> group_jobs{[&] { note("started group"); }};
    {
        work_pool pool(1);
        start_job(pool, ready([&] {
                      busy.raise();
                      EXPECT_TRUE(release.wait());
                  }));
        ASSERT_TRUE(busy.wait());
        start_group(pool, group, group_jobs, [&](std::exception_ptr) { group_ended.raise(); });
        start_job(pool, ready([&] { note("started job"); }));
        // Its caller runs the first job, which waits for the pool's thread to
        // run the second.
        std::thread caller([&] {
            run_together(pool, {[&] {
                                    helping_queued.raise();
                                    EXPECT_TRUE(helped.wait());
                                },
                                [&] {
                                    note("caller's job");
                                    helped.raise();
                                }});
        });
        EXPECT_TRUE(helping_queued.wait());
        release.raise();
        EXPECT_TRUE(group_ended.wait());
        caller.join();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"caller's job", "started job", "started group"}));
}

TEST(WorkPool, TheTaskRunnerRunsEveryTaskAndTheCallerRunsThemWhenNoThreadIsFree)
{
    for (const unsigned threads : {0u, 2u}) {
        SCOPED_TRACE(threads);
        work_pool pool(threads);
        const run_tasks run = tasks_on_pool(pool);
        std::atomic<int> ran{0};
        std::vector<job> segments(5, [&ran] { ++ran; });
        // Called from a job on the pool, as a half's encoder calls it.
        run_together(pool, {[&] { run(segments); }, [&] { run(segments); }});
        std::vector<job> none;
        run(none);
        EXPECT_EQ(ran.load(), 10);
    }
    // With no thread free, every task runs on the caller, in order. The
    // flags outlive the pool, whose thread waits on one to the last.
    signal_flag busy, release;
    work_pool pool(1);
    const run_tasks run = tasks_on_pool(pool);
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
