// Under any limit on its address space, the tool either halves a picture or
// refuses it with the memory line, and goes on with the next one: it never
// crashes, whatever the format and however the decoder works.

#include "fixtures.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace {

// Writes large pictures a row at a time, runs the tool on them as a separate process, and judges
// it by its exit status, its diagnostics and the files it leaves. Away from Windows the sweep
// repeats this for four source formats under 31 address-space limits; on Windows one picture too
// big for a 32-bit process takes its place. A small good.jpg goes into each batch to show that a
// refusal does not end it.
constexpr int side = 4000;
constexpr unsigned long mebibyte = 1024 * 1024;

// Broad bands of colour, so that encoding the halves stays quick.
void fill_row(std::vector<unsigned char> &row, int width, int y, int channels)
{
    // The divisions are whole-number ones, so red steps every 500 columns and green every 1000
    // rows: x = 1700 gives 3 * 30 = 90. Wider pictures wrap at the cast: x = 19999 gives 39 * 30 =
    // 1170, stored as 146.
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < channels; ++c)
            row[static_cast<std::size_t>(x * channels + c)] =
                static_cast<unsigned char>(c == 0   ? x / 500 * 30
                                           : c == 1 ? y / 1000 * 60
                                                    : 200);
}

std::FILE *open_for_writing(const fs::path &path)
{
#ifdef _WIN32
    // A path holds wide characters on Windows, which fopen does not take.
    return _wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

void write_jpeg(const fs::path &path, bool progressive, int width = side, int height = side)
{
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(open_for_writing(path),
                                                                  &std::fclose);
    // A fatal assertion returns from this function only, so a caller that needs the file must
    // check for the failure itself.
    ASSERT_TRUE(file);
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The error handler goes in before jpeg_create_compress, which may already report through it.
    // The standard one ends the whole test process on an error, so nothing after it checks for
    // failure.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file.get());
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // The scan script depends on the component count and colour space that jpeg_set_defaults has
    // settled, and must be in place before compression starts.
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        fill_row(row, width, y, 3);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
}

#ifndef _WIN32
void write_png(const fs::path &path, bool interlaced)
{
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(open_for_writing(path),
                                                                  &std::fclose);
    ASSERT_TRUE(file);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file.get());
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The fastest deflate level: the size of the file does not matter here, only that of the
    // picture.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    std::vector<unsigned char> row(side * 3);
    for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass)
        for (int y = 0; y < side; ++y) {
            fill_row(row, side, y, 3);
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}

// Whether the file at path decodes whole, to the size of a half.
bool decodes_to_a_half(const fs::path &path)
{
    // A failed load gives a null pointer, which counts as not decoding. The picture is cut across
    // its height, so a half is 4000 x 2000.
    const bitmap_ptr half(al_load_bitmap_flags(path.c_str(), ALLEGRO_NO_PREMULTIPLIED_ALPHA));
    return half && al_get_bitmap_width(half.get()) == side &&
           al_get_bitmap_height(half.get()) == side / 2;
}

struct sweep_format {
    const char *title;
    // Must end in a dot and three letters, since the test cuts four characters off: "big.jpg.png"
    // leaves "big.jpg", whose first half is then "big.jpg_01.jpg".
    const char *name;
    void (*write)(const fs::path &);
    const char *half_extension;
};

const sweep_format formats[] = {
    {"baseline JPEG", "big.jpg", [](const fs::path &p) { write_jpeg(p, false); }, ".jpg"},
    {"progressive JPEG", "big.jpg", [](const fs::path &p) { write_jpeg(p, true); }, ".jpg"},
    {"plain PNG", "big.jpg.png", [](const fs::path &p) { write_png(p, false); }, ".jpg"},
    {"interlaced PNG", "big.jpg.png", [](const fs::path &p) { write_png(p, true); }, ".jpg"},
};

// A working folder of its own for each limit, so that the runs can go at once.
struct sweep_run {
    unsigned long limit_mib;
    fs::path work;
    // Zero until the run is started.
    int pid;
};

