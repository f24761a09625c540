#include "fixtures.h"
#include "split_image.h"
#include "upright.h"

#include <gtest/gtest.h>

namespace {

// Every pixel of a stored picture differs from every other, so a wrong turn
// or mirror moves some pixel where it does not belong.
picture labelled(int width, int height)
{
    picture pixels(height, std::vector<rgba>(width));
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
    const int previous = al_get_new_bitmap_format();
    al_set_new_bitmap_format(format);
    bitmap_ptr bitmap = to_bitmap(pixels);
    al_set_new_bitmap_format(previous);
    return bitmap;
}

bitmap_ptr blank(int format, int width, int height)
{
    const int previous = al_get_new_bitmap_format();
    al_set_new_bitmap_format(format);
    bitmap_ptr bitmap(al_create_bitmap(width, height));
    al_set_new_bitmap_format(previous);
    return bitmap;
}

class Upright : public testing::Test {
  protected:
    void SetUp() override
    {
        start_allegro();
    }
};

TEST_F(Upright, QuarterTurnsSwapTheSize)
{
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const picture_size size = upright_size(4, 7, orientation);
        EXPECT_EQ(size.width, orientation >= 5 ? 7 : 4) << orientation;
        EXPECT_EQ(size.height, orientation >= 5 ? 4 : 7) << orientation;
    }
}

TEST_F(Upright, QuarterTurnClockwiseByHand)
{
    // Stored  a b c   shown  d a
    //         d e f          e b
    //                        f c
    const picture stored = labelled(3, 2);
    const picture expected{
        {stored[1][0], stored[0][0]}, {stored[1][1], stored[0][1]}, {stored[1][2], stored[0][2]}};
    const bitmap_ptr source = bitmap_in(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, stored);
    const bitmap_ptr half = blank(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, 2, 3);
    ASSERT_TRUE(fill_upright_half(source.get(), 6, 0, half.get()));
    EXPECT_EQ(from_bitmap(half.get()), expected);
}

TEST_F(Upright, EveryOrientationGivesTheShownTopAndBottom)
{
    // Odd both ways, so each orientation has a dropped row of its own.
    const picture stored = labelled(5, 7);
    const struct {
        const char *name;
        int picture_format, half_format;
        bool alpha_kept;
    } formats[] = {
        {"as loaded, into a PNG half", ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE,
         ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, true},
        {"as loaded, into a JPEG half", ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE,
         ALLEGRO_PIXEL_FORMAT_BGR_888, false},
        {"the library's default, into a PNG half", ALLEGRO_PIXEL_FORMAT_ARGB_8888,
         ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, true},
        {"no alpha, into a PNG half", ALLEGRO_PIXEL_FORMAT_RGB_888,
         ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, false},
        {"no alpha, into a JPEG half", ALLEGRO_PIXEL_FORMAT_XRGB_8888, ALLEGRO_PIXEL_FORMAT_BGR_888,
         false},
        {"alpha last, into a JPEG half", ALLEGRO_PIXEL_FORMAT_RGBA_8888,
         ALLEGRO_PIXEL_FORMAT_RGB_888, false},
    };
    for (const auto &format : formats) {
        const bitmap_ptr source = bitmap_in(format.picture_format, stored);
        ASSERT_EQ(al_get_bitmap_format(source.get()), format.picture_format);
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(format.name) + ", orientation " + std::to_string(orientation));
            picture view = shown(stored, orientation);
            if (!format.alpha_kept)
                view = opaque(view);
            const int width = static_cast<int>(view[0].size());
            const int rows = static_cast<int>(view.size()) / 2;

            const bitmap_ptr top = blank(format.half_format, width, rows);
            const bitmap_ptr bottom = blank(format.half_format, width, rows);
            ASSERT_TRUE(fill_upright_half(source.get(), orientation, 0, top.get()));
            ASSERT_TRUE(fill_upright_half(source.get(), orientation, rows, bottom.get()));

            EXPECT_EQ(from_bitmap(top.get()), rows_of(view, 0, rows));
            EXPECT_EQ(from_bitmap(bottom.get()), rows_of(view, rows, rows));
        }
        const bool picture_alpha = format.picture_format != ALLEGRO_PIXEL_FORMAT_RGB_888 &&
                                   format.picture_format != ALLEGRO_PIXEL_FORMAT_XRGB_8888;
        EXPECT_EQ(from_bitmap(source.get()), picture_alpha ? stored : opaque(stored))
            << "the picture is only read";
    }
}

TEST_F(Upright, PicturesLargerThanATileTurnWhole)
{
    // Wider and taller than the tiles a quarter turn is copied in, and not
    // a multiple of them.
    picture stored(150, std::vector<rgba>(133));
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 133; ++x)
            stored[y][x] = {x, y, (x * 7 + y * 13) & 0xFF, (x + 3 * y) & 0xFF};
    const bitmap_ptr source = bitmap_in(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, stored);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const picture view = opaque(shown(stored, orientation));
        const int width = static_cast<int>(view[0].size());
        const int rows = static_cast<int>(view.size()) / 2;
        const bitmap_ptr bottom = blank(ALLEGRO_PIXEL_FORMAT_BGR_888, width, rows);
        ASSERT_TRUE(fill_upright_half(source.get(), orientation, rows, bottom.get()));
        EXPECT_EQ(from_bitmap(bottom.get()), rows_of(view, rows, rows));
    }
}

TEST_F(Upright, UprightCopyMatchesTheLibrarysDraw)
{
    const picture stored = labelled(6, 5);
    const bitmap_ptr source = bitmap_in(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, stored);
    const std::string path = "a_02.png";
    const bitmap_ptr drawn = cut_half(source.get(), 2, 2, path);
    const bitmap_ptr copied = blank(al_get_bitmap_format(drawn.get()), 6, 2);
    ASSERT_TRUE(fill_upright_half(source.get(), 1, 2, copied.get()));
    EXPECT_EQ(from_bitmap(copied.get()), from_bitmap(drawn.get()));
}

TEST_F(Upright, RefusesRowsOutsideThePictureOrAWrongWidth)
{
    const bitmap_ptr source = bitmap_in(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, labelled(4, 6));
    const bitmap_ptr turned_half = blank(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, 6, 2);
    const bitmap_ptr stored_half = blank(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, 4, 3);
    EXPECT_FALSE(fill_upright_half(source.get(), 1, 0, turned_half.get()));
    EXPECT_FALSE(fill_upright_half(source.get(), 6, 0, stored_half.get()));
    EXPECT_FALSE(fill_upright_half(source.get(), 6, 3, turned_half.get()));
    EXPECT_FALSE(fill_upright_half(source.get(), 6, -1, turned_half.get()));
    EXPECT_TRUE(fill_upright_half(source.get(), 6, 2, turned_half.get()));
    EXPECT_FALSE(fill_upright_half(source.get(), 1, 4, stored_half.get()));
    EXPECT_TRUE(fill_upright_half(source.get(), 1, 3, stored_half.get()));

    const bitmap_ptr sixteen_bits = blank(ALLEGRO_PIXEL_FORMAT_RGB_565, 4, 3);
    EXPECT_FALSE(fill_upright_half(source.get(), 1, 0, sixteen_bits.get()));
}

} // namespace
