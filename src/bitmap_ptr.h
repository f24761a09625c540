#ifndef HALVE_BITMAP_PTR_H
#define HALVE_BITMAP_PTR_H

#include <allegro5/allegro.h>

#include <memory>

// Sole ownership of a library bitmap, destroyed on every path out.
using bitmap_ptr = std::unique_ptr<ALLEGRO_BITMAP, decltype(&al_destroy_bitmap)>;

#endif
