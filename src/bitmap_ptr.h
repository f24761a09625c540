#ifndef HALVE_BITMAP_PTR_H
#define HALVE_BITMAP_PTR_H

#include <allegro5/allegro.h>

#include <memory>
#include <type_traits>

// Sole ownership of a library bitmap, destroyed on every path out. The
// deleter is the library's own function carried in the type, so an empty
// bitmap_ptr{} needs no argument.
using bitmap_ptr = std::unique_ptr<
    ALLEGRO_BITMAP, std::integral_constant<decltype(&al_destroy_bitmap), &al_destroy_bitmap>>;

#endif
