// halve: cuts every JPEG picture in source/ into a top and a bottom half and
// saves each half as JPEG into output/ and as PNG into output_png/.

#include "batch/lower_ascii.h"
#include "batch/source_file.h"
#include "batch/work_pool.h"
#include "codec/codecs.h"
#include "console/report.h"
#include "picture/halve_picture.h"
#include "picture/image_library.h"
#include "picture/memory_check.h"
#include "picture/picture_file.h"
#include "sys/platform.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char source_folder[] = "source";
constexpr char source_prefix[] = "source/";
constexpr char jpeg_prefix[] = "output/";
constexpr char png_prefix[] = "output_png/";
constexpr char top_suffix[] = "_01";
constexpr char bottom_suffix[] = "_02";
constexpr char help_option[] = "--help";
constexpr char version_option[] = "--version";
constexpr char version_line[] = "halve " HALVE_VERSION "\n";
constexpr char usage[] =
    "Usage: halve\n"
    "Cuts every JPEG picture in source/ into a top and a bottom half, and saves\n"
    "each half as JPEG into output/ and as PNG into output_png/. Run it in the\n"
    "folder that holds these three folders; it takes no arguments.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The manual: man halve\n";
constexpr char unexpected_argument[] =
    "halve takes no arguments; run it in the folder that holds source/ (see halve --help)";

// A wrong argument ends with status 2, as for the shell's own tools.
enum exit_status { exit_success = 0, exit_failure = 1, exit_fatal = 2, exit_usage = 2 };

// The entry's name as text, or "" for a name that has none: on Windows, a
// name that is not valid UTF-16.
std::string to_text(const fs::path &entry)
{
    try {
        return text_of(entry.filename());
    } catch (const fs::filesystem_error &) {
        return "";
    }
}

bool contains(const std::string &name, const char *text)
{
    return name.find(text) != std::string::npos;
}

bool is_selected(const std::string &name)
{
    for (const char *extension : jpeg_extensions)
        if (contains(name, extension))
            return true;
    return false;
}

// The outputs of the pass for extension over the entry named name.
output_names outputs_for(const std::string &name, const std::string &extension)
{
    const std::string base = name.substr(0, name.size() - extension.size());
    return {jpeg_prefix + base + top_suffix + extension,
            jpeg_prefix + base + bottom_suffix + extension,
            png_prefix + base + top_suffix + png_extension,
            png_prefix + base + bottom_suffix + png_extension};
}

// One picture (one pass over an entry), or an entry that failed before it
// was one, in the order the run reports them.
struct report_slot {
    held_lines lines; // of an entry that could not be read
    bool is_picture = false;
    std::string path;
    output_names outputs;
    std::uint64_t memory_need = 0;
    halving_outcome outcome;
    bool done = false; // under run.lock
};

// What the run shares with the pool's threads: each slot's done, under
// lock, with finished told whenever one is.
struct run_state {
    std::mutex lock;
    std::condition_variable finished;
    std::deque<std::shared_ptr<report_slot>> slots; // not yet reported, in order
};

// Which entry of source each pair of outputs this run wrote came from: a
// second write under one name costs the first picture's half. A pair is
// known by its top half's name, since the bottom half's follows from it,
// and an entry by its place in sources, which keeps a long batch small.
struct written_outputs {
    std::vector<std::string> sources;
    std::map<std::string, std::size_t> pairs;
};

// Notes a pair saved from the entry last added to written.sources; a pair
// written before in this run is reported, and the later picture keeps it.
// Returns false for such a pair.
bool note_pair(const std::string &top, const std::string &bottom, written_outputs &written)
{
    const std::size_t entry = written.sources.size() - 1;
    const auto [earlier, first_time] = written.pairs.emplace(top, entry);
    if (first_time)
        return true;
    for (const std::string *output : {&top, &bottom})
        report(*output, "overwritten",
               "already written in this run from " + shown_name(written.sources[earlier->second]));
    earlier->second = entry;
    return false;
}

// Writes out one finished slot's lines; returns whether all went well.
bool report_slot_lines(const report_slot &slot, written_outputs &written)
{
    if (!slot.is_picture) {
        write_held(slot.lines);
        return false;
    }
    // Both passes over one entry come one after the other.
    if (written.sources.empty() || written.sources.back() != slot.path)
        written.sources.push_back(slot.path);
    const halving_outcome &outcome = slot.outcome;
    write_held(outcome.opening);
    write_held(outcome.jpeg_lines);
    bool all_done = outcome.jpeg_saved;
    if (outcome.jpeg_saved)
        all_done = note_pair(slot.outputs.jpeg_top, slot.outputs.jpeg_bottom, written);
    write_held(outcome.png_lines);
    if (outcome.png_saved)
        all_done = note_pair(slot.outputs.png_top, slot.outputs.png_bottom, written) && all_done;
    return all_done && outcome.png_saved;
}

