#include "batch/scheduler.h"

#include "deflate/png_idat.h"
#include "sys/system.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <utility>
#include <vector>

// One entry of the run: its report, and what admission weighs.
struct run_slot {
    report_slot report;
    std::uint64_t memory_need = 0;
    bool own_deflate = false; // its PNG pair by our deflate, counted in memory_need
    double weight = 0;        // its file's bytes, as the status line weighs it
    // How far its lines are held for good, and whether it is done, under the
    // run's lock: once done, the job touches the slot no more.
    bool opened = false, jpeg_told = false, png_told = false;
    bool done = false;
};

namespace {

constexpr char skipped[] = "skipped";
// Each picture under way keeps its halves' temporary files open, and a
// folder's while it is synced.
constexpr std::uint64_t files_per_picture = 8;
// The source file being read, and a little room for the library.
constexpr std::uint64_t files_kept_back = 4;

struct picture_work;
void count_ended(const picture_work &work) noexcept;

// What one picture holds from its job's start to its halves' end. Its end
// marks the slot done, however the picture ends, and whether or not its job
// ever ran, so the run always goes on.
struct picture_work {
    batch_run &run;
    std::shared_ptr<run_slot> slot;
    std::shared_ptr<const source_picture> source;
    std::string name;
    png_compression compression;
    std::optional<picture_halving> halving;
    pair_finished told; // each pair as it is saved
    std::vector<job> halves;
    task_group group;
    double started = -1; // on the status line's clock, once the job runs

    picture_work(batch_run &owner, std::shared_ptr<run_slot> picture,
                 std::shared_ptr<const source_picture> read, std::string lowered)
        : run(owner), slot(std::move(picture)), source(std::move(read)), name(std::move(lowered))
    {
    }
    ~picture_work()
    {
        // The decoded picture goes first: once the slot is done, admission
        // counts its memory free.
        halves.clear();
        halving.reset();
        count_ended(*this);
        {
            const std::lock_guard<std::mutex> guard(run.lock);
            slot->done = true;
        }
        run.finished.notify_all();
    }
    picture_work(const picture_work &) = delete;
    picture_work &operator=(const picture_work &) = delete;
};

// A picture's two PNG halves are written at once, and our deflate parses as
// many pieces of them at once as there are threads to run them (the pool's
// and the one whose job it is): half of them each.
unsigned deflate_segments(const work_pool &pool)
{
    return static_cast<unsigned>((pool.threads.size() + 2) / 2);
}

// Counts the picture on the status line as it ends, halved only when all
// four of its files were written.
void count_ended(const picture_work &work) noexcept
{
    if (work.started < 0)
        return;
    const report_slot &slot = work.slot->report;
    const bool halved = slot.finished && slot.outcome.jpeg_saved && slot.outcome.png_saved;
    note_finished(*work.run.progress, halved ? picture_end::halved : picture_end::failed,
                  work.slot->weight, work.started);
}

// Marks a stage of the slot's lines held for good, for the reporting
// thread to write them while the rest is under way.
void tell_reporter(batch_run &run, bool &stage)
{
    {
        const std::lock_guard<std::mutex> guard(run.lock);
        stage = true;
    }
    run.finished.notify_all();
}

// Counts the pair's halves written, and lets its lines be written.
void tell_pair(picture_work &work, const pair_save &pair)
{
    const std::size_t halves =
        (pair.top.failure.empty() ? 1 : 0) + (pair.bottom.failure.empty() ? 1 : 0);
    note_halves(*work.run.progress, halves);
    run_slot &slot = *work.slot;
    tell_reporter(work.run,
                  pair.top.format == picture_format::jpeg ? slot.jpeg_told : slot.png_told);
}

// Says in the slot what failure, thrown while halving it, leaves: memory
// that ran out leaves the slot unfinished, which its report says; another
// failure skips the picture with its reason.
void note_failure(report_slot &slot, const std::exception_ptr &failure) noexcept
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc &) {
    } catch (const std::exception &thrown) {
        try {
            hold_report(slot.outcome.opening, slot.path, skipped, thrown.what());
            slot.finished = true;
        } catch (const std::bad_alloc &) {
        }
    } catch (...) {
    }
}

// Once the last of the picture's halves is done, on the thread that ran it.
void end_halving(picture_work &work, const std::exception_ptr &failure) noexcept
{
    report_slot &slot = work.slot->report;
    if (failure) {
        note_failure(slot, failure);
        return;
    }
    try {
        finish_halving(*work.halving, slot.outcome);
        slot.finished = true;
    } catch (...) {
        note_failure(slot, std::current_exception());
    }
}

