// halve_floor: the least the image library must do for halve's job, to
// measure halve against. In a working folder like halve's, each source/*.jpg
// is loaded once, its rows are copied plainly into a top and a bottom half,
// and the halves are saved under halve's names as JPEG and as PNG. No
// drawing, no checks, no temporary files.

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr char jpeg_extension[] = ".jpg";

ALLEGRO_BITMAP *copy_half(ALLEGRO_BITMAP *picture, int first_row, int rows)
{
    const int format = al_get_bitmap_format(picture);
    al_set_new_bitmap_format(format);
    ALLEGRO_BITMAP *half = al_create_bitmap(al_get_bitmap_width(picture), rows);
    if (!half)
        return nullptr;
    const ALLEGRO_LOCKED_REGION *from = al_lock_bitmap(picture, format, ALLEGRO_LOCK_READONLY);
    const ALLEGRO_LOCKED_REGION *to = al_lock_bitmap(half, format, ALLEGRO_LOCK_WRITEONLY);
    if (!from || !to) {
        if (from)
            al_unlock_bitmap(picture);
        al_destroy_bitmap(half);
        return nullptr;
    }
    const std::size_t row_bytes =
        static_cast<std::size_t>(al_get_bitmap_width(picture)) * from->pixel_size;
    for (int row = 0; row < rows; ++row)
        std::memcpy(static_cast<char *>(to->data) + row * to->pitch,
                    static_cast<const char *>(from->data) + (first_row + row) * from->pitch,
                    row_bytes);
    al_unlock_bitmap(half);
    al_unlock_bitmap(picture);
    return half;
}

bool halve(const fs::path &path)
{
    ALLEGRO_BITMAP *picture =
        al_load_bitmap_flags(path.string().c_str(), ALLEGRO_NO_PREMULTIPLIED_ALPHA);
    if (!picture)
        return false;
    const int rows = al_get_bitmap_height(picture) / 2;
    ALLEGRO_BITMAP *top = copy_half(picture, 0, rows);
    ALLEGRO_BITMAP *bottom = copy_half(picture, rows, rows);
    al_destroy_bitmap(picture);
    const std::string base = path.stem().string();
    const bool saved = top && bottom &&
                       al_save_bitmap(("output/" + base + "_01.jpg").c_str(), top) &&
                       al_save_bitmap(("output/" + base + "_02.jpg").c_str(), bottom) &&
                       al_save_bitmap(("output_png/" + base + "_01.png").c_str(), top) &&
                       al_save_bitmap(("output_png/" + base + "_02.png").c_str(), bottom);
    al_destroy_bitmap(top);
    al_destroy_bitmap(bottom);
    return saved;
}

} // namespace

int main()
{
    if (!al_install_system(ALLEGRO_VERSION_INT, std::atexit) || !al_init_image_addon())
        return 2;
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    int status = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator("source"))
        if (entry.path().extension() == jpeg_extension && !halve(entry.path())) {
            std::fprintf(stderr, "halve_floor: %s: cannot halve\n", entry.path().c_str());
            status = 1;
        }
    return status;
}