// Reports every finished slot at the head of the run, in order. Called with
// guard holding run.lock, which it lets go while it writes, so that the
// pool's threads never wait on a slow reader of the output. Only this
// thread takes slots off the run.
bool report_finished(run_state &run, written_outputs &written, std::unique_lock<std::mutex> &guard)
{
    bool all_done = true;
    while (!run.slots.empty() && run.slots.front()->done) {
        const std::shared_ptr<report_slot> slot = std::move(run.slots.front());
        run.slots.pop_front();
        guard.unlock();
        all_done = report_slot_lines(*slot, written) && all_done;
        guard.lock();
    }
    return all_done;
}

bool shares_an_output(const output_names &a, const output_names &b)
{
    return a.jpeg_top == b.jpeg_top || a.png_top == b.png_top;
}

// Whether picture may start now: the pictures under way leave it its
// memory (a picture alone always may start, and its decoder then judges
// it), none of them writes one of its outputs, since the later must win,
// and there is room for one more. Called with run.lock held.
bool may_start(const run_state &run, const report_slot &picture, std::uint64_t memory_limit,
               std::uint64_t most_at_once)
{
    std::uint64_t in_use = 0;
    std::size_t under_way = 0;
    for (const std::shared_ptr<report_slot> &slot : run.slots) {
        if (slot->done || !slot->is_picture)
            continue;
        if (shares_an_output(slot->outputs, picture.outputs))
            return false;
        in_use += slot->memory_need;
        ++under_way;
    }
    if (under_way == 0)
        return true;
    return under_way < most_at_once && in_use <= memory_limit &&
           picture.memory_need <= memory_limit - in_use;
}

// A source read once for both its passes.
struct source_picture {
    std::string bytes;
    picture_header header;
};

// Halves the picture into slot's outcome, its halves at once on pool.
void halve_into(report_slot &slot, const source_picture &source, const std::string &name,
                std::uint64_t memory_limit, work_pool &pool)
{
    try {
        picture_halving halving;
        std::vector<job> tasks = start_halving(source.bytes, source.header, slot.path, name,
                                               slot.outputs, memory_limit, halving, slot.outcome);
        if (tasks.empty())
            return;
        run_together(pool, tasks);
        finish_halving(halving, slot.outcome);
    } catch (const std::bad_alloc &) {
        hold_report(slot.outcome.opening, slot.path, "skipped", "out of memory");
    }
}

// The halving of one picture, on the pool.
job halving_job(std::shared_ptr<report_slot> slot, std::shared_ptr<const source_picture> source,
                std::string name, std::uint64_t memory_limit, work_pool &pool, run_state &run)
{
    return [slot, source, name, memory_limit, &pool, &run] {
        // Whatever happens, the picture is done, so the run goes on.
        try {
            halve_into(*slot, *source, name, memory_limit, pool);
        } catch (const std::exception &failure) {
            hold_report(slot->outcome.opening, slot->path, "skipped", failure.what());
        }
        {
            const std::lock_guard<std::mutex> guard(run.lock);
            slot->done = true;
        }
        run.finished.notify_all();
    };
}

// The run's resources and settings, as each entry is handed on.
struct run_setting {
    work_pool &pool;
    run_state &run;
    written_outputs &written;
    std::uint64_t memory_limit;
    std::uint64_t most_at_once; // pictures under way
};

// How many pictures may be under way at once: one for each of the pool's
// threads, as far as the files they keep open allow (a half's temporary
// file, and its folder's while it is synced).
std::uint64_t pictures_at_once(const work_pool &pool)
{
    constexpr std::uint64_t files_per_picture = 8;
    // The source file being read, and a little room for the library.
    constexpr std::uint64_t files_kept_back = 4;
    const std::uint64_t left = descriptors_left();
    const std::uint64_t for_files =
        left > files_kept_back ? (left - files_kept_back) / files_per_picture : 0;
    return std::max<std::uint64_t>(1, std::min<std::uint64_t>(pool.threads.size(), for_files));
}

// Starts picture on the pool once it may start, reporting the pictures
// before it as they finish meanwhile. Returns whether those went well.
bool start_picture(std::shared_ptr<report_slot> picture,
                   std::shared_ptr<const source_picture> source, const std::string &name,
                   const run_setting &setting)
{
    run_state &run = setting.run;
    std::unique_lock<std::mutex> guard(run.lock);
    bool all_done = report_finished(run, setting.written, guard);
    while (!may_start(run, *picture, setting.memory_limit, setting.most_at_once)) {
        run.finished.wait(guard);
        all_done = report_finished(run, setting.written, guard) && all_done;
    }
    run.slots.push_back(picture);
    guard.unlock();
    auto work = std::make_unique<started_job>(
        started_job{halving_job(picture, source, name, setting.memory_limit, setting.pool, run)});
    start_job(setting.pool, std::move(work));
    return all_done;
}

