/*
 * Checks the orientation arithmetic of the picture geometry on small sizes that can be worked out
 * by hand. The shown size goes into top_place or bottom_place, and the resulting place goes to
 * shown_point and stored_point, which are held against known corners and against each other. The
 * last test pins down which rows belong to which half, and that the odd last row belongs to
 * neither.
 */
#include "geometry/picture_geometry.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

TEST(Geometry, QuarterTurnsSwapTheSize)
{
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const picture_size size = shown_size({4, 7}, orientation);
        EXPECT_EQ(size.width, orientation >= 5 ? 7 : 4) << orientation;
        EXPECT_EQ(size.height, orientation >= 5 ? 4 : 7) << orientation;
    }
}

// Stored  a b c   shown with 6 (a quarter clockwise)  d a
//         d e f                                       e b
//                                                     f c
// and so on: where a, the stored top left pixel, is shown.
TEST(Geometry, TheStoredTopLeftPixelIsShownWhereAViewerShowsIt)
{
    const struct {
        int orientation;
        pixel_point shown;
    } cases[] = {{1, {0, 0}}, {2, {2, 0}}, {3, {2, 1}}, {4, {0, 1}},
                 {5, {0, 0}}, {6, {1, 0}}, {7, {1, 2}}, {8, {0, 2}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.orientation);
        const picture_size shown = shown_size({3, 2}, c.orientation);
        // The place describes a half, but points are not confined to it: under orientation 7 the
        // picture is shown 2 by 3, so its top half has only row 0, yet a is expected at row 2.
        const half_place place = top_place(shown.width, shown.height);
        const pixel_point a = shown_point({0, 0}, c.orientation, place);
        EXPECT_EQ(a.x, c.shown.x);
        EXPECT_EQ(a.y, c.shown.y);
    }
}

// Odd both ways, so no orientation can pass by swapping a side with itself.
TEST(Geometry, EveryStoredPixelIsShownOnceAndMapsBack)
{
    const picture_size stored{5, 3};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const picture_size shown = shown_size(stored, orientation);
        const half_place place = bottom_place(shown.width, shown.height);
        std::set<std::pair<long long, long long>> seen;
        for (long long y = 0; y < stored.height; ++y)
            for (long long x = 0; x < stored.width; ++x) {
                const pixel_point at = shown_point({x, y}, orientation, place);
                EXPECT_TRUE(at.x >= 0 && at.x < shown.width && at.y >= 0 && at.y < shown.height);
                seen.insert({at.x, at.y});
                const pixel_point back = stored_point(at, orientation, place);
                EXPECT_EQ(back.x, x);
                EXPECT_EQ(back.y, y);
            }
        // Together with the range check above, 15 distinct points mean that each pixel of the 5 by
        // 3 picture is filled exactly once.
        EXPECT_EQ(seen.size(), 15u);
    }
}

TEST(Geometry, TheHalvesShareTheRowsButAnOddLastOne)
{
    // 7 / 2 rounds down to 3, so the halves hold rows 0 to 2 and 3 to 5, and row 6 is left out.
    const half_place top = top_place(4, 7), bottom = bottom_place(4, 7);
    EXPECT_EQ(top.first_row, 0);
    EXPECT_EQ(bottom.first_row, 3);
    EXPECT_EQ(half_size(top).width, 4);
    EXPECT_EQ(half_size(top).height, 3);
    EXPECT_EQ(half_size(bottom).height, 3);
    // The loops go one step past each edge of the picture, so a bound that is off by one shows up.
    for (long long y = -1; y <= 7; ++y)
        for (long long x = -1; x <= 4; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const bool inside = x >= 0 && x < 4;
            EXPECT_EQ(in_half({x, y}, top), inside && y >= 0 && y < 3);
            EXPECT_EQ(in_half({x, y}, bottom), inside && y >= 3 && y < 6);
            EXPECT_EQ(in_either_half({x, y}, bottom), inside && y >= 0 && y < 6);
        }
}

} // namespace
