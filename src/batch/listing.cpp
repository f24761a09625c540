#include "batch/listing.h"

#include "batch/companions.h"
#include "batch/output_naming.h"
#include "batch/source_file.h"
#include "bitmap/memory_check.h"
#include "sys/system.h"

#include <memory>
#include <new>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr char source_folder[] = "source";
constexpr char source_prefix[] = "source/";

constexpr char missing_source[] =
    "no such folder (run halve in the folder that holds source/, output/ and output_png/)";
constexpr char skipped_entry[] = "skipped an entry";
constexpr char out_of_memory[] = "out of memory";

// How many pictures the listed entries stand for: a pass for each JPEG
// extension a name holds.
std::size_t pictures_listed(const std::vector<std::string> &names)
{
    std::size_t pictures = 0;
    for (const std::string &listed : names)
        pictures += passes_for(lower_ascii(listed)).size();
    return pictures;
}

// Hands one entry of source/ on, listed by its name as text. Returns whether
// all went well, and notes in any_picture whether the entry was named like
// a picture.
bool hand_on(const std::string &listed, batch_run &run, bool &any_picture)
{
    try {
        if (listed.empty()) {
            report_the_rest(run);
            report(source_folder, skipped_entry, "its name is not valid Unicode");
            return false;
        }
        const std::string name = lower_ascii(listed);
        const std::vector<const char *> passes = passes_for(name);
        if (passes.empty())
            return true;
        any_picture = true;
        return process_entry(listed, name, passes, run);
    } catch (const std::bad_alloc &) {
        report_the_rest(run);
        if (listed.empty())
            report(source_folder, skipped_entry, out_of_memory);
        else
            report(source_prefix + listed, "skipped", out_of_memory);
        if (run.written.progress)
            note_pictures(*run.written.progress, picture_end::failed,
                          passes_for(lower_ascii(listed)).size(), 2 * run.written.pairs.size());
        any_picture = true;
        return false;
    }
}

// Hands each listed entry on, in order. Returns whether all went well.
bool process_listing(const std::vector<std::string> &names, batch_run &run, bool &any_picture)
{
    bool all_done = true;
    for (const std::string &listed : names)
        all_done = hand_on(listed, run, any_picture) && all_done;
    return report_the_rest(run) && all_done;
}

} // namespace

std::string to_text(const fs::path &entry)
{
    try {
        return text_of(entry.filename());
    } catch (const fs::filesystem_error &) {
        return "";
    }
}

bool process_entry(const std::string &listed, const std::string &name,
                   const std::vector<const char *> &passes, batch_run &run)
{
    const std::string path = source_prefix + listed;
    const auto source = std::make_shared<source_picture>();
    held_lines lines;
    const source_read read = read_source_file(path, run.memory_limit, source->bytes, lines);
    if (read == source_read::folder) {
        if (run.written.progress)
            note_pictures(*run.written.progress, picture_end::none, passes.size(),
                          2 * run.written.pairs.size());
        return true;
    }
    const char *companion =
        read == source_read::done ? companion_kind(listed, source->bytes) : nullptr;
    if (companion)
        hold_passed_over(lines, path, companion);
    if (read == source_read::failed || companion) {
        add_unhalved_entry(run, std::move(lines), passes.size(), companion != nullptr);
        return true;
    }
    source->header = read_picture_header(source->bytes);
    const std::size_t entry = add_source(path, run.written);
    bool all_done = true;
    for (const char *extension : passes)
        all_done = start_picture(run, {source, path, entry, name, outputs_for(name, extension)}) &&
                   all_done;
    return all_done;
}

bool list_source_folder(source_listing &listing)
{
    std::error_code error;
    fs::directory_iterator entries(source_folder, error);
    if (error) {
        report(source_folder, "cannot list",
               error == std::errc::no_such_file_or_directory ? missing_source : describe(error));
        return false;
    }
    try {
        for (const fs::directory_iterator end; entries != end; entries.increment(error))
            listing.names.push_back(to_text(entries->path()));
    } catch (const std::bad_alloc &) {
        error = std::make_error_code(std::errc::not_enough_memory);
    }
    listing.stopped = error;
    return true;
}

bool halve_source_folder(const source_listing &listing)
{
    progress_line progress(pictures_listed(listing.names), is_terminal(stderr));
    bool all_done = true;
    {
        // The run outlives the pool's threads, which use it to the last.
        batch_run run;
        run.written.progress = &progress;
        work_pool pool(pool_threads());
        run.pool = &pool;
        // Measured once the pool's threads hold their stacks.
        run.memory_limit = memory_at_hand();
        run.most_at_once = pictures_at_once(pool);
        bool any_picture = false;
        all_done = process_listing(listing.names, run, any_picture);
        if (listing.stopped) {
            report(source_folder, "cannot list", describe(listing.stopped));
            all_done = false;
        } else if (!any_picture) {
            report(source_folder, "nothing to do", "no picture names in it");
        }
    }
    finish_progress(progress);
    return all_done;
}
