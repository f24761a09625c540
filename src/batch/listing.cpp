#include "batch/listing.h"

#include "batch/output_naming.h"
#include "batch/source_file.h"
#include "picture/memory_check.h"
#include "sys/platform.h"

#include <cerrno>
#include <memory>
#include <new>
#include <system_error>
#include <type_traits>

namespace {

constexpr char source_folder[] = "source";
constexpr char source_prefix[] = "source/";
constexpr char not_unicode[] = "its name is not valid Unicode";
constexpr char out_of_memory[] = "out of memory";

// Owns a listing while it is read.
using listing_ptr =
    std::unique_ptr<folder_listing,
                    std::integral_constant<decltype(&close_listing), &close_listing>>;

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

// Hands each entry of listing on, in order; sets error to what ended the
// listing early, if anything did. Returns whether all went well.
bool process_listing(folder_listing *listing, batch_run &run, bool &any_picture,
                     std::error_code &error)
{
    bool all_done = true;
    // Room for any name, made once, so that reading an entry takes no memory.
    std::string listed;
    listed.reserve(listing_name_room);
    const std::string lost = std::string(source_folder) + ": skipped an entry: " + out_of_memory;
    while (to_text(listing, listed, error))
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
    const listing_ptr listing(open_listing(source_folder));
    if (!listing) {
        const int error = errno;
        report(source_folder, "cannot list",
               error == ENOENT ? "no such folder"
                               : describe(std::error_code(error, std::generic_category())));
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
    std::error_code error;
    const bool all_done = process_listing(listing.get(), run, any_picture, error);
    if (error) {
        report(source_folder, "cannot list", describe(error));
        return false;
    }
    if (!any_picture)
        report(source_folder, "nothing to do", "no picture names in it");
    return all_done;
}
