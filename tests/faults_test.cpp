#include "fixtures.h"
#include "picture_header.h"

#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

constexpr unsigned long mebibyte = 1024 * 1024;

struct memory_case {
    std::string title;
    std::function<void(const fs::path &picture, const fs::path &scratch)> arrange;
    std::string diagnostic;
};

#ifndef _WIN32
// ".hv" and four letters or digits, as the tool names its temporary files.
bool is_temporary_name(const std::string &name)
{
    return name.size() == 7 && name.rfind(".hv", 0) == 0 &&
           std::all_of(name.begin() + 3, name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}
#endif

class Faults : public working_folder_test {
  protected:
    // Starts a run and returns once it is writing a temporary file into
    // folder, or after ten seconds.
    int start_and_wait_for_temporary(const std::string &folder) const
    {
        const int pid = start_halve(work, scratch.path);
        for (int i = 0; i < 1000; ++i) {
            for (const std::string &name : names_in(work / folder))
                if (name.rfind(".hv", 0) == 0)
                    return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no temporary file appeared in " << folder;
        return pid;
    }

    // Runs each case's huge.jpg beside a good picture: the huge one is
    // refused with its memory line, the good one halved, and the run's
    // memory stays small.
    void expect_refused(const std::vector<memory_case> &cases, const run_options &options)
    {
        for (const memory_case &c : cases) {
            SCOPED_TRACE(c.title);
            start_afresh();
            save_picture(row_pattern(3, 4), source("good.jpg"));
            c.arrange(source("huge.jpg"), scratch.path);

            const run_result result = run(options);

            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(our_diagnostics_of(result.err), names{c.diagnostic});
            EXPECT_EQ(names_in(work / "output"), (names{"good_01.jpg", "good_02.jpg"}));
            EXPECT_LT(result.peak_kib, 300 * 1024);
        }
    }
};

#ifndef _WIN32
// A picture big enough that saving it takes a good part of a second.
void save_large_noise(const fs::path &path)
{
    save_picture(noise_pattern(2400, 1600), path);
}
#endif

// Writes a small JPEG whose frame header claims width x height.
void write_jpeg_claiming(const fs::path &path, int width, int height, const fs::path &scratch)
{
    save_picture(row_pattern(3, 4), scratch / "small.jpg");
    std::string bytes = read_file(scratch / "small.jpg");
    const std::size_t frame = bytes.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    bytes[frame + 5] = static_cast<char>(height >> 8);
    bytes[frame + 6] = static_cast<char>(height & 0xFF);
    bytes[frame + 7] = static_cast<char>(width >> 8);
    bytes[frame + 8] = static_cast<char>(width & 0xFF);
    write_file(path, bytes);
}

TEST(PictureHeader, ReadsTheSizeOfEveryFormatTheLibrarySaves)
{
    start_allegro();
    scratch_folder scratch;
#ifdef _WIN32
    // The Windows build's image library has no WebP codec.
    const auto formats = {".jpg", ".png", ".bmp", ".pcx", ".tga"};
#else
    const auto formats = {".jpg", ".png", ".bmp", ".pcx", ".tga", ".webp"};
#endif
    for (const char *format : formats) {
        SCOPED_TRACE(format);
        const fs::path path = scratch.path / (std::string("picture") + format);
        save_picture(row_pattern(7, 5), path);
        int width = 0, height = 0;
        EXPECT_TRUE(read_picture_size(read_file(path), format, width, height));
        EXPECT_EQ(width, 7);
        EXPECT_EQ(height, 5);
        EXPECT_FALSE(read_picture_size(read_file(path).substr(0, 10), format, width, height));
    }
}

#ifndef _WIN32
TEST_F(Faults, AFullDiskInAPngSaveKeepsEverythingElse)
{
    save_picture(noise_pattern(256, 256), source("noise.jpg"));
    write_file(work / "output_png/noise_01.png", "previous");

    // The JPEG halves fit under the limit, the PNG ones do not.
    run_options options;
    options.file_size_limit = 60 * 1024;
    const run_result result = run(options);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(our_diagnostics_of(result.err),
              (names{"halve: output_png/noise_01.png: cannot write: file too large",
                     "halve: output_png/noise_02.png: cannot write: file too large"}));
    EXPECT_EQ(load_picture(work / "output/noise_01.jpg").size(), 128u);
    EXPECT_EQ(load_picture(work / "output/noise_02.jpg").size(), 128u);
    EXPECT_EQ(names_in(work / "output_png"), names{"noise_01.png"});
    EXPECT_TRUE(read_file(work / "output_png/noise_01.png") == "previous");
}

TEST_F(Faults, AKilledRunLeavesOnlyWholeOutputsAndAMarkedTemporary)
{
    save_large_noise(source("big.jpg"));
    const int pid = start_and_wait_for_temporary("output_png");
    kill(pid, SIGKILL);
    EXPECT_EQ(finish_halve(pid, scratch.path).status, 128 + SIGKILL);

    int temporaries = 0;
    for (const char *folder : {"output", "output_png"})
        for (const std::string &name : names_in(work / folder)) {
            if (is_temporary_name(name)) {
                ++temporaries;
                continue;
            }
            const picture half = load_picture(work / folder / name);
            EXPECT_EQ(half.size(), 800u) << name;
            EXPECT_EQ(half.empty() ? 0u : half[0].size(), 2400u) << name;
        }
    EXPECT_LE(temporaries, 1);
}

TEST_F(Faults, AnOutputFolderRemovedDuringARunIsReported)
{
    save_large_noise(source("big.jpg"));
    const int pid = start_and_wait_for_temporary("output_png");
    fs::remove_all(work / "output_png");
    const run_result result = finish_halve(pid, scratch.path);

    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(": cannot write: folder output_png does not exist\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(names_in(work / "output"), (names{"big_01.jpg", "big_02.jpg"}));
}

TEST_F(Faults, AReadOnlyOutputFolderIsReported)
{
    if (geteuid() == 0 && !getpwnam("nobody"))
        GTEST_SKIP() << "running as root without a user 'nobody' to drop to";
    save_picture(row_pattern(3, 4), source("good.jpg"));
    fs::permissions(scratch.path, fs::perms::owner_all | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(work, fs::perms::all);
    fs::permissions(work / "output", fs::perms::all);
    fs::permissions(work / "output_png", fs::perms::owner_read | fs::perms::owner_exec |
                                             fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
    // The captured output is written by the unprivileged run too.
    fs::permissions(scratch.path, fs::perms::all);
    run_options options;
    options.as_nobody = true;
    const run_result result = run(options);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(our_diagnostics_of(result.err),
              (names{"halve: output_png/good_01.png: cannot write: folder output_png is not "
                     "writable",
                     "halve: output_png/good_02.png: cannot write: folder output_png is not "
                     "writable"}));
    EXPECT_EQ(names_in(work / "output"), (names{"good_01.jpg", "good_02.jpg"}));
}

TEST_F(Faults, APictureTooLargeForTheMemoryIsRefusedAndTheBatchGoesOn)
{
    if (under_address_sanitizer())
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    const std::vector<memory_case> cases = {
        {"a real picture",
         [](const fs::path &picture, const fs::path &) {
             const bitmap_ptr big(al_create_bitmap(6400, 6400), &al_destroy_bitmap);
             al_set_target_bitmap(big.get());
             al_clear_to_color(al_map_rgb(200, 40, 40));
             al_set_target_bitmap(nullptr);
             ASSERT_TRUE(al_save_bitmap(picture.c_str(), big.get()));
         },
         "halve: source/huge.jpg: skipped: too large for the memory available: 6400x6400 needs "
         "313 MiB"},
        {"a tiny file claiming an enormous picture",
         [](const fs::path &picture, const fs::path &scratch) {
             write_jpeg_claiming(picture, 60000, 60000, scratch);
         },
         "halve: source/huge.jpg: skipped: too large for the memory available: 60000x60000 "
         "needs 27466 MiB"},
    };
    run_options options;
    options.address_space_limit = 300 * mebibyte;
    expect_refused(cases, options);
}

#endif

#ifdef _WIN32
// A 32-bit process cannot address what these pictures need, whatever memory
// the machine has.
TEST_F(Faults, APictureBeyondTheAddressSpaceIsRefusedAndTheBatchGoesOn)
{
    const std::vector<memory_case> cases = {
        {"less than 4 GiB, more than the address space holds in one piece",
         [](const fs::path &picture, const fs::path &scratch) {
             write_jpeg_claiming(picture, 22000, 22000, scratch);
         },
         "halve: source/huge.jpg: skipped: too large for the memory available: 22000x22000 "
         "needs 3693 MiB"},
        {"more than a 32-bit size can count",
         [](const fs::path &picture, const fs::path &scratch) {
             write_jpeg_claiming(picture, 60000, 60000, scratch);
         },
         "halve: source/huge.jpg: skipped: too large for the memory available: 60000x60000 "
         "needs 27466 MiB"},
    };
    expect_refused(cases, {});
}

TEST_F(Faults, AnOutputHeldOpenByAnotherProgramIsAnErrorLine)
{
    save_picture(row_pattern(3, 4), source("good.jpg"));
    const fs::path held_path = work / "output/good_01.jpg";
    write_file(held_path, "previous");
    // Held as most programs hold a file they read: others may read it, but
    // neither delete nor replace it.
    const HANDLE held = CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const run_result result = run();
    CloseHandle(held);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(our_diagnostics_of(result.err),
              names{"halve: output/good_01.jpg: cannot write: the file is in use by another "
                    "program, or read-only"});
    EXPECT_EQ(names_in(work / "output"), (names{"good_01.jpg", "good_02.jpg"}));
    EXPECT_TRUE(read_file(held_path) == "previous");
    EXPECT_EQ(names_in(work / "output_png"), (names{"good_01.png", "good_02.png"}));
}
#endif

// The picture and its two halves are all that halving holds at once: no
// half is copied again on its way to an encoder.
TEST_F(Faults, HalvingTakesAtMostTwiceTheDecodedPicture)
{
    if (under_address_sanitizer())
        GTEST_SKIP() << "AddressSanitizer's own memory would swamp the measure";
    constexpr int side = 3000;
    const bitmap_ptr big(al_create_bitmap(side, side), &al_destroy_bitmap);
    al_set_target_bitmap(big.get());
    al_clear_to_color(al_map_rgb(30, 90, 200));
    al_set_clipping_rectangle(0, 0, side, side / 3);
    al_clear_to_color(al_map_rgb(220, 40, 10));
    al_set_target_bitmap(nullptr);
    ASSERT_TRUE(al_save_bitmap(source("big.jpg").u8string().c_str(), big.get()));

    const run_result result = run();

    ASSERT_EQ(result.status, 0) << result.err;
    const long decoded_kib = 4L * side * side / 1024;
    // What the process holds besides the pictures: code, the library, buffers.
    const long rest_kib = 12 * 1024;
    EXPECT_LE(result.peak_kib, 2 * decoded_kib + rest_kib);
}

#ifndef _WIN32
TEST_F(Faults, ASocketNamedLikeAPictureIsNeverOpened)
{
    save_picture(row_pattern(3, 4), source("good.jpg"));
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = source("socket.jpg").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    listen(listener, 1);

    const run_result result = run();
    close(listener);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(our_diagnostics_of(result.err),
              names{"halve: source/socket.jpg: skipped: not a regular file"});
    EXPECT_EQ(names_in(work / "output"), (names{"good_01.jpg", "good_02.jpg"}));
}

TEST_F(Faults, ALongBatchNeitherGrowsNorLeaksFiles)
{
    const auto fill = [this](int pictures) {
        start_afresh();
        save_picture(row_pattern(6, 8), work / "one.jpg");
        for (int i = 0; i < pictures; ++i)
            fs::copy_file(work / "one.jpg", source("p" + std::to_string(i) + ".jpg"));
    };
    run_options options;
    // Enough for the standard streams, the library and one picture at a time.
    options.open_files_limit = 16;

    fill(100);
    const run_result short_batch = run(options);
    fill(2000);
    const run_result long_batch = run(options);

    EXPECT_EQ(short_batch.status, 0);
    EXPECT_EQ(long_batch.status, 0) << long_batch.err.substr(0, 500);
    EXPECT_EQ(names_in(work / "output").size(), 4000u);
    EXPECT_EQ(names_in(work / "output_png").size(), 4000u);
    EXPECT_EQ(load_picture(work / "output_png/p1999_02.png"),
              rows_of(load_picture(work / "one.jpg"), 4, 4))
        << "the last picture's bottom half";
    if (!under_address_sanitizer()) { // its quarantine grows with every free
        EXPECT_LE(long_batch.peak_kib, short_batch.peak_kib * 11 / 10);
    }
}

TEST_F(Faults, ValgrindFindsNoLeaksInASmallBatch)
{
    if (under_address_sanitizer())
        GTEST_SKIP() << "valgrind cannot run a sanitized build";
    if (std::system("command -v valgrind > /dev/null") != 0)
        GTEST_SKIP() << "valgrind is not installed";
    save_picture(row_pattern(5, 7), source("a.jpg"));
    save_picture(row_pattern(4, 6, true), source("b.jpg.png"));
    write_file(source("bad.jpg"), "\xFF\xD8\xFF\xD9");
    const std::string command = "cd '" + work.string() +
                                "' && valgrind --quiet --leak-check=full "
                                "--errors-for-leak-kinds=definite,indirect --error-exitcode=99 " +
                                halve_program() + " > /dev/null 2> '" +
                                (scratch.path / "valgrind.txt").string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1) << read_file(scratch.path / "valgrind.txt");
}
#endif

} // namespace