TEST(MemorySweep, EveryLimitGivesWholeHalvesOrTheRefusalAndTheBatchGoesOn)
{
    if (under_address_sanitizer())
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    start_allegro();
    for (const sweep_format &format : formats) {
        SCOPED_TRACE(format.title);
        scratch_folder scratch;
        const fs::path big = scratch.path / format.name;
        format.write(big);
        // Stops here if the writer's own assertion failed, as that one left only the writer.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        // The ".jpg" pass names the halves after the name less its last four characters.
        const std::string base = std::string(format.name).substr(0, std::strlen(format.name) - 4);

        std::vector<sweep_run> runs;
        for (unsigned long limit = 100; limit <= 400; limit += 10) {
            const fs::path work = scratch.path / std::to_string(limit);
            for (const char *folder : {"source", "output", "output_png"})
                fs::create_directories(work / folder);
            fs::copy_file(big, work / "source" / format.name);
            save_picture(row_pattern(3, 4), work / "source/good.jpg");
            runs.push_back({limit, work, 0});
        }
        // A few at a time: each may take a few hundred MiB.
        constexpr std::size_t at_once = 11;
        // The 31 runs go in groups of 11, 11 and 9. All of a group start before the first is
        // waited for, and the next group starts once the whole group has been collected.
        for (std::size_t first = 0; first < runs.size(); first += at_once) {
            const std::size_t last = std::min(runs.size(), first + at_once);
            for (std::size_t i = first; i < last; ++i) {
                run_options options;
                options.address_space_limit = runs[i].limit_mib * mebibyte;
                runs[i].pid = start_halve(runs[i].work, runs[i].work, options);
            }
            for (std::size_t i = first; i < last; ++i) {
                const sweep_run &run = runs[i];
                SCOPED_TRACE(std::to_string(run.limit_mib) + " MiB");
                const run_result result = finish_halve(run.pid, run.work);
                EXPECT_TRUE(result.status == 0 || result.status == 1)
                    << result.status << " " << result.err;
                // The expected rows come from decoding the saved JPEG, not from row_pattern,
                // because JPEG is lossy; the PNG half is not, so it must match exactly.
                EXPECT_EQ(load_picture(run.work / "output_png/good_02.png"),
                          rows_of(load_picture(run.work / "source/good.jpg"), 2, 2))
                    << "the next picture of the batch";
                if (result.status == 0) {
                    for (const char *half : {"_01", "_02"})
                        for (const fs::path &path :
                             {run.work / "output" / (base + half + format.half_extension),
                              run.work / "output_png" / (base + half + ".png")})
                            EXPECT_TRUE(decodes_to_a_half(path)) << path;
                    continue;
                }
                const names ours = our_diagnostics_of(result.err);
                ASSERT_EQ(ours.size(), 1u) << result.err;
                const std::string &line = *ours.begin();
                // The size is spelt out, so it must change together with side.
                EXPECT_NE(line.find(": too large for the memory available: 4000x4000 needs "),
                          std::string::npos)
                    << line;
                // The line may also come without "skipped"; then the number of halves is left
                // unchecked.
                if (line.find(": skipped: ") != std::string::npos) {
                    EXPECT_EQ(names_in(run.work / "output").size(), 2u)
                        << "a refused picture leaves no half, the good one two";
                }
            }
        }
    }
}
#endif

#ifdef _WIN32
using AddressSpace = working_folder_test;

// A 32-bit process can address a few GiB at most, whatever memory the
// machine has: a real picture whose halving needs more is refused before it
// is decoded, and the batch goes on.
TEST_F(AddressSpace, APictureBeyondWhatTheProcessCanAddressIsRefusedAndTheBatchGoesOn)
{
    constexpr int huge_side = 20000; // 1.5 GiB decoded, 3 GiB with its halves
    // Baseline and written by rows, so this process needs a row buffer of only 60,000 bytes, not
    // the whole picture.
    write_jpeg(source("huge.jpg"), false, huge_side, huge_side);
    save_picture(row_pattern(3, 4), source("good.jpg"));

    const run_result result = run();

    EXPECT_EQ(result.status, 1);
    const names ours = our_diagnostics_of(result.err);
    ASSERT_EQ(ours.size(), 1u) << result.err;
    // Searching backwards from position 0 can match only there, so this tests how the line starts.
    EXPECT_EQ(ours.begin()->rfind("halve: source/huge.jpg: skipped: too large for the memory "
                                  "available: 20000x20000 needs ",
                                  0),
              0u)
        << *ours.begin();
    EXPECT_EQ(names_in(work / "output"), (names{"good_01.jpg", "good_02.jpg"}));
    EXPECT_EQ(names_in(work / "output_png"), (names{"good_01.png", "good_02.png"}));
    // 300 MiB is about a fifth of the decoded picture, so a run that had decoded it whole before
    // refusing would fail here.
    EXPECT_LT(result.peak_kib, 300 * 1024);
}
#endif

} // namespace
