#ifndef HALVE_WORK_POOL_H
#define HALVE_WORK_POOL_H

#include "deflate/deflate_parse.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A job for the pool. One that run_together runs may throw, and the first
// such exception is thrown again to its caller once all are done; one that
// start_job starts must say whatever went wrong in its own results.
using job = std::function<void()>;


// A job started on its own, with its place in the pool's queue.
struct started_job {
    job work;
    started_job *next = nullptr;
};

// The jobs that one call of run_together waits for.
struct task_group {
    std::size_t unfinished = 0; // under the pool's lock
    std::exception_ptr failure; // of the first that threw
};

// One of a group's jobs, with its place in the pool's queue.
struct queued_task {
    const job *work = nullptr;
    task_group *group = nullptr;
    queued_task *next = nullptr;
};

// One of the pool's threads while it waits for work, told on its own.
struct idle_thread {
    std::condition_variable told;
    bool woken = false;
    idle_thread *next = nullptr;
};

// A fixed set of threads that take the tasks of run_together first and the
// jobs of start_job next, each in the order they came. The queues are lists
// through their entries, which their callers have made, so queuing never
// allocates and never fails. The owner of the threads: destroying the pool
// waits for every job started and ends the threads.
struct work_pool {
    explicit work_pool(unsigned threads);
    ~work_pool();
    work_pool(const work_pool &) = delete;
    work_pool &operator=(const work_pool &) = delete;

    std::mutex lock;
    queued_task *tasks = nullptr;
    started_job *jobs = nullptr;
    // The threads in run_together that wait for their group, told of each
    // task queued (one of them) and of each group that finishes (all).
    std::condition_variable tasks_changed;
    unsigned waiting_callers = 0;
    // The pool's threads that wait for work, the last to wait first: it is
    // the first told, so a light load keeps to a few threads, their caches
    // and their allocation arenas.
    idle_thread *idle = nullptr;
    unsigned idle_count = 0;
    bool closing = false;
    std::vector<std::thread> threads;
};

// Hands the job to the pool and returns at once; a pool without threads runs
// it on the calling thread before it returns. Nothing is left to fail: the
// job was made by the caller. The pool destroys it once it has run.
void start_job(work_pool &pool, std::unique_ptr<started_job> job) noexcept;

// Runs every job of jobs, on the pool's threads and on the calling one, and
// returns once all are done, even when one throws: the first exception is
// thrown again only then. While the calling thread waits for the pool's
// threads, it runs other tasks waiting in the pool, so a job may run jobs of
// its own this way without ever waiting for a thread that waits in turn.
void run_together(work_pool &pool, const std::vector<job> &jobs);

// A run_tasks that lends the pool's idle threads to the tasks as
// run_together does, and runs them one after the other on the calling thread
// when no thread is idle. Any job on the pool may call it.
run_tasks lend_idle_threads(work_pool &pool);

// How many threads the pool should have: one for each processor the process
// may run on, as far as its control group's processor quota allows, and
// under a limit on the address space no more than leave each room for a
// picture (perhaps none: the run then halves one picture at a time itself).
unsigned pool_threads();

#endif
