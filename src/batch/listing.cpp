#include "batch/listing.h"

#include "batch/companions.h"
#include "batch/output_naming.h"
#include "batch/source_file.h"
#include "bitmap/memory_check.h"
#include "codec/png_image_data.h"
#include "sys/system.h"

#include <cerrno>
#include <memory>
#include <new>
#include <system_error>

namespace {

constexpr char source_folder[] = "source";
constexpr char source_prefix[] = "source/";
constexpr char missing_source[] =
    "no such folder (run halve in the folder that holds source/, output/ and output_png/)";
constexpr char not_unicode[] = "its name is not valid Unicode";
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

// Says why the entry listed was skipped (a name that is not text, or memory
// that ran out), once the entries before it are reported. Should the line's
// own memory run out, lost says that an entry was skipped: a line made
// before the batch, so that the batch goes on.
void report_skipped(const std::string &listed, batch_run &run, const std::string &lost)
{
    report_the_rest(run);
    try {
        if (listed.empty())
            report(source_folder, "skipped an entry", not_unicode);
        else
            report(source_prefix + listed, "skipped", out_of_memory);
        if (run.written.progress)
            note_pictures(*run.written.progress, picture_end::failed, passes_for(listed).size(),
                          2 * run.written.pairs.size());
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

// Hands each listed entry on, in order, from the names read ahead or else
// from the open listing. Returns whether all went well.
bool process_listing(source_listing &listing, batch_run &run, bool &any_picture)
{
    bool all_done = true;
    const std::string lost = std::string(source_folder) + ": skipped an entry: " + out_of_memory;
    if (listing.read_ahead) {
        for (const std::string &listed : listing.names)
            all_done = hand_on(listed, run, any_picture, lost) && all_done;
        return report_the_rest(run) && all_done;
    }
    // Room for any name, made once, so that reading an entry takes no more.
    std::string listed;
    listed.reserve(listing_name_room);
    while (to_text(listing.open.get(), listed, listing.stopped))
        all_done = hand_on(listed, run, any_picture, lost) && all_done;
    return report_the_rest(run) && all_done;
}

} // namespace

bool to_text(folder_listing *listing, std::string &listed, std::error_code &error)
{
    if (read_entry(listing, listed))
        return true;
    if (errno != 0)
        error = std::error_code(errno, std::generic_category());
    return false;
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

bool list_source_folder(source_listing &listing, bool read_ahead)
{
    listing.open.reset(open_listing(source_folder));
    if (!listing.open) {
        const int error = errno;
        report(source_folder, "cannot list",
               error == ENOENT ? missing_source
                               : describe(std::error_code(error, std::generic_category())));
        return false;
    }
    listing.read_ahead = read_ahead;
    if (!read_ahead)
        return true;
    // Room for any name, made once, so that reading an entry takes no more.
    std::string listed;
    listed.reserve(listing_name_room);
    while (to_text(listing.open.get(), listed, listing.stopped))
        listing.names.push_back(listed);
    return true;
}

bool halve_source_folder(source_listing &listing)
{
    progress_line progress(pictures_listed(listing.names), listing.read_ahead);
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
        run.own_deflate_exact = own_deflate_matches_libraries();
        bool any_picture = false;
        all_done = process_listing(listing, run, any_picture);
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
