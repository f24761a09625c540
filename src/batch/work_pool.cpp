#include "batch/work_pool.h"

#include "sys/system.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>

// A job goes through three states: waiting to be claimed, claimed by the
// thread that runs it, and done. Whoever claims it first runs it.
struct job_state {
    job work;
    std::atomic<bool> claimed{false};
    bool done = false;          // under done_lock
    std::exception_ptr failure; // what the job threw, for run_together to throw again
    std::mutex done_lock;
    std::condition_variable finished;
};

namespace {

// Under a limit on the address space, each thread's stack (and the C
// library's allocation arena for it, where there is one) come out of what
// the pictures could have; a thread is worth that much only if it leaves
// room for a picture of its own.
constexpr std::uint64_t address_space_per_thread = std::uint64_t{256} << 20;

std::shared_ptr<job_state> new_state(job work)
{
    auto state = std::make_shared<job_state>();
    state->work = std::move(work);
    return state;
}

// Runs the job when no one has claimed it yet; false when someone has.
bool run_if_unclaimed(job_state &state)
{
    if (state.claimed.exchange(true))
        return false;
    try {
        state.work();
    } catch (...) {
        state.failure = std::current_exception();
    }
    state.work = nullptr;
    {
        const std::lock_guard<std::mutex> guard(state.done_lock);
        state.done = true;
    }
    state.finished.notify_all();
    return true;
}

void wait_until_done(job_state &state)
{
    std::unique_lock<std::mutex> guard(state.done_lock);
    state.finished.wait(guard, [&state] { return state.done; });
}

void take_jobs(work_pool &pool)
{
    for (;;) {
        std::shared_ptr<job_state> next;
        {
            std::unique_lock<std::mutex> guard(pool.lock);
            pool.changed.wait(guard, [&pool] { return pool.closing || !pool.waiting.empty(); });
            if (pool.waiting.empty())
                return;
            next = std::move(pool.waiting.front());
            pool.waiting.pop_front();
        }
        run_if_unclaimed(*next);
    }
}

void hand_over(work_pool &pool, std::shared_ptr<job_state> state)
{
    {
        const std::lock_guard<std::mutex> guard(pool.lock);
        pool.waiting.push_back(std::move(state));
    }
    pool.changed.notify_one();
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
    }
    changed.notify_all();
    for (std::thread &thread : threads)
        thread.join();
}

void start_job(work_pool &pool, job work)
{
    hand_over(pool, new_state(std::move(work)));
}

void run_together(work_pool &pool, std::vector<job> jobs)
{
    if (jobs.empty())
        return;
    std::vector<std::shared_ptr<job_state>> states;
    states.reserve(jobs.size());
    for (job &work : jobs)
        states.push_back(new_state(std::move(work)));
    for (std::size_t i = 1; i < states.size(); ++i)
        hand_over(pool, states[i]);
    for (const std::shared_ptr<job_state> &state : states)
        if (!run_if_unclaimed(*state))
            wait_until_done(*state);
    for (const std::shared_ptr<job_state> &state : states)
        if (state->failure)
            std::rethrow_exception(state->failure);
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
