#include "picture/halve_picture.h"

#include "bitmap/upright.h"
#include "meta/halves_policy.h"

#include <allegro5/allegro.h>

#include <iterator>
#include <utility>

namespace {

constexpr char processing_message[] = "Processing %s\n";
constexpr char load_failure[] = "skipped";
constexpr char halving_failure[] = "cannot halve";
constexpr char metadata_line[] = "metadata";
constexpr char unreadable[] = "cannot read the decoded picture";

using task_list = std::vector<std::function<void()>>;

// Makes each task of a pair's tasks count down left, and the last one to end
// hold the pair's lines and tell the pair. A task that throws leaves its
// pair to finish_halving.
void tell_when_done(task_list &tasks, pair_save &pair, std::atomic<int> &left, bool &told_flag,
                    held_lines &lines, bool &saved, const pair_finished &told)
{
    left = static_cast<int>(tasks.size());
    for (std::function<void()> &task : tasks)
        task = [inner = std::move(task), &pair, &left, &told_flag, &lines, &saved, &told] {
            inner();
            if (--left != 0)
                return;
            saved = report_pair(pair, lines);
            told_flag = true;
            told(pair);
        };
}

} // namespace

std::vector<std::function<void()>>
start_halving(const std::string &bytes, const picture_header &header, const std::string &path,
              const std::string &name, const output_names &outputs, std::uint64_t memory_limit,
              picture_halving &halving, halving_outcome &outcome,
              const png_compression *compression, const pair_finished &told)
{
    decoded_picture &decoded = halving.decoded;
    decoded = decode_picture(bytes, header, memory_limit);
    if (!decoded.bitmap) {
        hold_report(outcome.opening, path, load_failure, decoded.refusal);
        return {};
    }
    ALLEGRO_BITMAP *bitmap = decoded.bitmap.get();
    hold_printf(outcome.opening, processing_message, printed_name(name).c_str());
    const picture_rows stored_rows{nullptr,
                                   al_get_bitmap_format(bitmap),
                                   {al_get_bitmap_width(bitmap), al_get_bitmap_height(bitmap)}};
    const int orientation = decoded.metadata.orientation;
    const picture_size shown = shown_size(stored_rows.stored, orientation);
    if (const std::string refusal = split_refusal(shown); !refusal.empty()) {
        hold_report(outcome.opening, path, halving_failure, refusal);
        return {};
    }
    halves_metadata halves =
        metadata_for_halves(decoded.metadata, shown.width, shown.height, decoded.metadata_reasons);
    halving.how = {orientation, std::move(halves.top), std::move(halves.bottom)};
    for (const std::string &reason : decoded.metadata_reasons)
        hold_report(outcome.opening, path, metadata_line, reason);

    // A memory bitmap locked in its own format is its own pixels: no copy.
    const bitmap_lock &lock =
        halving.lock.emplace(bitmap, stored_rows.format, ALLEGRO_LOCK_READONLY);
    if (!lock.region || !is_readable_format(stored_rows.format)) {
        hold_report(outcome.opening, path, halving_failure, unreadable);
        return {};
    }
    picture_rows picture = stored_rows;
    picture.lock = lock.region;
    task_list tasks =
        split_image(picture, outputs.jpeg_top, outputs.jpeg_bottom, picture_format::jpeg,
                    halving.how, halving.jpeg, outcome.jpeg_lines);
    task_list png_tasks =
        split_image(picture, outputs.png_top, outputs.png_bottom, picture_format::png, halving.how,
                    halving.png, outcome.png_lines, compression);
    if (told) {
        tell_when_done(tasks, halving.jpeg, halving.jpeg_left, halving.jpeg_told,
                       outcome.jpeg_lines, outcome.jpeg_saved, told);
        tell_when_done(png_tasks, halving.png, halving.png_left, halving.png_told,
                       outcome.png_lines, outcome.png_saved, told);
    }
    tasks.insert(tasks.end(), std::make_move_iterator(png_tasks.begin()),
                 std::make_move_iterator(png_tasks.end()));
    return tasks;
}

void finish_halving(const picture_halving &halving, halving_outcome &outcome)
{
    if (!halving.jpeg_told)
        outcome.jpeg_saved = report_pair(halving.jpeg, outcome.jpeg_lines);
    if (!halving.png_told)
        outcome.png_saved = report_pair(halving.png, outcome.png_lines);
}
