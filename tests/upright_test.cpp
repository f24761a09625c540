/*
 * Checks that half of a picture, read row by row out of a locked Allegro bitmap, equals the same
 * rows of that picture turned as its orientation, 1 to 8, asks. The expected side is built in
 * plain vectors, where two mirrors and a transpose combine into the eight views. The tested side
 * puts the same pixels into a bitmap of a chosen format, locks it and copies rows out through a
 * half_view. Allegro has to be started before a bitmap is made, which the fixture does ahead of
 * each test.
 */
#include "bitmap/upright.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Every pixel of a stored picture differs from every other, so a wrong turn
// or mirror moves some pixel where it does not belong.
picture labelled(int width, int height)
{
    picture pixels(height, std::vector<rgba>(width));
    // Red depends on x alone and green on y alone, which makes the pixels differ. The values fit a
    // byte up to 6 wide and 8 high: x = 5 gives red 220, y = 7 gives green 255. Alpha stays below
    // 255 at these sizes, so a lost alpha shows too.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[y][x] = {20 + 40 * x, 10 + 35 * y, 250 - 11 * x - 17 * y, 100 + 10 * x + y};
    return pixels;
}

picture mirrored(const picture &p)
{
    picture result = p;
    for (auto &row : result)
        std::reverse(row.begin(), row.end());
    return result;
}

picture flipped(const picture &p)
{
    return picture(p.rbegin(), p.rend());
}

// Swaps rows and columns: 3 wide by 2 high becomes 2 wide by 3 high. The picture needs at least
// one row, as p[0] gives the width.
picture transposed(const picture &p)
{
    picture result(p[0].size(), std::vector<rgba>(p.size()));
    for (std::size_t y = 0; y < p.size(); ++y)
        for (std::size_t x = 0; x < p[0].size(); ++x)
            result[x][y] = p[y][x];
    return result;
}

// The picture as a viewer shows it for each orientation, built from plain
// mirrors and a transpose.
picture shown(const picture &stored, int orientation)
{
    // The innermost call comes first, and the order matters once a transpose is involved. For 6,
    // abc/def transposes to ad/be/cf, then mirrors to da/eb/fc; mirroring first would give
    // cf/be/ad, which is 8.
    switch (orientation) {
    case 2:
        return mirrored(stored);
    case 3:
        return flipped(mirrored(stored));
    case 4:
        return flipped(stored);
    case 5:
        return transposed(stored);
    case 6:
        return mirrored(transposed(stored)); // a quarter turn clockwise
    case 7:
        return flipped(mirrored(transposed(stored)));
    case 8:
        return flipped(transposed(stored)); // a quarter turn anticlockwise
    default:
        return stored;
    }
}

picture opaque(picture pixels)
{
    for (auto &row : pixels)
        for (rgba &p : row)
            p.a = 255;
    return pixels;
}

bitmap_ptr bitmap_in(int format, const picture &pixels)
{
    // The format for new bitmaps is Allegro state that outlives this call, so it is put back for
    // whatever makes a bitmap next.
    const int previous = al_get_new_bitmap_format();
    al_set_new_bitmap_format(format);
    bitmap_ptr bitmap = to_bitmap(pixels);
    al_set_new_bitmap_format(previous);
    return bitmap;
}

// Rows first_row.. of source as shown with orientation, rows of them, read
// as kind reads them; an RGB row reads as opaque.
picture read_half(ALLEGRO_BITMAP *source, int orientation, int first_row, int rows, row_bytes kind)
{
    // Locked in the bitmap's own format, the same one the half_view is told, so upright_row meets
    // the stored layout. The lock must last as long as half, which uses its region.
    const bitmap_lock lock(source, al_get_bitmap_format(source), ALLEGRO_LOCK_READONLY);
    const picture_size stored{al_get_bitmap_width(source), al_get_bitmap_height(source)};
    const picture_size turned = shown_size(stored, orientation);
    const half_view half{lock.region,
                         al_get_bitmap_format(source),
                         orientation,
                         {turned.width, turned.height, first_row, rows}};
    // The enumerator's value is the number of bytes a pixel takes in the output row.
    const int bytes = static_cast<int>(kind);
    picture pixels(rows, std::vector<rgba>(turned.width));
    std::vector<unsigned char> row(static_cast<std::size_t>(turned.width * bytes));
    for (int y = 0; y < rows; ++y) {
        // Here y counts from the start of the half, not of the picture; first_row reaches
        // upright_row through the half_view.
        upright_row(half, y, kind, row.data());
        for (int x = 0; x < turned.width; ++x) {
            const unsigned char *p = &row[static_cast<std::size_t>(x * bytes)];
            pixels[y][x] = {p[0], p[1], p[2], kind == row_bytes::rgba ? p[3] : 255};
        }
    }
    return pixels;
}

class Upright : public testing::Test {
  protected:
    void SetUp() override
    {
        start_allegro();
    }
};

// The expected pixels are written out one by one without shown, so a wrong idea of orientation 6
// there cannot hide here. All three rows are read as one half.
TEST_F(Upright, QuarterTurnClockwiseByHand)
{
    // Stored  a b c   shown  d a
    //         d e f          e b
    //                        f c
    const picture stored = labelled(3, 2);
    const picture expected{
        {stored[1][0], stored[0][0]}, {stored[1][1], stored[0][1]}, {stored[1][2], stored[0][2]}};
    const bitmap_ptr source = bitmap_in(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, stored);
    EXPECT_EQ(read_half(source.get(), 6, 0, 3, row_bytes::rgba), expected);
}

