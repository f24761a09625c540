#ifndef HALVE_BITMAP_PTR_H
#define HALVE_BITMAP_PTR_H

#include <allegro5/allegro.h>

#include <memory>
#include <type_traits>

// Sole ownership of a library bitmap, destroyed on every path out. The
// deleter is the library's own function carried in the type, so an empty
// bitmap_ptr{} needs no argument.
using bitmap_ptr =
    std::unique_ptr<ALLEGRO_BITMAP,
                    std::integral_constant<decltype(&al_destroy_bitmap), &al_destroy_bitmap>>;

// A bitmap locked for as long as this lives; region is null when the lock
// failed.
struct bitmap_lock {
    ALLEGRO_BITMAP *bitmap;
    ALLEGRO_LOCKED_REGION *region;
    bitmap_lock(ALLEGRO_BITMAP *locked, int format, int flags)
        : bitmap(locked), region(al_lock_bitmap(locked, format, flags))
    {
    }
    ~bitmap_lock()
    {
        if (region)
            al_unlock_bitmap(bitmap);
    }
    bitmap_lock(const bitmap_lock &) = delete;
    bitmap_lock &operator=(const bitmap_lock &) = delete;
};

#endif
