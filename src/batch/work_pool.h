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
// such exception is thrown again to its caller once all are done; one of
// start_group's too, its first given to the group's end; one that start_job
// starts must say whatever went wrong in its own results.
using job = std::function<void()>;

// A job started on its own, with its place in the pool's queue.
struct started_job {
    job work;
    started_job *next = nullptr;
};

// What a started group does once its last job is done, given the first
// exception of its jobs, or none.
using group_end = std::function<void(std::exception_ptr)>;

// The jobs of one call of run_together or start_group, taken in their order
// by whichever thread comes first, run_together's caller included. It stands
// in the pool's queue while some are still to be taken. Its fields are under
// the pool's lock.
struct task_group {
    const std::vector<job> *jobs = nullptr;
    std::size_t taken = 0;            // jobs[0, taken) have been taken
    std::size_t unfinished = 0;       // taken or not, not yet done
    std::exception_ptr failure;       // of the first that threw
    std::condition_variable finished; // told when unfinished falls to 0
    group_end then;                   // of a started group: its end
    task_group *before = nullptr, *after = nullptr;
};

// Groups in the order they came, linked through their entries.
struct group_queue {
    task_group *first = nullptr, *last = nullptr;
};

// One of the pool's threads while it waits for work, told on its own.
struct idle_thread {
    std::condition_variable told;
    bool woken = false;
    idle_thread *next = nullptr;
};

// A fixed set of threads that take the jobs of run_together's groups first,
// those of start_job next and those of start_group last, each queue the
// oldest first: work under way is helped to its end before new work starts
// (so that what is under way at the end has all the threads), and a picture
// is decoded, when there is room for it, before the halves of those already
// decoded, which then have enough to keep the threads busy. The queues are
// lists through their entries, which their callers have made, so queuing
// never allocates and never fails, and taking the next or dropping a group
// is one step whatever their length. The owner of the threads: destroying
// the pool waits for every job started and ends the threads.
struct work_pool {
    explicit work_pool(unsigned threads);
    ~work_pool();
    work_pool(const work_pool &) = delete;
    work_pool &operator=(const work_pool &) = delete;

    std::mutex lock;
    group_queue helping; // run_together's
    group_queue started; // start_group's
    started_job *first_job = nullptr, *last_job = nullptr;
    // The pool's threads that wait for work, the last to wait first: it is
    // the first told, so a light load keeps to a few threads, their caches
    // and their allocation arenas.
    idle_thread *idle = nullptr;
    bool closing = false;
    std::vector<std::thread> threads;
};

// Hands the job to the pool and returns at once; a pool without threads runs
// it on the calling thread before it returns. Nothing is left to fail: the
// job was made by the caller. The pool destroys it once it has run.
void start_job(work_pool &pool, std::unique_ptr<started_job> job) noexcept;

// Runs every job of jobs, on the pool's idle threads, each told at once, and
// on the calling thread, and returns once all are done, even when one
// throws: the first exception is thrown again only then. The calling thread
// takes only these jobs, so it returns as soon as they are done; a job may
// run jobs of its own this way, as none ever waits for a thread that waits
// in turn for it.
void run_together(work_pool &pool, const std::vector<job> &jobs);

// Hands jobs to the pool's idle threads, each told at once, and returns at
// once; the thread that finishes the last then calls then, the group's end,
// which must not throw. Until then is called, group and jobs stay in place,
// made by the caller, so nothing is left to fail; then may destroy them. A
// job that starts its sub-jobs this way never waits for them: its thread
// goes on to other work, theirs first. A pool without threads runs them, and
// then, before it returns.
void start_group(work_pool &pool, task_group &group, const std::vector<job> &jobs,
                 group_end then) noexcept;

// The run_tasks that runs its tasks with run_together, for the encoders'
// pieces. Any job on the pool may call it.
run_tasks tasks_on_pool(work_pool &pool);

// How many threads the pool should have: one for each processor the process
// may run on, as far as its control group's processor quota allows, and
// under a limit on the address space no more than one for each 64 MiB of
// it left (perhaps none: the run then halves one picture at a time itself).
unsigned pool_threads();

#endif
