#ifndef HALVE_WORK_POOL_H
#define HALVE_WORK_POOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A job for the pool. One that run_together runs may throw, and the first
// such exception is thrown again to its caller once all are done; one that
// start_job starts must say whatever went wrong in its own results.
using job = std::function<void()>;

struct job_state;

// A fixed set of threads that take jobs in the order they were started.
// The owner of the threads: destroying the pool waits for every job
// started and ends the threads.
struct work_pool {
    explicit work_pool(unsigned threads);
    ~work_pool();
    work_pool(const work_pool &) = delete;
    work_pool &operator=(const work_pool &) = delete;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::shared_ptr<job_state>> waiting;
    bool closing = false;
    std::vector<std::thread> threads;
};

// Hands work to the pool and returns at once.
void start_job(work_pool &pool, job work);

// Runs every job of jobs, on the pool's threads and on the calling one, and
// returns once all are done. The caller runs the first itself, and any the
// pool has not taken yet when it gets to them, so a job may run jobs of its
// own this way without ever waiting for a thread that waits in turn. Throws
// what the first of them that threw threw.
void run_together(work_pool &pool, std::vector<job> jobs);

// How many threads the pool should have: one for each processor the process
// may run on, as far as its control group's processor quota allows, and
// under a limit on the address space no more than leave each room for a
// picture (perhaps none: the run then halves one picture at a time itself).
unsigned pool_threads();

#endif
