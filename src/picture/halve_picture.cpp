#include "picture/halve_picture.h"

#include "picture/picture_file.h"
#include "picture/split_image.h"
#include "picture/upright.h"

#include <allegro5/allegro.h>

#include <new>
#include <utility>

namespace {

constexpr char processing_message[] = "Processing %s\n";
constexpr char load_failure[] = "skipped";
constexpr char halving_failure[] = "cannot halve";
constexpr char metadata_line[] = "metadata";
constexpr char unreadable[] = "cannot read the decoded picture";
constexpr char out_of_memory[] = "out of memory";

// Saves both pairs of halves of picture at once.
void save_halves(const picture_rows &picture, const halving &how, const output_names &outputs,
                 work_pool &pool, halving_outcome &outcome)
{
    run_together(pool, {[&] {
                            outcome.jpeg_saved =
                                split_image(picture, outputs.jpeg_top, outputs.jpeg_bottom, how,
                                            pool, outcome.jpeg_lines);
                        },
                        [&] {
                            outcome.png_saved =
                                split_image(picture, outputs.png_top, outputs.png_bottom, how, pool,
                                            outcome.png_lines);
                        }});
}

void halve_decoded(decoded_picture &decoded, const std::string &path, const std::string &name,
                   const output_names &outputs, work_pool &pool, halving_outcome &outcome)
{
    ALLEGRO_BITMAP *bitmap = decoded.bitmap.get();
    hold_printf(outcome.opening, processing_message, name.c_str());
    const picture_rows stored_rows{nullptr,
                                   al_get_bitmap_format(bitmap),
                                   {al_get_bitmap_width(bitmap), al_get_bitmap_height(bitmap)}};
    const int orientation = decoded.metadata.orientation;
    const picture_size shown = shown_size(stored_rows.stored, orientation);
    if (const std::string refusal = split_refusal(shown); !refusal.empty()) {
        hold_report(outcome.opening, path, halving_failure, refusal);
        return;
    }
    halves_metadata halves =
        metadata_for_halves(decoded.metadata, shown.width, shown.height, decoded.metadata_reasons);
    const halving how{orientation, std::move(halves.top), std::move(halves.bottom)};
    for (const std::string &reason : decoded.metadata_reasons)
        hold_report(outcome.opening, path, metadata_line, reason);

    // A memory bitmap locked in its own format is its own pixels: no copy.
    const bitmap_lock lock(bitmap, stored_rows.format, ALLEGRO_LOCK_READONLY);
    if (!lock.region || !is_readable_format(stored_rows.format)) {
        hold_report(outcome.opening, path, halving_failure, unreadable);
        return;
    }
    picture_rows picture = stored_rows;
    picture.lock = lock.region;
    save_halves(picture, how, outputs, pool, outcome);
}

} // namespace

halving_outcome halve_picture(const std::string &bytes, const std::string &path,
                              const std::string &name, const output_names &outputs,
                              std::uint64_t memory_limit, work_pool &pool)
{
    halving_outcome outcome;
    try {
        decoded_picture decoded = decode_picture(bytes, memory_limit);
        if (!decoded.bitmap) {
            hold_report(outcome.opening, path, load_failure, decoded.refusal);
            return outcome;
        }
        halve_decoded(decoded, path, name, outputs, pool, outcome);
    } catch (const std::bad_alloc &) {
        hold_report(outcome.opening, path, load_failure, out_of_memory);
    }
    return outcome;
}
