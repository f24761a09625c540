/*
 * Keeps the counts of a run's pictures and turns them into the status line, the estimate of the
 * time left and the closing summary. The count_ functions change a bare tally, and the note_
 * functions call them under the line's lock, so that several threads can count at once. A drawer
 * thread, started by the constructor, reads the tally under the same lock until finish_progress or
 * the destructor joins it. Two process-wide atomics mirror the total and the halved count, so that
 * say_interrupted needs neither the lock nor the object.
 */
#include "console/progress.h"

#include "console/report.h"
#include "sys/system.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <system_error>

namespace {

// A few times a second: often enough for the clock, seldom enough not to
// flicker or cost.
constexpr std::chrono::milliseconds redraw_interval{250};
// A terminal that does not say its width is taken to be this wide.
constexpr unsigned usual_columns = 80;
constexpr char status_start[] = "halve: ";
constexpr char interrupted_format[] = "interrupted: %lu of %lu picture%s halved";
// The estimate is shown once this many pictures are finished, or one and
// this many seconds have passed: the first pictures end together, after
// all that started with them.
constexpr std::size_t steady_pictures = 3;
constexpr double steady_seconds = 5;

// The run's counts as an ending signal finds them: the process's own, as a
// signal is, read by the thread that takes it without any lock.
std::atomic<std::size_t> pictures_in_run{0};
std::atomic<std::size_t> pictures_halved{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free,
              "the thread that ends the run reads the counts without a lock");

std::string counted(std::size_t count, const char *thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// May be called again: once joined, or if never started, drawer is not joinable and the call
// returns at once, as when the destructor follows finish_progress.
void stop_drawing(progress_line &progress)
{
    if (!progress.drawer.joinable())
        return;
    {
        // Set under the lock, so that the drawer cannot miss the notice between testing stop and
        // falling asleep. The guard ends before the join, since the drawer needs the lock to leave
        // its wait.
        const std::lock_guard<std::mutex> guard(progress.lock);
        progress.stop = true;
    }
    progress.stopping.notify_all();
    progress.drawer.join();
    // Only after the join, or the drawer could put the line back.
    show_status("");
}

void draw_until_stopped(progress_line &progress)
{
    // Carried from round to round, so that time_left_to_show can hold the next figure down to this
    // one; -1 means none shown yet.
    double shown_left = -1;
    std::unique_lock<std::mutex> guard(progress.lock);
    while (!progress.stop) {
        const double seconds = run_seconds(progress);
        shown_left = time_left_to_show(progress.tally, seconds, shown_left);
        const std::string text =
            status_text(progress.tally.counts, seconds, shown_left, terminal_columns(stderr));
        // Writing to the terminal may block; without the lock held, the threads that count go on
        // meanwhile.
        guard.unlock();
        show_status(text);
        guard.lock();
        // The condition is tested before sleeping too, so a stop set while the line was being
        // written ends the loop without another wait.
        progress.stopping.wait_for(guard, redraw_interval, [&progress] { return progress.stop; });
    }
}

} // namespace

void count_started(progress_tally &tally, double weight, double at)
{
    progress_work &work = tally.work;
    ++work.under_way;
    work.under_way_weight += weight;
    // One sum of start times is enough to give the summed age of all pictures under way at any
    // later moment.
    work.under_way_started += at;
}

// Moves a picture from the sums under way to the finished ones. It needs the weight and start time
// given to count_started, and that call first: under_way is unsigned and would wrap below zero.
void count_finished(progress_tally &tally, picture_end how, double weight, double started,
                    double at)
{
    progress_work &work = tally.work;
    --work.under_way;
    work.under_way_weight -= weight;
    work.under_way_started -= started;
    ++work.finished;
    work.finished_weight += weight;
    work.finished_seconds += at - started;
    count_ended(tally, how, 1);
}

// picture_end::none raises done alone, so that done can still reach the total.
void count_ended(progress_tally &tally, picture_end how, std::size_t pictures)
{
    progress_counts &counts = tally.counts;
    counts.done += pictures;
    if (how == picture_end::halved)
        counts.halved += pictures;
    else if (how == picture_end::failed)
        counts.failed += pictures;
    else if (how == picture_end::passed_over)
        counts.passed_over += pictures;
}

void count_halves(progress_tally &tally, std::size_t halves)
{
    tally.counts.halves += halves;
}

void count_taken(progress_tally &tally, double weight)
{
    tally.work.taken_weight += weight;
}

bool estimate_is_steady(const progress_tally &tally, double seconds)
{
    const std::size_t finished = tally.work.finished;
    return finished >= steady_pictures || (finished >= 1 && seconds >= steady_seconds);
}

double estimated_seconds_left(const progress_tally &tally, double seconds)
{
    const progress_counts &counts = tally.counts;
    const progress_work &work = tally.work;
    if (work.finished == 0 || work.finished_weight <= 0 || seconds <= 0 ||
        counts.done >= counts.total)
        return -1;
    // Seconds a picture takes for each of its bytes, with as many under way
    // as there were.
    const double pace = work.finished_seconds / work.finished_weight;
    const double under_way_age =
        std::max(0.0, static_cast<double>(work.under_way) * seconds - work.under_way_started);
    // Compared before subtracting, since an unsigned difference below zero would wrap to a huge
    // count.
    const std::size_t unstarted = counts.total > counts.done + work.under_way
                                      ? counts.total - counts.done - work.under_way
                                      : 0;
    // Pictures not yet started weigh what the listing says, or else what
    // the started ones did on average.
    const std::size_t started = work.finished + work.under_way;
    const double unstarted_weight = work.listed_weight > 0
                                        ? std::max(0.0, work.listed_weight - work.taken_weight)
                                        : static_cast<double>(unstarted) *
                                              (work.finished_weight + work.under_way_weight) /
                                              static_cast<double>(started);
    // Pictures that have outlasted the pace count as nothing left, not as time to take off the
    // unstarted work.
    const double under_way_left = std::max(0.0, work.under_way_weight * pace - under_way_age);
    const double to_do = unstarted_weight * pace + under_way_left;
    // The threads as busy as the run has kept them: a picture's halves, and
    // their deflate, take whatever threads are idle, so the last pictures
    // are spread over them too.
    const double at_once = (work.finished_seconds + under_way_age) / seconds;
    if (at_once <= 0)
        return -1;
    return to_do / at_once;
}

double time_left_to_show(const progress_tally &tally, double seconds, double shown)
{
    if (!estimate_is_steady(tally, seconds))
        return -1;
    const double left = estimated_seconds_left(tally, seconds);
    if (left < 0)
        return -1;
    // After 30 was shown, an estimate of 40 still gives 30, and one of 25 gives 25.
    return shown >= 0 ? std::min(shown, left) : left;
}

// Tenths below ten seconds, then whole units cut down, not rounded: 338.9 gives "5 min 38 s" and
// 7384 gives "2 h 3 min".
std::string duration_text(double seconds)
{
    char text[48];
    if (seconds < 10) {
        std::snprintf(text, sizeof text, "%.1f s", seconds < 0 ? 0.0 : seconds);
        return text;
    }
    const auto whole = static_cast<unsigned long>(seconds);
    if (whole < 60)
        std::snprintf(text, sizeof text, "%lu s", whole);
    else if (whole < 3600)
        std::snprintf(text, sizeof text, "%lu min %lu s", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lu h %lu min", whole / 3600, whole / 60 % 60);
    return text;
}

std::string status_text(const progress_counts &counts, double seconds, double left,
                        unsigned columns)
{
    std::string text = status_start + std::to_string(counts.done) + " of " +
                       counted(counts.total, "picture") + ", " + std::to_string(counts.halves) +
                       (counts.halves == 1 ? " half, " : " halves, ") +
                       std::to_string(counts.failed) + " failed, " + duration_text(seconds);
    // Rounded up, so that 0.2 s left reads "1.0 s left" and not nearly nothing.
    if (left >= 0 && counts.done < counts.total)
        text += ", " + duration_text(std::ceil(left)) + " left";
    // Whole parts that fit, short of the last column, which would wrap on
    // some terminals.
    const std::size_t room = (columns != 0 ? columns : usual_columns) - 1;
    if (text.size() > room) {
        // A separator may start at room itself, as the text before it then fills the room exactly.
        const std::size_t last_fitting = text.rfind(", ", room);
        text.resize(last_fitting != std::string::npos ? last_fitting : room);
    }
    return text;
}

std::string summary_text(const progress_counts &counts, double seconds)
{
    std::string text =
        counted(counts.halved, "picture") + " halved into " + counted(counts.halves, "file");
    if (counts.failed != 0)
        text += ", " + std::to_string(counts.failed) + " failed";
    if (counts.passed_over != 0)
        text += ", " + std::to_string(counts.passed_over) + " passed over";
    return text + ", in " + duration_text(seconds);
}

bool status_line_drawn(bool error_is_terminal, output_kind output)
{
    return error_is_terminal &&
           (output == output_kind::same_terminal || output == output_kind::regular_file ||
            output == output_kind::null_device);
}

// The tally is filled before the thread starts, since the drawer reads it at once. The
// process-wide counts are set afresh here, so they describe the line constructed last.
progress_line::progress_line(std::size_t total, bool drawn, bool summed, double weight)
    : start(std::chrono::steady_clock::now()), summed(summed)
{
    tally.counts.total = total;
    tally.work.listed_weight = weight;
    pictures_in_run = total;
    pictures_halved = 0;
    if (!drawn)
        return;
    try {
        drawer = std::thread(draw_until_stopped, std::ref(*this));
    } catch (const std::system_error &) {
        // Without a thread for it, the run goes on without its status line.
    }
}

// Destroying a std::thread still joinable ends the process, so the drawer is joined even when
// finish_progress was not reached.
progress_line::~progress_line()
{
    stop_drawing(*this);
}

double run_seconds(const progress_line &progress)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.start).count();
}

