#include "bitmap/image_library.h"

#include "bitmap/memory_check.h"

#include <allegro5/allegro.h>

#include <cstdlib>

namespace {

#ifndef _WIN32
// The variable through which the library would reach an X display. The tool
// opens no window, and a display that accepts and never answers (a dead
// ssh -X session) would hold the library's start-up forever.
constexpr char display_variable[] = "DISPLAY";
#endif

// Takes the library's trace lines, which its configuration files can turn
// on, so that it never writes allegro.log where the tool runs.
extern "C" void drop_trace_line(const char *) {}

void keep_away_from_displays()
{
#ifndef _WIN32
    unsetenv(display_variable);
#endif
}

} // namespace

std::string start_image_library()
{
    watch_library_allocations();
    keep_away_from_displays();
    al_register_trace_handler(drop_trace_line);
    if (!al_install_system(ALLEGRO_VERSION_INT, std::atexit))
        return "the library refused to start";
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    return "";
}
