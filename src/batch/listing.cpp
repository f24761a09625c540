#include "batch/listing.h"

#include "batch/output_naming.h"
#include "batch/source_file.h"
#include "picture/memory_check.h"
#include "sys/platform.h"

#include <memory>
#include <new>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr char source_folder[] = "source";
constexpr char source_prefix[] = "source/";

constexpr char skipped_entry[] = "skipped an entry";
constexpr char out_of_memory[] = "out of memory";

// Hands one entry of source/ on. Returns whether all went well, and notes
// in any_picture whether the entry was named like a picture.
bool hand_on(const fs::path &entry, batch_run &run, bool &any_picture)
{
    std::string listed;
    try {
        listed = to_text(entry);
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
        any_picture = true;
        return false;
    }
}

// Hands each entry of listing on, in order; sets error to what ended the
// listing early, if anything did. Returns whether all went well.
bool process_listing(fs::directory_iterator &listing, batch_run &run, bool &any_picture,
                     std::error_code &error)
{
    bool all_done = true;
    for (const fs::directory_iterator end; listing != end;) {
        all_done = hand_on(listing->path(), run, any_picture) && all_done;
        try {
            listing.increment(error);
        } catch (const std::bad_alloc &) {
            error = std::make_error_code(std::errc::not_enough_memory);
            break;
        }
    }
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
    if (read == source_read::folder)
        return true;
    if (read == source_read::failed) {
        add_failed_entry(run, std::move(lines));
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

bool halve_source_folder()
{
    std::error_code error;
    fs::directory_iterator listing(source_folder, error);
    if (error) {
        report(source_folder, "cannot list",
               error == std::errc::no_such_file_or_directory ? "no such folder" : describe(error));
        return false;
    }
    // The run outlives the pool's threads, which use it to the last.
    batch_run run;
    work_pool pool(pool_threads());
    run.pool = &pool;
    // Measured once the pool's threads hold their stacks.
    run.memory_limit = memory_at_hand();
    run.most_at_once = pictures_at_once(pool);
    bool any_picture = false;
    const bool all_done = process_listing(listing, run, any_picture, error);
    if (error) {
        report(source_folder, "cannot list", describe(error));
        return false;
    }
    if (!any_picture)
        report(source_folder, "nothing to do", "no picture names in it");
    return all_done;
}
