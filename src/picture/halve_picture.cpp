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

} // namespace

std::vector<std::function<void()>>
start_halving(const std::string &bytes, const picture_header &header, const std::string &path,
              const std::string &name, const output_names &outputs, std::uint64_t memory_limit,
              picture_halving &halving, halving_outcome &outcome,
              const png_compression *compression)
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
    std::vector<std::function<void()>> tasks =
        split_image(picture, outputs.jpeg_top, outputs.jpeg_bottom, picture_format::jpeg,
                    halving.how, halving.jpeg, outcome.jpeg_lines);
    std::vector<std::function<void()>> png_tasks =
        split_image(picture, outputs.png_top, outputs.png_bottom, picture_format::png, halving.how,
                    halving.png, outcome.png_lines, compression);
    tasks.insert(tasks.end(), std::make_move_iterator(png_tasks.begin()),
                 std::make_move_iterator(png_tasks.end()));
    return tasks;
}

void finish_halving(const picture_halving &halving, halving_outcome &outcome)
{
    outcome.jpeg_saved = report_pair(halving.jpeg, outcome.jpeg_lines);
    outcome.png_saved = report_pair(halving.png, outcome.png_lines);
}
