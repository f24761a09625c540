#include "batch/work_pool.h"

#include "sys/system.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace {

// Under a limit on the address space, each thread's stack comes out of what
// the pictures could have (the C library keeps one allocation arena for
// all). The threads share every picture's halves and pieces, so a thread
// needs no picture of its own: at most one for each 64 MiB keeps their
// stacks to an eighth of the space.
constexpr std::uint64_t address_space_per_thread = std::uint64_t{64} << 20;

// A group with an end of its own is a started one. Called under the pool's
// lock, as are the other helpers here.
group_queue &queue_of(work_pool &pool, const task_group &group)
{
    return group.then ? pool.started : pool.helping;
}

// A queue of groups is doubly linked, so that a group whose caller takes
// its last job leaves it at once, wherever it stands.
void queue_group(work_pool &pool, task_group &group)
{
    group_queue &queue = queue_of(pool, group);
    group.before = queue.last;
    group.after = nullptr;
    (queue.last ? queue.last->after : queue.first) = &group;
    queue.last = &group;
}

void drop_group(work_pool &pool, task_group &group)
{
    group_queue &queue = queue_of(pool, group);
    (group.before ? group.before->after : queue.first) = group.after;
    (group.after ? group.after->before : queue.last) = group.before;
    group.before = group.after = nullptr;
}

// The index of the group's next job, taken; the group leaves the queue with
// its last.
std::size_t take_task(work_pool &pool, task_group &group)
{
    assert(group.taken < group.jobs->size());
    const std::size_t index = group.taken++;
    if (group.taken == group.jobs->size())
        drop_group(pool, group);
    return index;
}

started_job *take_job(work_pool &pool)
{
    started_job *next = pool.first_job;
    if (next) {
        pool.first_job = next->next;
        if (!pool.first_job)
            pool.last_job = nullptr;
    }
    return next;
}

// Runs a taken job, not under the lock, and counts it done in its group.
// run_together's caller may return as soon as the last is: the group is
// told while the lock is held, so the caller, which needs the lock to see
// it, cannot be gone before, and neither is touched after. A started
// group's end is taken out of it first, as it may destroy the group.
void run_task(work_pool &pool, task_group &group, std::size_t index)
{
    std::exception_ptr failure;
    try {
        (*group.jobs)[index]();
    } catch (...) {
        failure = std::current_exception();
    }
    group_end then;
    {
        const std::lock_guard<std::mutex> guard(pool.lock);
        if (failure && !group.failure)
            group.failure = failure;
        if (--group.unfinished != 0)
            return;
        if (!group.then) {
            group.finished.notify_one();
            return;
        }
        then = std::move(group.then);
        failure = group.failure;
    }
    then(failure);
}

void run_job(std::unique_ptr<started_job> job)
{
    try {
        job->work();
    } catch (...) {
    }
}

// Wakes the pool's thread that waited last, if one waits; whether one did.
// The woken thread needs the lock to go on, so it is still waiting when told.
bool wake_idle_thread(work_pool &pool)
{
    idle_thread *waiting = pool.idle;
    if (!waiting)
        return false;
    pool.idle = waiting->next;
    waiting->woken = true;
    waiting->told.notify_one();
    return true;
}

void wait_for_work(work_pool &pool, std::unique_lock<std::mutex> &guard)
{
    idle_thread self;
    self.next = pool.idle;
    pool.idle = &self;
    self.told.wait(guard, [&self] { return self.woken; });
}

void take_jobs(work_pool &pool)
{
    std::unique_lock<std::mutex> guard(pool.lock);
    for (;;) {
        task_group *group = pool.helping.first;
        started_job *next = group ? nullptr : take_job(pool);
        if (!group && !next)
            group = pool.started.first;
        if (group) {
            const std::size_t index = take_task(pool, *group);
            guard.unlock();
            run_task(pool, *group, index);
            guard.lock();
        } else if (next) {
            guard.unlock();
            run_job(std::unique_ptr<started_job>(next));
            guard.lock();
        } else if (pool.closing) {
            return;
        } else {
            wait_for_work(pool, guard);
        }
    }
}

// Queues the group, its jobs all to be taken, and wakes an idle thread for
// each job but the first skip, which the calling thread takes itself.
void queue_jobs(work_pool &pool, task_group &group, const std::vector<job> &jobs, std::size_t skip)
{
    group.jobs = &jobs;
    group.taken = 0;
    group.unfinished = jobs.size();
    queue_group(pool, group);
    for (std::size_t told = skip; told < jobs.size() && wake_idle_thread(pool); ++told) {
    }
}

} // namespace

work_pool::work_pool(unsigned count)
{
    // Fewer threads than asked for, or none, when the system has no more to
    // give (as under a tight limit of address space, which their stacks
    // take); the callers then do the work themselves.
    try {
        threads.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            threads.emplace_back(take_jobs, std::ref(*this));
    } catch (const std::exception &) {
    }
}

work_pool::~work_pool()
{
    {
        const std::lock_guard<std::mutex> guard(lock);
        closing = true;
        while (wake_idle_thread(*this)) {
        }
    }
    for (std::thread &thread : threads)
        thread.join();
}

void start_job(work_pool &pool, std::unique_ptr<started_job> job) noexcept
{
    if (pool.threads.empty()) {
        run_job(std::move(job));
        return;
    }
    const std::lock_guard<std::mutex> guard(pool.lock);
    started_job &queued = *job.release();
    queued.next = nullptr;
    (pool.last_job ? pool.last_job->next : pool.first_job) = &queued;
    pool.last_job = &queued;
    wake_idle_thread(pool);
}

void run_together(work_pool &pool, const std::vector<job> &jobs)
{
    if (jobs.empty())
        return;
    task_group group;
    std::unique_lock<std::mutex> guard(pool.lock);
    queue_jobs(pool, group, jobs, 1);
    while (group.taken < jobs.size()) {
        const std::size_t index = take_task(pool, group);
        guard.unlock();
        run_task(pool, group, index);
        guard.lock();
    }
    // Every job is taken and the group out of the queue; the others still
    // running hold the group until the last is done.
    group.finished.wait(guard, [&group] { return group.unfinished == 0; });
    if (group.failure)
        std::rethrow_exception(group.failure);
}

void start_group(work_pool &pool, task_group &group, const std::vector<job> &jobs,
                 group_end then) noexcept
{
    if (pool.threads.empty() || jobs.empty()) {
        std::exception_ptr failure;
        for (const job &work : jobs) {
            try {
                work();
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        then(failure);
        return;
    }
    assert(then);
    const std::lock_guard<std::mutex> guard(pool.lock);
    group.then = std::move(then);
    queue_jobs(pool, group, jobs, 0);
}

run_tasks tasks_on_pool(work_pool &pool)
{
    return [&pool](std::vector<job> &tasks) { run_together(pool, tasks); };
}

unsigned pool_threads()
{
    const unsigned processors = processors_allowed();
    std::uint64_t threads = processors == 0 ? 1 : processors;
    const std::uint64_t left = address_space_left();
    if (left != UINT64_MAX) {
        keep_one_allocation_arena();
        threads = std::min(threads, left / address_space_per_thread);
    }
    return static_cast<unsigned>(threads);
}
