#include "split_image.h"

#include "atomic_save.h"
#include "bitmap_ptr.h"
#include "lower_ascii.h"
#include "memory_check.h"
#include "platform.h"
#include "report.h"

#include <cstdio>
#include <filesystem>

namespace {

constexpr char splitting_message[] = "Splitting...\n";
constexpr char saved_message[] = "Saved splits %s and %s\n";

// The pixel formats in which the library's encoders read a picture. A half
// made in its encoder's format is read in place; in any other format the
// encoder would first take a converted copy of the whole half.
constexpr struct {
    const char *extension;
    int format;
} encoder_formats[] = {{".jpg", ALLEGRO_PIXEL_FORMAT_BGR_888},
                       {".jpeg", ALLEGRO_PIXEL_FORMAT_BGR_888},
                       {".png", ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE}};

int format_for(const std::string &path)
{
    const std::string extension = lower_ascii(text_of(path_of(path).extension()));
    for (const auto &encoder : encoder_formats)
        if (extension == encoder.extension)
            return encoder.format;
    return ALLEGRO_PIXEL_FORMAT_ANY_WITH_ALPHA;
}

// An empty size is refused here rather than handed to the library, which
// may return a bitmap that can be neither drawn into nor saved.
bitmap_ptr create_half(int width, int height, const std::string &path)
{
    bitmap_ptr half(nullptr, &al_destroy_bitmap);
    if (width > 0 && height > 0) {
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
        al_set_new_bitmap_format(format_for(path));
        half.reset(al_create_bitmap(width, height));
        al_restore_state(&state);
    }
    if (!half)
        report(path, "cannot halve",
               "the image library could not make a " + std::to_string(width) + "x" +
                   std::to_string(height) + " picture");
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

bitmap_ptr cut_half(ALLEGRO_BITMAP *picture, int first_row, int rows, const std::string &path)
{
    bitmap_ptr half = create_half(al_get_bitmap_width(picture), rows, path);
    if (half)
        copy_rows(picture, half.get(), first_row);
    return half;
}

bool split_image(ALLEGRO_BITMAP *picture, std::string first_path, std::string second_path)
{
    std::printf(splitting_message);
    const int width = al_get_bitmap_width(picture);
    const int half_height = al_get_bitmap_height(picture) / 2;

    const std::uint64_t need = bytes_for_halves(width, half_height * 2);
    if (!memory_available(need)) {
        report(first_path, "cannot halve",
               "too large for the memory available: " +
                   describe_need(width, half_height * 2, need));
        return false;
    }
    bitmap_ptr top = cut_half(picture, 0, half_height, first_path);
    bitmap_ptr bottom = cut_half(picture, half_height, half_height, second_path);
    if (!top || !bottom)
        return false;

    const bool top_saved = save_bitmap_atomically(top.get(), first_path);
    top.reset();
    const bool bottom_saved = save_bitmap_atomically(bottom.get(), second_path);
    bottom.reset();

    if (!top_saved || !bottom_saved)
        return false;
    std::printf(saved_message, first_path.c_str(), second_path.c_str());
    return true;
}
