#include "image_library.h"

#include "codecs.h"
#include "memory_check.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstdlib>

std::string start_image_library()
{
    watch_library_allocations();
    if (!al_install_system(ALLEGRO_VERSION_INT, std::atexit))
        return "the library refused to start";
    if (!al_init_image_addon())
        return "the image add-on refused to start";
    if (!register_codecs())
        return "the library refused our JPEG and PNG codecs";
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    return "";
}