// Decodes the picture and starts its four halves at once on the pool; the
// last to finish ends the halving, so the job's thread never waits for them.
void halve_into(const std::shared_ptr<picture_work> &work)
{
    report_slot &slot = work->slot->report;
    const source_picture &source = *work->source;
    work_pool &pool = *work->run.pool;
    work->started = note_started(*work->run.progress, work->slot->weight);
    try {
        // Our deflate runs the PNG halves' pieces on the pool too.
        work->compression = {tasks_on_pool(pool), deflate_segments(pool)};
        picture_work *const told_of = work.get();
        work->told = [told_of](const pair_save &pair) { tell_pair(*told_of, pair); };
        work->halves =
            start_halving(source.bytes, source.header, slot.path, work->name, slot.outputs,
                          work->run.memory_limit, work->halving.emplace(), slot.outcome,
                          work->slot->own_deflate ? &work->compression : nullptr, work->told);
        // The picture is decoded, or refused: its opening lines are all held.
        tell_reporter(work->run, work->slot->opened);
        if (work->halves.empty()) {
            slot.finished = true;
            return;
        }
        // From here the halves' end holds the work.
        group_end then = [work](std::exception_ptr failure) { end_halving(*work, failure); };
        start_group(pool, work->group, work->halves, std::move(then));
    } catch (...) {
        note_failure(slot, std::current_exception());
    }
}

// How far the slot's lines may be written. Called with the run's lock held.
report_stage ready_stage(const run_slot &slot)
{
    if (slot.done)
        return report_stage::all;
    if (!slot.opened)
        return report_stage::nothing;
    if (!slot.jpeg_told)
        return report_stage::opening;
    return slot.png_told ? report_stage::png_pair : report_stage::jpeg_pair;
}

// Reports every finished slot at the head of the run, in order, and what
// the first unfinished one holds for good so far. Called with guard holding
// the run's lock, which it lets go while it writes, so that the pool's
// threads never wait on a slow reader of the output. Only this thread takes
// slots off the run and writes their lines.
bool report_finished(batch_run &run, std::unique_lock<std::mutex> &guard)
{
    bool all_done = true;
    while (!run.slots.empty()) {
        const std::shared_ptr<run_slot> slot = run.slots.front();
        const report_stage ready = ready_stage(*slot);
        if (ready == report_stage::all)
            run.slots.pop_front();
        else if (ready <= slot->report.written)
            break;
        guard.unlock();
        if (ready == report_stage::all)
            all_done = report_slot_lines(slot->report, run.written) && all_done;
        else
            report_slot_up_to(slot->report, ready, run.written);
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

void count_unreported(batch_run &run, picture_end how, std::size_t pictures)
{
    note_ended(*run.progress, how, pictures);
}

void count_listed_entry(batch_run &run, double weight)
{
    note_taken(*run.progress, weight);
}

void add_unhalved_entry(batch_run &run, held_lines lines, std::size_t pictures, bool passed_over)
{
    auto slot = std::make_shared<run_slot>();
    slot->report.lines = std::move(lines);
    slot->report.pictures = pictures;
    slot->report.passed_over = passed_over;
    slot->done = true;
    {
        const std::lock_guard<std::mutex> guard(run.lock);
        run.slots.push_back(std::move(slot));
    }
    // Counted once in the run: an entry that could not join it is counted
    // where it is said to be skipped.
    note_ended(*run.progress, passed_over ? picture_end::passed_over : picture_end::failed,
               pictures);
}

bool start_picture(batch_run &run, const picture_pass &pass)
{
    // All the picture takes is made before it joins the run.
    auto slot = std::make_shared<run_slot>();
    prepare_picture_slot(slot->report, pass.path, pass.entry, pass.outputs, run.written);
    slot->memory_need = pass.source->header.memory_need;
    slot->weight = static_cast<double>(pass.source->bytes.size());
    // Our deflate, where it writes the libraries' bytes, holds the same
    // bounded memory for a picture of any size (its rows aside, which the
    // picture's need counts): admission counts it, so it takes nothing that
    // another picture counts on.
    const std::uint64_t deflate_memory = png_pair_memory(deflate_segments(*run.pool));
    if (run.own_deflate_exact && slot->memory_need != 0) {
        slot->own_deflate = true;
        slot->memory_need = slot->memory_need > UINT64_MAX - deflate_memory
                                ? UINT64_MAX
                                : slot->memory_need + deflate_memory;
    }
    auto work = std::make_shared<picture_work>(run, slot, pass.source, pass.name);
    auto ready = std::make_unique<started_job>(started_job{[work] { halve_into(work); }});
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