TEST_F(Upright, EveryOrientationGivesTheShownTopAndBottom)
{
    // Odd both ways, so each orientation has a dropped row of its own.
    const picture stored = labelled(5, 7);
    const struct {
        const char *name;
        int picture_format;
        row_bytes half_kind;
        bool alpha_kept;
    } formats[] = {
        {"as loaded, into a PNG half", ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, row_bytes::rgba, true},
        {"as loaded, into a JPEG half", ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, row_bytes::rgb, false},
        {"a JPEG picture, into a PNG half", ALLEGRO_PIXEL_FORMAT_BGR_888, row_bytes::rgba, false},
        {"the library's default, into a PNG half", ALLEGRO_PIXEL_FORMAT_ARGB_8888, row_bytes::rgba,
         true},
        {"no alpha, into a PNG half", ALLEGRO_PIXEL_FORMAT_RGB_888, row_bytes::rgba, false},
        {"no alpha, into a JPEG half", ALLEGRO_PIXEL_FORMAT_XRGB_8888, row_bytes::rgb, false},
        {"alpha last, into a JPEG half", ALLEGRO_PIXEL_FORMAT_RGBA_8888, row_bytes::rgb, false},
    };
    for (const auto &format : formats) {
        const bitmap_ptr source = bitmap_in(format.picture_format, stored);
        // Stops if the bitmap came out in another format, since the comparisons below would then
        // test something other than the entry's name says.
        ASSERT_EQ(al_get_bitmap_format(source.get()), format.picture_format);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(format.name) + ", orientation " + std::to_string(orientation));
            picture view = shown(stored, orientation);
            if (!format.alpha_kept)
                view = opaque(view);
            // Rounds down: orientations 1 to 4 show 7 rows, so the halves are rows 0-2 and 3-5; 5
            // to 8 show 5 rows, so they are 0-1 and 2-3.
            const int rows = static_cast<int>(view.size()) / 2;

            EXPECT_EQ(read_half(source.get(), orientation, 0, rows, format.half_kind),
                      rows_of(view, 0, rows));
            EXPECT_EQ(read_half(source.get(), orientation, rows, rows, format.half_kind),
                      rows_of(view, rows, rows));
        }
        // Not the same as alpha_kept, which also turns on the half: an ABGR picture read into an
        // RGB half loses alpha in the half but must keep it in the bitmap.
        const bool picture_alpha = format.picture_format != ALLEGRO_PIXEL_FORMAT_RGB_888 &&
                                   format.picture_format != ALLEGRO_PIXEL_FORMAT_BGR_888 &&
                                   format.picture_format != ALLEGRO_PIXEL_FORMAT_XRGB_8888;
        EXPECT_EQ(from_bitmap(source.get()), picture_alpha ? stored : opaque(stored))
            << "the picture is only read";
    }
}

TEST_F(Upright, LargerPicturesTurnWhole)
{
    // Red and green hold x and y themselves, so a misplaced pixel tells where it came from. The
    // sides differ, giving bottom halves of 75 rows upright and 66 when turned.
    picture stored(150, std::vector<rgba>(133));
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 133; ++x)
            stored[y][x] = {x, y, (x * 7 + y * 13) & 0xFF, (x + 3 * y) & 0xFF};
    const bitmap_ptr source = bitmap_in(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, stored);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const picture view = opaque(shown(stored, orientation));
        const int rows = static_cast<int>(view.size()) / 2;
        EXPECT_EQ(read_half(source.get(), orientation, rows, rows, row_bytes::rgb),
                  rows_of(view, rows, rows));
    }
}

TEST_F(Upright, HalvesAreTheShownRowsAndOnlyUprightMatchingRowsStandInPlace)
{
    const bitmap_ptr source = bitmap_in(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, labelled(4, 7));
    const bitmap_lock lock(source.get(), ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const picture_size shown = shown_size({4, 7}, orientation);
        const half_view top{lock.region, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, orientation,
                            top_place(shown.width, shown.height)};
        const half_view bottom{lock.region, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, orientation,
                               bottom_place(shown.width, shown.height)};
        // Null even for orientation 1, because three-byte output cannot be the four-byte pixels as
        // they lie in the bitmap.
        EXPECT_EQ(row_in_place(top, 0, row_bytes::rgb), nullptr);
        const unsigned char *in_place = row_in_place(bottom, 1, row_bytes::rgba);
        // This includes 4, whose shown rows are whole stored rows in reverse order: they too go
        // through upright_row.
        if (orientation != 1) {
            EXPECT_EQ(in_place, nullptr);
            continue;
        }
        ASSERT_NE(in_place, nullptr);
        // Four pixels of four bytes, the full row that must match the bytes found in place.
        std::vector<unsigned char> copied(4 * 4);
        upright_row(bottom, 1, row_bytes::rgba, copied.data());
        EXPECT_TRUE(std::equal(copied.begin(), copied.end(), in_place));
    }
    EXPECT_TRUE(is_readable_format(ALLEGRO_PIXEL_FORMAT_BGR_888));
    EXPECT_FALSE(is_readable_format(ALLEGRO_PIXEL_FORMAT_RGB_565));
}

} // namespace
