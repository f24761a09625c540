#include "batch/halve_folder.h"

#include "batch/companions.h"
#include "batch/output_naming.h"
#include "batch/source_file.h"
#include "bitmap/memory_check.h"
#include "codec/png_image_data.h"
#include "sys/system.h"

#include <memory>
#include <new>

namespace {

constexpr char source_folder[] = "source";
constexpr char source_prefix[] = "source/";
constexpr char not_unicode[] = "its name is not valid Unicode";
constexpr char out_of_memory[] = "out of memory";

// Says why the entry listed was skipped (a name that is not text, or memory
// that ran out), once the entries before it are reported. Should the line's
// own memory run out, lost says that an entry was skipped: a line made
// before the batch, so that the batch goes on.
void report_skipped(const std::string &listed, batch_run &run, const std::string &lost)
{
    report_the_rest(run);
    count_unreported(run, picture_end::failed, passes_for(listed).size());
    try {
        if (listed.empty())
            report(source_folder, "skipped an entry", not_unicode);
        else
            report(source_prefix + listed, "skipped", out_of_memory);
    } catch (const std::bad_alloc &) {
        report_line(lost);
    }
}

// Hands the entry listed on. Returns whether all went well, and notes in
// any_picture whether the entry was named like a picture.
bool hand_on(const std::string &listed, batch_run &run, bool &any_picture, const std::string &lost)
{
    if (listed.empty()) {
        report_skipped(listed, run, lost);
        return false;
    }
    if (!names_a_picture(listed))
        return true;
    any_picture = true;
    try {
        return process_entry(listed, lower_ascii(listed), passes_for(listed), run);
    } catch (const std::bad_alloc &) {
        report_skipped(listed, run, lost);
        return false;
    }
}

// Hands each listed entry on, in order. Returns whether all went well.
bool process_listing(source_listing &listing, batch_run &run, bool &any_picture)
{
    bool all_done = true;
    const std::string lost = std::string(source_folder) + ": skipped an entry: " + out_of_memory;
    // Room for any name, made once, so that reading an entry takes no more.
    std::string listed;
    listed.reserve(listing_name_room);
    std::size_t read = 0;
    while (next_entry(listing, read, listed)) {
        all_done = hand_on(listed, run, any_picture, lost) && all_done;
        // Once its pictures are started, which may wait for room: till then
        // they count among those ahead.
        count_listed_entry(run, weight_of_entry(listing, read));
    }
    return report_the_rest(run) && all_done;
}

} // namespace

bool process_entry(const std::string &listed, const std::string &name,
                   const std::vector<const char *> &passes, batch_run &run)
{
    const std::string path = source_prefix + listed;
    const auto source = std::make_shared<source_picture>();
    held_lines lines;
    const source_read read = read_source_file(path, run.memory_limit, source->bytes, lines);
    if (read == source_read::folder) {
        count_unreported(run, picture_end::none, passes.size());
        return true;
    }
    const companion *companion =
        read == source_read::done ? companion_of(listed, source->bytes) : nullptr;
    if (companion)
        note_companion(run.companions, *companion, listed);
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

bool halve_source_folder(source_listing &listing, run_display display)
{
    progress_line progress(pictures_listed(listing), display.status_line, display.summary,
                           weight_listed(listing));
    bool all_done = true;
    {
        // The run outlives the pool's threads, which use it to the last.
        batch_run run;
        run.progress = &progress;
        work_pool pool(pool_threads());
        run.pool = &pool;
        // Measured once the pool's threads hold their stacks.
        run.memory_limit = memory_at_hand();
        run.most_at_once = pictures_at_once(pool);
        run.own_deflate_exact = own_deflate_matches_libraries();
        bool any_picture = false;
        all_done = process_listing(listing, run, any_picture);
        report_companions(run.companions);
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
