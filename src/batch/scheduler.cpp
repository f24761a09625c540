#include "batch/scheduler.h"

#include "sys/system.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>
#include <vector>

// One entry of the run: its report, and what admission weighs.
struct run_slot {
    report_slot report;
    std::uint64_t memory_need = 0;
    bool own_deflate = false; // its PNG pair by our deflate, counted in memory_need
    bool done = false;        // under the run's lock
};

namespace {

constexpr char skipped[] = "skipped";
// Each picture under way keeps its halves' temporary files open, and a
// folder's while it is synced.
constexpr std::uint64_t files_per_picture = 8;
// The source file being read, and a little room for the library.
constexpr std::uint64_t files_kept_back = 4;

// What one picture's job holds. Its end marks the slot done, however the
// job ends, and whether or not it ever ran, so the run always goes on.
struct picture_work {
    batch_run &run;
    std::shared_ptr<run_slot> slot;
    std::shared_ptr<const source_picture> source;
    std::string name;

    picture_work(batch_run &owner, std::shared_ptr<run_slot> picture,
                 std::shared_ptr<const source_picture> read, std::string lowered)
        : run(owner), slot(std::move(picture)), source(std::move(read)), name(std::move(lowered))
    {
    }
    ~picture_work()
    {
        {
            const std::lock_guard<std::mutex> guard(run.lock);
            slot->done = true;
        }
        run.finished.notify_all();
    }
    picture_work(const picture_work &) = delete;
    picture_work &operator=(const picture_work &) = delete;
};

// Halves the picture into its slot, its four halves at once on the pool.
// Memory that runs out leaves the slot unfinished, which its report says.
void halve_into(picture_work &work)
{
    report_slot &slot = work.slot->report;
    const source_picture &source = *work.source;
    try {
        picture_halving halving;
        // Our deflate lends the pool's idle threads to the PNG halves.
        const png_compression compression{lend_idle_threads(*work.run.pool),
                                          static_cast<unsigned>(work.run.pool->threads.size() + 1)};
        const std::vector<job> tasks = start_halving(
            source.bytes, source.header, slot.path, work.name, slot.outputs,
            work.run.memory_limit, halving, slot.outcome,
            work.slot->own_deflate ? &compression : nullptr);
        if (!tasks.empty()) {
            run_together(*work.run.pool, tasks);
            finish_halving(halving, slot.outcome);
        }
        slot.finished = true;
    } catch (const std::bad_alloc &) {
    } catch (const std::exception &failure) {
        try {
            hold_report(slot.outcome.opening, slot.path, skipped, failure.what());
            slot.finished = true;
        } catch (const std::bad_alloc &) {
        }
    }
}

// Reports every finished slot at the head of the run, in order. Called with
// guard holding the run's lock, which it lets go while it writes, so that
// the pool's threads never wait on a slow reader of the output. Only this
// thread takes slots off the run.
bool report_finished(batch_run &run, std::unique_lock<std::mutex> &guard)
{
    bool all_done = true;
    while (!run.slots.empty() && run.slots.front()->done) {
        const std::shared_ptr<run_slot> slot = std::move(run.slots.front());
        run.slots.pop_front();
        guard.unlock();
        const bool went_well = report_slot_lines(slot->report, run.written);
        count_reported(slot->report, went_well, run.written);
        all_done = went_well && all_done;
        guard.lock();
    }
    return all_done;
}

bool shares_an_output(const output_names &a, const output_names &b)
{
    return a.jpeg_top == b.jpeg_top || a.png_top == b.png_top;
}

// Whether picture may start now. Called with the run's lock held.
bool may_start(const batch_run &run, const run_slot &picture)
{
    std::uint64_t in_use = 0;
    std::size_t under_way = 0;
    for (const std::shared_ptr<run_slot> &slot : run.slots) {
        if (slot->done || !slot->report.is_picture)
            continue;
        if (shares_an_output(slot->report.outputs, picture.report.outputs))
            return false;
        in_use += slot->memory_need;
        ++under_way;
    }
    if (under_way == 0)
        return true;
    return under_way < run.most_at_once && in_use <= run.memory_limit &&
           picture.memory_need <= run.memory_limit - in_use;
}

// Waits until picture may start, reporting the slots that finish meanwhile;
// returns whether they went well.
bool wait_for_room(batch_run &run, const run_slot &picture, std::unique_lock<std::mutex> &guard)
{
    bool all_done = report_finished(run, guard);
    while (!may_start(run, picture)) {
        run.finished.wait(guard);
        all_done = report_finished(run, guard) && all_done;
    }
    return all_done;
}

} // namespace

std::uint64_t pictures_at_once(const work_pool &pool)
{
    const std::uint64_t left = descriptors_left();
    const std::uint64_t for_files =
        left > files_kept_back ? (left - files_kept_back) / files_per_picture : 0;
    return std::max<std::uint64_t>(1, std::min<std::uint64_t>(pool.threads.size(), for_files));
}

void add_unhalved_entry(batch_run &run, held_lines lines, std::size_t pictures, bool passed_over)
{
    auto slot = std::make_shared<run_slot>();
    slot->report.lines = std::move(lines);
    slot->report.pictures = pictures;
    slot->report.passed_over = passed_over;
    slot->done = true;
    const std::lock_guard<std::mutex> guard(run.lock);
    run.slots.push_back(std::move(slot));
}

bool start_picture(batch_run &run, const picture_pass &pass)
{
    // All the picture takes is made before it joins the run.
    auto slot = std::make_shared<run_slot>();
    prepare_picture_slot(slot->report, pass.path, pass.entry, pass.outputs, run.written);
    slot->memory_need = pass.source->header.memory_need;
    // Our deflate is used where it writes the libraries' bytes and the
    // picture with it still fits the memory at hand; admission then counts
    // what it holds, so it takes nothing that another picture counts on.
    // Either way the bytes are the same.
    const std::uint64_t deflate_memory = png_deflate_memory(slot->memory_need);
    if (run.own_deflate_exact && slot->memory_need != 0 && deflate_memory <= run.memory_limit &&
        slot->memory_need <= run.memory_limit - deflate_memory) {
        slot->own_deflate = true;
        slot->memory_need += deflate_memory;
    }
    auto work = std::make_shared<picture_work>(run, slot, pass.source, pass.name);
    auto ready = std::make_unique<started_job>(started_job{[work] { halve_into(*work); }});
    // The job alone holds the work now: when it goes, the slot is done.
    work.reset();
    bool all_done = true;
    {
        std::unique_lock<std::mutex> guard(run.lock);
        all_done = wait_for_room(run, *slot, guard);
        run.slots.push_back(slot);
    }
    start_job(*run.pool, std::move(ready));
    return all_done;
}

bool report_the_rest(batch_run &run)
{
    std::unique_lock<std::mutex> guard(run.lock);
    bool all_done = report_finished(run, guard);
    while (!run.slots.empty()) {
        run.finished.wait(guard);
        all_done = report_finished(run, guard) && all_done;
    }
    return all_done;
}
