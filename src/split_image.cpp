#include "split_image.h"

#include "atomic_save.h"
#include "bitmap_ptr.h"
#include "codecs.h"
#include "lower_ascii.h"
#include "memory_check.h"
#include "platform.h"
#include "report.h"
#include "upright.h"

#include <filesystem>

namespace {

constexpr char splitting_message[] = "Splitting...\n";
constexpr char saved_message[] = "Saved splits %s and %s\n";
constexpr char turn_failure[] = "cannot turn the picture upright";

// A half that the library cannot hold, or that there is no memory for, is
// reported under path.
bitmap_ptr create_half(int width, int height, const std::string &path)
{
    std::string failure;
    bitmap_ptr half = create_checked_bitmap(width, height, saving_format_for(path), failure);
    if (!half)
        report(path, "cannot halve", failure);
    return half;
}

// Copies the rows of picture from first_row on into half. The blender is
// set to plain copying for the draw, which leaves every pixel, alpha
// included, exactly as it is in the picture and lets the library copy whole
// rows instead of blending pixel by pixel.
void copy_rows(ALLEGRO_BITMAP *picture, ALLEGRO_BITMAP *half, int first_row)
{
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(half);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    al_draw_bitmap_region(picture, 0, static_cast<float>(first_row),
                          static_cast<float>(al_get_bitmap_width(half)),
                          static_cast<float>(al_get_bitmap_height(half)), 0, 0, 0);
    al_restore_state(&state);
}

} // namespace

bitmap_ptr cut_half(ALLEGRO_BITMAP *picture, int first_row, int rows, const std::string &path,
                    int orientation)
{
    const picture_size shown =
        upright_size(al_get_bitmap_width(picture), al_get_bitmap_height(picture), orientation);
    bitmap_ptr half = create_half(shown.width, rows, path);
    if (!half)
        return half;
    if (orientation == 1) {
        copy_rows(picture, half.get(), first_row);
    } else if (!fill_upright_half(picture, orientation, first_row, half.get())) {
        report(path, "cannot halve", turn_failure);
        half.reset();
    }
    return half;
}

bool split_image(ALLEGRO_BITMAP *picture, std::string first_path, std::string second_path,
                 const halving &how)
{
    print(splitting_message);
    const int half_height =
        upright_size(al_get_bitmap_width(picture), al_get_bitmap_height(picture), how.orientation)
            .height /
        2;

    bitmap_ptr top = cut_half(picture, 0, half_height, first_path, how.orientation);
    if (!top)
        return false;
    bitmap_ptr bottom = cut_half(picture, half_height, half_height, second_path, how.orientation);
    if (!bottom)
        return false;

    set_save_metadata(how.half_metadata);
    const bool top_saved = save_bitmap_atomically(top.get(), first_path);
    top.reset();
    const bool bottom_saved = save_bitmap_atomically(bottom.get(), second_path);
    bottom.reset();
    clear_save_metadata();

    if (!top_saved || !bottom_saved)
        return false;
    print(saved_message, first_path.c_str(), second_path.c_str());
    return true;
}
