#include "batch/work_pool.h"

#include "sys/system.h"

#include <algorithm>
#include <cstdint>

namespace {

// Under a limit on the address space, each thread's stack (and the C
// library's allocation arena for it, where there is one) come out of what
// the pictures could have; a thread is worth that much only if it leaves
// room for a picture of its own.
constexpr std::uint64_t address_space_per_thread = std::uint64_t{256} << 20;

template <typename entry> void append(entry *&queue, entry &added)
{
    entry **end = &queue;
    while (*end)
        end = &(*end)->next;
    *end = &added;
}

// The first task of group waiting in the pool, or else the first of any,
// taken off the queue; null when none waits. Called under the pool's lock.
queued_task *take_task(work_pool &pool, const task_group *group)
{
    queued_task **link = &pool.tasks;
    for (queued_task **at = &pool.tasks; group && *at; at = &(*at)->next)
        if ((*at)->group == group) {
            link = at;
            break;
        }
    queued_task *task = *link;
    if (task)
        *link = task->next;
    return task;
}

started_job *take_job(work_pool &pool)
{
    started_job *next = pool.jobs;
    if (next)
        pool.jobs = next->next;
    return next;
}

// Runs a task and counts it finished in its group, whose owner may return
// as soon as the last is: neither is touched after that.
void run_task(work_pool &pool, const queued_task &task)
{
    std::exception_ptr failure;
    try {
        (*task.work)();
    } catch (...) {
        failure = std::current_exception();
    }
    task_group &group = *task.group;
    bool last = false;
    {
        const std::lock_guard<std::mutex> guard(pool.lock);
        if (failure && !group.failure)
            group.failure = failure;
        last = --group.unfinished == 0;
    }
    if (last)
        pool.tasks_changed.notify_all();
}

void run_job(std::unique_ptr<started_job> job)
{
    try {
        job->work();
    } catch (...) {
    }
}

// Wakes the pool's thread that waited last, if one waits; whether one did.
// Called under the pool's lock, which the woken thread needs to go on, so it
// is still waiting when told.
bool wake_idle_thread(work_pool &pool)
{
    idle_thread *waiting = pool.idle;
    if (!waiting)
        return false;
    pool.idle = waiting->next;
    --pool.idle_count;
    waiting->woken = true;
    waiting->told.notify_one();
    return true;
}

// Queues a task and tells one thread that could take it: one waiting in
// run_together, which has nothing else to do, or else one of the pool's.
// Called under the pool's lock.
void queue_task(work_pool &pool, queued_task &task)
{
    append(pool.tasks, task);
    if (pool.waiting_callers != 0)
        pool.tasks_changed.notify_one();
    else
        wake_idle_thread(pool);
}

void wait_for_work(work_pool &pool, std::unique_lock<std::mutex> &guard)
{
    idle_thread self;
    self.next = pool.idle;
    pool.idle = &self;
    ++pool.idle_count;
    self.told.wait(guard, [&self] { return self.woken; });
}

void take_jobs(work_pool &pool)
{
    std::unique_lock<std::mutex> guard(pool.lock);
    for (;;) {
        if (queued_task *task = take_task(pool, nullptr)) {
            guard.unlock();
            run_task(pool, *task);
            guard.lock();
        } else if (started_job *next = take_job(pool)) {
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

void run_inline(const std::vector<job> &jobs)
{
    std::exception_ptr failure;
    for (const job &work : jobs) {
        try {
            work();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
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
    {
        const std::lock_guard<std::mutex> guard(pool.lock);
        append(pool.jobs, *job.release());
        wake_idle_thread(pool);
    }
}

void run_together(work_pool &pool, const std::vector<job> &jobs)
{
    if (jobs.empty())
        return;
    // Made before any is queued: once one is, nothing fails until all are done.
    const std::unique_ptr<queued_task[]> queued(new queued_task[jobs.size()]);
    task_group group;
    group.unfinished = jobs.size();
    for (std::size_t i = 0; i < jobs.size(); ++i)
        queued[i] = {&jobs[i], &group, nullptr};
    {
        const std::lock_guard<std::mutex> guard(pool.lock);
        for (std::size_t i = 1; i < jobs.size(); ++i)
            queue_task(pool, queued[i]);
    }
    run_task(pool, queued[0]);
    std::unique_lock<std::mutex> guard(pool.lock);
    while (group.unfinished != 0) {
        if (queued_task *task = take_task(pool, &group)) {
            guard.unlock();
            run_task(pool, *task);
            guard.lock();
        } else {
            ++pool.waiting_callers;
            pool.tasks_changed.wait(guard);
            --pool.waiting_callers;
        }
    }
    if (group.failure)
        std::rethrow_exception(group.failure);
}

run_tasks lend_idle_threads(work_pool &pool)
{
    return [&pool](std::vector<job> &tasks) {
        bool any_idle = false;
        {
            const std::lock_guard<std::mutex> guard(pool.lock);
            any_idle = pool.idle_count != 0 || pool.waiting_callers != 0;
        }
        if (any_idle)
            run_together(pool, tasks);
        else
            run_inline(tasks);
    };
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
