#include "console/progress.h"

#include "console/report.h"
#include "sys/system.h"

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

std::string counted(std::size_t count, const char *thing)
{
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void stop_drawing(progress_line &progress)
{
    if (!progress.drawer.joinable())
        return;
    {
        const std::lock_guard<std::mutex> guard(progress.lock);
        progress.stop = true;
    }
    progress.stopping.notify_all();
    progress.drawer.join();
    show_status("");
}

void draw_until_stopped(progress_line &progress)
{
    std::unique_lock<std::mutex> guard(progress.lock);
    while (!progress.stop) {
        const std::string text =
            status_text(progress.counts, seconds_since(progress.start), terminal_columns(stderr));
        guard.unlock();
        show_status(text);
        guard.lock();
        progress.stopping.wait_for(guard, redraw_interval, [&progress] { return progress.stop; });
    }
}

} // namespace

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

std::string status_text(const progress_counts &counts, double seconds, unsigned columns)
{
    std::string text = status_start + std::to_string(counts.done) + " of " +
                       counted(counts.total, "picture") + ", " + std::to_string(counts.halves) +
                       (counts.halves == 1 ? " half, " : " halves, ") +
                       std::to_string(counts.failed) + " failed, " + duration_text(seconds);
    if (counts.done > 0 && counts.done < counts.total) {
        const double left = seconds / static_cast<double>(counts.done) *
                            static_cast<double>(counts.total - counts.done);
        text += ", " + duration_text(std::ceil(left)) + " left";
    }
    // Whole parts that fit, short of the last column, which would wrap on
    // some terminals.
    const std::size_t room = (columns != 0 ? columns : usual_columns) - 1;
    if (text.size() > room) {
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

progress_line::progress_line(std::size_t total, bool shown)
    : start(std::chrono::steady_clock::now())
{
    counts.total = total;
    if (!shown)
        return;
    try {
        drawer = std::thread(draw_until_stopped, std::ref(*this));
    } catch (const std::system_error &) {
        // Without a thread for it, the run goes on without its status line.
    }
}

progress_line::~progress_line()
{
    stop_drawing(*this);
}

void note_pictures(progress_line &progress, picture_end how, std::size_t pictures,
                   std::size_t halves)
{
    const std::lock_guard<std::mutex> guard(progress.lock);
    progress_counts &counts = progress.counts;
    counts.done += pictures;
    if (how == picture_end::halved)
        counts.halved += pictures;
    else if (how == picture_end::failed)
        counts.failed += pictures;
    else if (how == picture_end::passed_over)
        counts.passed_over += pictures;
    counts.halves = halves;
}

void finish_progress(progress_line &progress)
{
    if (!progress.drawer.joinable())
        return;
    stop_drawing(progress);
    if (progress.counts.total != 0)
        report_line(summary_text(progress.counts, seconds_since(progress.start)));
}
