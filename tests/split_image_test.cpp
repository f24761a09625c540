/*
 * Splits small bitmaps made of known rows into a top and a bottom file, then loads the files back
 * and compares their rows, names, permissions and messages. Most tests go through split, which
 * locks the bitmap, builds the jobs, runs them on a pool and only then reports the pair and writes
 * the held lines. The last test calls start_halving instead, since a refused picture yields no
 * jobs to run.
 */
#include "batch/work_pool.h"
#include "fixtures.h"
#include "picture/halve_picture.h"
#include "picture/split_image.h"

#include <cstdio>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

bool ends_with(const std::string &text, const std::string &end)
{
    // The size test comes first: for a text shorter than end the subtraction would wrap around and
    // compare would throw.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Halves bitmap as the tool does, on a pool of two threads, in the format
// the first path's extension names, and writes the lines it held.
bool split(ALLEGRO_BITMAP *bitmap, const std::string &first, const std::string &second)
{
    // rows points into the locked region, so the lock is declared before the pool and the tasks
    // and is released after them, when split returns.
    const bitmap_lock lock(bitmap, al_get_bitmap_format(bitmap), ALLEGRO_LOCK_READONLY);
    EXPECT_TRUE(lock.region);
    const picture_rows rows{lock.region,
                            al_get_bitmap_format(bitmap),
                            {al_get_bitmap_width(bitmap), al_get_bitmap_height(bitmap)}};
    // Anything not ending in .png is written as JPEG, and the second path's extension is not
    // looked at.
    const picture_format format =
        ends_with(first, ".png") ? picture_format::png : picture_format::jpeg;
    work_pool pool(2);
    const halving how;
    // The tasks work with pair and lines, so both are declared before them and outlive them.
    pair_save pair;
    held_lines lines;
    std::vector<job> tasks = split_image(rows, first, second, format, how, pair, lines);
    run_together(pool, tasks);
    // Comes after the tasks have run, as the pair's result is not known earlier; its answer is
    // what split returns.
    const bool saved = report_pair(pair, lines);
    write_held(lines);
    std::fflush(stdout);
    return saved;
}

class SplitImage : public testing::Test {
  protected:
    void SetUp() override
    {
        start_allegro();
    }

    std::string in_scratch(const std::string &name) const
    {
        return (scratch.path / name).string();
    }

    // A member of the fixture, so each test gets a folder object of its own and may reuse names
    // such as a_01.png.
    scratch_folder scratch;
};

struct size_case {
    int width, height;
};

TEST_F(SplitImage, PngHalvesHoldExactlyTheirRows)
{
    // Odd heights lose their last row; two rows give one row each.
    for (const size_case size : {size_case{5, 7}, size_case{4, 6}, size_case{3, 2}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const picture source = row_pattern(size.width, size.height, true);
        // Integer division drops the odd row: height 7 gives 3, so the halves hold rows 0 to 2 and
        // 3 to 5, and row 6 is in neither.
        const int half = size.height / 2;

        // The temporary bitmap lives until the end of this full expression, which covers the whole
        // split. Later sizes write over the files of earlier ones.
        EXPECT_TRUE(split(to_bitmap(source).get(), in_scratch("a_01.png"), in_scratch("a_02.png")));

        EXPECT_EQ(load_picture(in_scratch("a_01.png")), rows_of(source, 0, half));
        EXPECT_EQ(load_picture(in_scratch("a_02.png")), rows_of(source, half, half));
    }
}

TEST_F(SplitImage, JpegHalvesHaveTheirSizeAndRows)
{
    const picture source = row_pattern(5, 7);

    EXPECT_TRUE(split(to_bitmap(source).get(), in_scratch("a_01.jpg"), in_scratch("a_02.jpg")));

    const picture top = load_picture(in_scratch("a_01.jpg"));
    const picture bottom = load_picture(in_scratch("a_02.jpg"));
    ASSERT_EQ(top.size(), 3u);
    ASSERT_EQ(bottom.size(), 3u);
    EXPECT_EQ(top[0].size(), 5u);
    // JPEG is lossy, so pixels cannot be compared for equality; each loaded row is matched to the
    // source row it is closest to. Row 6 must not turn up.
    EXPECT_EQ(nearest_rows(top, source), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(nearest_rows(bottom, source), (std::vector<int>{3, 4, 5}));
    // The format asked for chose the encoder.
    EXPECT_EQ(read_file(in_scratch("a_01.jpg")).substr(0, 2), "\xFF\xD8");
}

TEST_F(SplitImage, LeavesThePictureAsItWasForTheNextCall)
{
    const picture source = row_pattern(4, 5, true);
    const bitmap_ptr bitmap = to_bitmap(source);

    EXPECT_TRUE(split(bitmap.get(), in_scratch("a_01.jpg"), in_scratch("a_02.jpg")));
    // Compared between two splits of the same bitmap, so a change made by the JPEG pass shows here
    // and not as a puzzling PNG failure.
    EXPECT_EQ(from_bitmap(bitmap.get()), source);
    EXPECT_TRUE(split(bitmap.get(), in_scratch("a_01.png"), in_scratch("a_02.png")));
    // Five rows make halves of 2, so the second file holds the 2 rows starting at row 2.
    EXPECT_EQ(load_picture(in_scratch("a_02.png")), rows_of(source, 2, 2));
}

TEST_F(SplitImage, ReportsBothPathsOnlyWhenBothWereSaved)
{
    const bitmap_ptr bitmap = to_bitmap(row_pattern(3, 4));
    const std::string top = in_scratch("a_01.png");
    const std::string bottom = in_scratch("a_02.png");

    CaptureStdout();
    EXPECT_TRUE(split(bitmap.get(), top, bottom));
    EXPECT_EQ(GetCapturedStdout(), "Splitting...\nSaved splits " + top + " and " + bottom + "\n");

    const std::string missing = in_scratch("missing");
    CaptureStdout();
    CaptureStderr();
    // Both halves fail, and each is reported with its own path: a failure of the first does not
    // hide the second.
    EXPECT_FALSE(split(bitmap.get(), missing + "/a_01.jpg", missing + "/a_02.jpg"));
    const std::string no_such_folder =
        ": cannot write: no such folder (run halve in the folder that holds source/, output/ and "
        "output_png/)\n";
    EXPECT_EQ(GetCapturedStderr(), "halve: " + missing + "/a_01.jpg" + no_such_folder +
                                       "halve: " + missing + "/a_02.jpg" + no_such_folder);
    // The opening line is still written, but no Saved line follows it.
    EXPECT_EQ(GetCapturedStdout(), "Splitting...\n");
    EXPECT_FALSE(fs::exists(missing));
}

// A new output gets the usual permissions, 0666 less the umask; a replaced
// one keeps those its user gave it.
TEST_F(SplitImage, ReplacesOutputsKeepingTheirPermissionsAndLeavesNothingElse)
{
    // Only the first output exists beforehand, so one call covers both a replaced file and a new
    // one.
    write_file(in_scratch("a_01.png"), "older picture");
#ifndef _WIN32
    // Mode 0604 differs from the 0640 a new file gets under umask 027 (0666 less 027), so the kept
    // permissions cannot come about by chance.
    const auto kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
    fs::permissions(in_scratch("a_01.png"), kept);
    const mode_t previous = umask(027);
#endif
    const bool saved =
        split(to_bitmap(row_pattern(3, 4)).get(), in_scratch("a_01.png"), in_scratch("a_02.png"));
#ifndef _WIN32
    // The umask belongs to the whole process, so it is put back before any check, lest later tests
    // inherit it.
    umask(previous);
#endif

    EXPECT_TRUE(saved);
    // Comparing the full set of names also catches a temporary file left behind.
    EXPECT_EQ(names_in(scratch.path), (std::set<std::string>{"a_01.png", "a_02.png"}));
#ifndef _WIN32
    EXPECT_EQ(fs::status(in_scratch("a_01.png")).permissions(), kept);
    EXPECT_EQ(fs::status(in_scratch("a_02.png")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    // Two rows, half of the picture's four, show that the older content was really replaced by a
    // picture.
    EXPECT_EQ(load_picture(in_scratch("a_01.png")).size(), 2u);
}

// The picture's own path refuses it, before any pair is split.
TEST_F(SplitImage, RefusesAPictureThatHasNoHalves)
{
    // One row is the tallest picture without halves, as 1 / 2 gives 0 rows each.
    const std::string bytes = encoded_bytes(to_bitmap(row_pattern(4, 1)).get(), true);
    const output_names outputs{in_scratch("a_01.jpg"), in_scratch("a_02.jpg"),
                               in_scratch("a_01.png"), in_scratch("a_02.png")};
    picture_halving halving;
    halving_outcome outcome;
    const std::vector<job> tasks = start_halving(bytes, read_picture_header(bytes), "source/a.jpg",
                                                 "a.jpg", outputs, UINT64_MAX, halving, outcome);
    EXPECT_TRUE(tasks.empty());
    // Capture starts after start_halving has returned, so the text checked below is what
    // outcome.opening held until write_held.
    CaptureStdout();
    CaptureStderr();
    write_held(outcome.opening);
    std::fflush(stdout);
    EXPECT_EQ(GetCapturedStderr(),
              "halve: source/a.jpg: cannot halve: picture is less than 2 pixels tall\n");
    EXPECT_EQ(GetCapturedStdout(), "Processing a.jpg\n");
    EXPECT_TRUE(outcome.jpeg_lines.empty() && outcome.png_lines.empty());
    EXPECT_TRUE(names_in(scratch.path).empty());
}

} // namespace