double note_started(progress_line &progress, double weight)
{
    // Read before waiting for the lock, so no start in the tally is later than the time the drawer
    // reads while holding it.
    const double at = run_seconds(progress);
    const std::lock_guard<std::mutex> guard(progress.lock);
    count_started(progress.tally, weight, at);
    return at;
}

void note_finished(progress_line &progress, picture_end how, double weight, double started)
{
    const double at = run_seconds(progress);
    const std::lock_guard<std::mutex> guard(progress.lock);
    count_finished(progress.tally, how, weight, started, at);
    // Stored while the lock is held, so that a slower thread cannot overwrite the mirror with an
    // older count.
    pictures_halved = progress.tally.counts.halved;
}

void note_ended(progress_line &progress, picture_end how, std::size_t pictures)
{
    const std::lock_guard<std::mutex> guard(progress.lock);
    count_ended(progress.tally, how, pictures);
    pictures_halved = progress.tally.counts.halved;
}

void note_halves(progress_line &progress, std::size_t halves)
{
    const std::lock_guard<std::mutex> guard(progress.lock);
    count_halves(progress.tally, halves);
}

void note_taken(progress_line &progress, double weight)
{
    const std::lock_guard<std::mutex> guard(progress.lock);
    count_taken(progress.tally, weight);
}

void finish_progress(progress_line &progress)
{
    stop_drawing(progress);
    // The tally is read here without the lock, so the threads that count must be done by now.
    if (progress.summed && progress.tally.counts.total != 0)
        report_line(summary_text(progress.tally.counts, run_seconds(progress)));
}

void say_interrupted()
{
    const std::size_t halved = pictures_halved;
    const std::size_t total = pictures_in_run;
    // On the stack, with room to spare: two counts of 20 digits make 73 characters and the
    // terminator.
    char text[96];
    std::snprintf(text, sizeof text, interrupted_format, static_cast<unsigned long>(halved),
                  static_cast<unsigned long>(total), total == 1 ? "" : "s");
    report_last_line(text);
}
