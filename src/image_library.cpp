#include "image_library.h"

#include <allegro5/allegro.h>

#include <cstdlib>

std::string start_image_library()
{
    if (!al_install_system(ALLEGRO_VERSION_INT, std::atexit))
        return "the library refused to start";
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    return "";
}