// Handles one entry of source named like a picture: listed is its name as
// the folder lists it, name the same lowered. The file is read under its
// listed name, once for both passes, while the messages and outputs use the
// lowered one. Returns false when something went wrong that the user must
// hear of.
bool process_entry(const std::string &listed, const std::string &name, const run_setting &setting)
{
    auto slot = std::make_shared<report_slot>();
    slot->path = source_prefix + listed;
    auto source = std::make_shared<source_picture>();
    const source_read read =
        read_source_file(slot->path, setting.memory_limit, source->bytes, slot->lines);
    if (read == source_read::folder)
        return true;
    if (read == source_read::failed) {
        slot->done = true;
        const std::lock_guard<std::mutex> guard(setting.run.lock);
        setting.run.slots.push_back(slot);
        return true;
    }

    bool all_done = true;
    source->header = read_picture_header(source->bytes);
    for (const char *extension : jpeg_extensions) {
        if (!contains(name, extension))
            continue;
        auto picture = std::make_shared<report_slot>();
        picture->is_picture = true;
        picture->path = slot->path;
        picture->outputs = outputs_for(name, extension);
        picture->memory_need = source->header.memory_need;
        all_done = start_picture(picture, source, name, setting) && all_done;
    }
    return all_done;
}

// Reports every slot still under way, in order, as each finishes.
bool report_the_rest(run_state &run, written_outputs &written)
{
    std::unique_lock<std::mutex> guard(run.lock);
    bool all_done = report_finished(run, written, guard);
    while (!run.slots.empty()) {
        run.finished.wait(guard);
        all_done = report_finished(run, written, guard) && all_done;
    }
    return all_done;
}

// Hands each entry of listing on; no failure of one entry, not even of an
// allocation, stops the others. Returns whether all went well.
bool process_listing(fs::directory_iterator &listing)
{
    bool all_done = true;
    bool any_picture = false;
    written_outputs written;
    run_state run;
    work_pool pool(pool_threads());
    // Measured once the pool's threads hold their stacks.
    const run_setting setting{pool, run, written, memory_at_hand(), pictures_at_once(pool)};
    std::error_code error;
    for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
        const std::string listed = to_text(listing->path());
        if (listed.empty()) {
            all_done = report_the_rest(run, written) && all_done;
            report(source_folder, "skipped an entry", "its name is not valid Unicode");
            all_done = false;
            continue;
        }
        try {
            const std::string name = lower_ascii(listed);
            if (!is_selected(name))
                continue;
            any_picture = true;
            all_done = process_entry(listed, name, setting) && all_done;
        } catch (const std::bad_alloc &) {
            all_done = report_the_rest(run, written) && all_done;
            report(source_prefix + listed, "skipped", "out of memory");
            all_done = false;
        }
    }
    all_done = report_the_rest(run, written) && all_done;
    if (error) {
        report(source_folder, "cannot list", describe(error));
        return false;
    }
    if (!any_picture)
        report(source_folder, "nothing to do", "no picture names in it");
    return all_done;
}

// The tool takes no arguments but the two every tool answers. Returns the
// exit status.
exit_status answer_arguments(int count, char **arguments)
{
    const std::string first = arguments[1];
    if (count == 2 && (first == help_option || first == version_option)) {
        print("%s", first == help_option ? usage : version_line);
        return close_standard_output() ? exit_success : exit_failure;
    }
    const bool known = first == help_option || first == version_option;
    report_line("unexpected argument " + quoted_name(arguments[known ? 2 : 1]) + ": " +
                unexpected_argument);
    return exit_usage;
}

} // namespace

int main(int argc, char **argv)
{
    // Keeps the lines of both streams in order when they go to one log.
    set_up_standard_streams();
    set_up_signals();
    if (argc > 1)
        return answer_arguments(argc, argv);
    if (const std::string failure = start_image_library(); !failure.empty()) {
        report("allegro", "cannot start", failure);
        return exit_fatal;
    }

    std::error_code error;
    fs::directory_iterator listing(source_folder, error);
    exit_status status = exit_success;
    if (error) {
        report(source_folder, "cannot list",
               error == std::errc::no_such_file_or_directory ? "no such folder" : describe(error));
        status = exit_failure;
    } else if (!process_listing(listing)) {
        status = exit_failure;
    }
    if (!close_standard_output())
        status = exit_failure;
    return status;
}
