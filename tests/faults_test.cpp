#include "fixtures.h"
#include "sys/system.h"

#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

constexpr unsigned long mebibyte = 1024 * 1024;

struct memory_case {
    std::string title;
    std::function<void(const fs::path &picture, const fs::path &scratch)> arrange;
    std::string diagnostic_start; // up to the figure
};

// ".hv" and four letters or digits, as the tool names its temporary files.
bool is_temporary_name(const std::string &name)
{
    return name.size() == 7 && name.rfind(".hv", 0) == 0 &&
           std::all_of(name.begin() + 3, name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

class Faults : public working_folder_test {
  protected:
    // Starts a run that names its temporary files from the start, and
    // returns once it is writing one into folder, or after ten seconds.
    int start_and_wait_for_temporary(const std::string &folder) const
    {
        const named_temporaries_only named;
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
            // The figure depends on the decoder's working memory; the words do not.
            const names diagnostics = our_diagnostics_of(result.err);
            ASSERT_EQ(diagnostics.size(), 1u) << result.err;
            EXPECT_EQ(diagnostics.begin()->rfind(c.diagnostic_start, 0), 0u)
                << *diagnostics.begin();
            EXPECT_EQ(diagnostics.begin()->substr(diagnostics.begin()->size() - 4), " MiB");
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

#ifdef _WIN32
// Ended outright mid-save (taskkill /F), a run leaves no temporary file: each
// is made to go when its handle closes until all of it is written, and a
// process ended outright has its handles closed by the system.
TEST_F(Faults, ARunEndedOutrightLeavesNoTemporaryFile)
{
    save_picture(noise_pattern(2400, 1600), source("big.jpg"));
    const int pid = start_and_wait_for_temporary("output_png");
    const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(process, nullptr) << GetLastError();
    EXPECT_TRUE(TerminateProcess(process, 137)) << GetLastError();
    CloseHandle(process);
    EXPECT_EQ(finish_halve(pid, scratch.path).status, 137);

    for (const char *folder : {"output", "output_png"})
        for (const std::string &name : names_in(work / folder)) {
            EXPECT_FALSE(is_temporary_name(name)) << folder << "/" << name;
            EXPECT_EQ(load_picture(work / folder / name).size(), 800u) << name;
        }
}
#endif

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

// The four halves of a picture are written at once, so up to four
// temporary files may be left.
TEST_F(Faults, AKilledRunLeavesOnlyWholeOutputsAndMarkedTemporaries)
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
    EXPECT_LE(temporaries, 4);
}

// Whether folder's file system has unnamed files (O_TMPFILE).
bool has_unnamed_files(const fs::path &folder)
{
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Killed at any moment, as by the OOM killer, a run whose halves are all new
// leaves no temporary file, only whole halves: each half is written into an
// unnamed file, which gets its name only once all of it is on the disk.
TEST_F(Faults, AKillAtAnyMomentLeavesNoTemporaryWhereFilesCanBeUnnamed)
{
    if (!has_unnamed_files(work / "output")) {
        ASSERT_FALSE(tools_are_required()) << "the tests' folder has no unnamed files";
        GTEST_SKIP() << "the tests' folder has no unnamed files (O_TMPFILE)";
    }
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        save_picture(noise_pattern(480, 321), source(name));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run().status, 0);
    // The kills fall anywhere in a whole run's span, and a little past it.
    const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    std::mt19937 moments(20261219);
    std::uniform_int_distribution<long> moment(0, whole_run.count() * 5 / 4);
    constexpr int runs = 30;
    int outputs_seen = 0;
    for (int attempt = 0; attempt < runs; ++attempt) {
        const long after = moment(moments);
        SCOPED_TRACE("killed after " + std::to_string(after) + " us");
        for (const char *folder : {"output", "output_png"})
            for (const std::string &name : names_in(work / folder))
                fs::remove(work / folder / name);
        const int pid = start_halve(work, scratch.path);
        std::this_thread::sleep_for(std::chrono::microseconds(after));
        kill(pid, SIGKILL);
        finish_halve(pid, scratch.path);
        for (const char *folder : {"output", "output_png"})
            for (const std::string &name : names_in(work / folder)) {
                ++outputs_seen;
                ASSERT_FALSE(is_temporary_name(name)) << folder << "/" << name;
                const picture half = load_picture(work / folder / name);
                EXPECT_EQ(half.size(), 160u) << name;
            }
    }
    // Some kills came after some halves were saved.
    EXPECT_GT(outputs_seen, 0);
}

TEST_F(Faults, AnOutputFolderRemovedDuringARunIsReported)
{
    save_large_noise(source("big.jpg"));
    const int pid = start_and_wait_for_temporary("output_png");
    // The run may add the other half's temporary while the folder goes.
    std::error_code busy;
    for (int attempt = 0; attempt < 100 && fs::exists(work / "output_png"); ++attempt)
        fs::remove_all(work / "output_png", busy);
    const run_result result = finish_halve(pid, scratch.path);

    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("output_png/big_0"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(": cannot write: no such folder (run halve in the folder that holds "
                              "source/, output/ and output_png/)\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(names_in(work / "output"), (names{"big_01.jpg", "big_02.jpg"}));
}

TEST_F(Faults, AReadOnlyOutputFolderIsReported)
{
    if (geteuid() == 0 && !getpwnam("nobody")) {
        ASSERT_FALSE(tools_are_required()) << "no user 'nobody' to drop to";
        GTEST_SKIP() << "running as root without a user 'nobody' to drop to";
    }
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

    // Said once, before any picture is read, and nothing is written.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "halve: output_png: cannot write: permission denied\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(names_in(work / "output"), names{});
}

TEST_F(Faults, APictureTooLargeForTheMemoryIsRefusedAndTheBatchGoesOn)
{
    if (under_address_sanitizer())
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    const std::vector<memory_case> cases = {
        {"a real picture",
         [](const fs::path &picture, const fs::path &) {
             const bitmap_ptr big(al_create_bitmap(7000, 7000));
             al_set_target_bitmap(big.get());
             al_clear_to_color(al_map_rgb(200, 40, 40));
             al_set_target_bitmap(nullptr);
             ASSERT_TRUE(al_save_bitmap(picture.c_str(), big.get()));
         },
         "halve: source/huge.jpg: skipped: too large for the memory available: 7000x7000 needs "},
        // Just within what the image library holds in one picture.
        {"a tiny file claiming an enormous picture",
         [](const fs::path &picture, const fs::path &scratch) {
             write_jpeg_claiming(picture, 23170, 23170, scratch);
         },
         "halve: source/huge.jpg: skipped: too large for the memory available: 23170x23170 "
         "needs "},
        {"a file larger than the memory",
         [](const fs::path &picture, const fs::path &) {
             write_file(picture, "");
             fs::resize_file(picture, 2048 * mebibyte);
         },
         "halve: source/huge.jpg: skipped: too large for the memory available: a file of "},
    };
    run_options options;
    options.address_space_limit = 300 * mebibyte;
    expect_refused(cases, options);
}
#endif

struct library_limit_case {
    int width, height;
};

// The image library holds no picture of more than 536870911 pixels, however
// much memory there is: the line says so with the figures, before anything
// is allocated, and the batch goes on.
TEST_F(Faults, APictureBeyondTheImageLibraryIsRefusedWithItsFigures)
{
    // From just past the limit to more than a 32-bit size can count.
    for (const library_limit_case c :
         {library_limit_case{23171, 23171}, library_limit_case{30000, 20000},
          library_limit_case{60000, 60000}}) {
        const std::string dimensions = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(dimensions);
        start_afresh();
        save_picture(row_pattern(3, 4), source("good.jpg"));
        write_jpeg_claiming(source("huge.jpg"), c.width, c.height, scratch.path);

        const run_result result = run();

        EXPECT_EQ(result.status, 1);
        const long long pixels = static_cast<long long>(c.width) * c.height;
        EXPECT_EQ(our_diagnostics_of(result.err),
                  names{"halve: source/huge.jpg: skipped: too large for the image library: " +
                        dimensions + " is " + std::to_string(pixels) +
                        " pixels, more than the 536870911 it holds in one picture"});
        EXPECT_EQ(names_in(work / "output"), (names{"good_01.jpg", "good_02.jpg"}));
        EXPECT_LT(result.peak_kib, 300 * 1024);
    }
}

#ifdef _WIN32
// A 32-bit process cannot address what these pictures need, whatever memory
// the machine has.
TEST_F(Faults, APictureBeyondTheAddressSpaceIsRefusedAndTheBatchGoesOn)
{
    const std::vector<memory_case> cases = {
        {"less than 4 GiB, more than the address space holds",
         [](const fs::path &picture, const fs::path &scratch) {
             write_jpeg_claiming(picture, 22000, 22000, scratch);
         },
         "halve: source/huge.jpg: skipped: too large for the memory available: 22000x22000 "
         "needs "},
        {"just within what the image library holds in one picture",
         [](const fs::path &picture, const fs::path &scratch) {
             write_jpeg_claiming(picture, 23170, 23170, scratch);
         },
         "halve: source/huge.jpg: skipped: too large for the memory available: 23170x23170 "
         "needs "},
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

TEST_F(Faults, AnOutputMarkedReadOnlyIsNeverReplaced)
{
    save_picture(row_pattern(3, 4), source("good.jpg"));
    const fs::path kept = work / "output/good_01.jpg";
    write_file(kept, "previous");
    fs::permissions(kept, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const run_result result = run();
    // A read-only file cannot be removed either, so the scratch folder's
    // clean-up needs it writable again.
    const bool read_only =
        (fs::status(kept).permissions() & fs::perms::owner_write) == fs::perms::none;
    fs::permissions(kept, fs::perms::owner_write, fs::perm_options::add);

    EXPECT_TRUE(read_only);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(our_diagnostics_of(result.err),
              names{"halve: output/good_01.jpg: cannot write: file is read-only"});
    EXPECT_TRUE(read_file(kept) == "previous");
    EXPECT_EQ(names_in(work / "output"), (names{"good_01.jpg", "good_02.jpg"}));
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
    const bitmap_ptr big(al_create_bitmap(side, side));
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
    // Both batches keep every pool thread busy, so each thread's allocation
    // arena is in both peaks: on many processors a short batch of tiny
    // pictures may end before all of them have started.
    options.processors = 2;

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
    if (std::system("command -v valgrind > /dev/null") != 0) {
        ASSERT_FALSE(tools_are_required()) << "valgrind is not installed";
        GTEST_SKIP() << "valgrind is not installed";
    }
    save_picture(row_pattern(5, 7), source("a.jpg"));
    save_picture(row_pattern(4, 6, true), source("b.jpg.png"));
    write_file(source("bad.jpg"), "\xFF\xD8\xFF\xD9");
    // Damaged files take each decoder's error paths, where a leak would hide:
    // cut off in the middle, and with their coded data overwritten.
    save_picture(noise_pattern(64, 48), scratch.path / "noise.jpg");
    save_picture(noise_pattern(64, 48), scratch.path / "noise.png");
    for (const char *kind : {"jpg", "png"}) {
        const std::string whole = read_file(scratch.path / (std::string("noise.") + kind));
        write_file(source(std::string("cut.jpg.") + kind), whole.substr(0, whole.size() / 2));
        std::string scrambled = whole;
        for (std::size_t i = whole.size() / 2; i < whole.size() / 2 + 64; ++i)
            scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5A);
        write_file(source(std::string("scrambled.jpg.") + kind), scrambled);
    }
    const std::string command = "cd '" + work.string() +
                                "' && valgrind --quiet --leak-check=full "
                                "--errors-for-leak-kinds=definite,indirect --error-exitcode=99 " +
                                halve_program() + " > /dev/null 2> '" +
                                (scratch.path / "valgrind.txt").string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1) << read_file(scratch.path / "valgrind.txt");
}

// Lets the unprivileged user of run_options::as_nobody into the working
// folder and its three folders.
void open_to_everyone(const fs::path &scratch, const fs::path &work)
{
    for (const fs::path &folder :
         {scratch, work, work / "source", work / "output", work / "output_png"})
        fs::permissions(folder, fs::perms::all);
}

bool drop_is_possible()
{
    return geteuid() != 0 || getpwnam("nobody") != nullptr;
}

void give_to_nobody(const fs::path &path)
{
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
}

struct protected_case {
    std::string title;
    bool as_nobody;
    // Protects output/good_01.jpg; returns false when the system cannot.
    std::function<bool(const fs::path &work)> arrange;
    std::string reason;
};

TEST_F(Faults, NeverReplacesAProtectedOutput)
{
    if (geteuid() != 0 || !getpwnam("nobody")) {
        // Only the user is a tool; not being root is no fault of the machine's.
        ASSERT_FALSE(tools_are_required() && geteuid() == 0) << "no user 'nobody' to drop to";
        GTEST_SKIP() << "needs root and a user 'nobody' to drop to";
    }
    const std::vector<protected_case> cases = {
        {"a read-only file", false,
         [](const fs::path &w) {
             fs::permissions(w / "output/good_01.jpg", fs::perms::owner_read |
                                                           fs::perms::group_read |
                                                           fs::perms::others_read);
             return true;
         },
         "file is read-only"},
        {"a file the user may not write", true, [](const fs::path &) { return true; },
         "file is read-only"},
        {"an immutable file", false,
         [](const fs::path &w) {
             const std::string command =
                 "chattr +i '" + (w / "output/good_01.jpg").string() + "' 2> /dev/null";
             return std::system(command.c_str()) == 0;
         },
         "operation not permitted"},
        // Only the owner of a file in a sticky folder may replace it.
        {"another user's file in a sticky folder", true,
         [](const fs::path &w) {
             fs::permissions(w / "output/good_01.jpg", fs::perms::all & ~fs::perms::owner_exec &
                                                           ~fs::perms::group_exec &
                                                           ~fs::perms::others_exec);
             fs::permissions(w / "output", fs::perms::all | fs::perms::sticky_bit);
             return true;
         },
         "operation not permitted"},
    };
    for (const protected_case &c : cases) {
        SCOPED_TRACE(c.title);
        start_afresh();
        save_picture(row_pattern(3, 4), source("good.jpg"));
        write_file(work / "output/good_01.jpg", "previous");
        open_to_everyone(scratch.path, work);
        if (!c.arrange(work)) {
            std::printf("skipped the case of %s: the file system cannot\n", c.title.c_str());
            continue;
        }
        const auto mode = fs::status(work / "output/good_01.jpg").permissions();

        run_options options;
        options.as_nobody = c.as_nobody;
        const run_result result = run(options);
        // Lifted again so that the scratch folder can be removed; where the
        // flag was never set, this fails harmlessly.
        const int lifted = std::system(
            ("chattr -i '" + (work / "output/good_01.jpg").string() + "' 2> /dev/null").c_str());
        static_cast<void>(lifted);

        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(our_diagnostics_of(result.err),
                  names{"halve: output/good_01.jpg: cannot write: " + c.reason});
        EXPECT_TRUE(read_file(work / "output/good_01.jpg") == "previous");
        EXPECT_EQ(fs::status(work / "output/good_01.jpg").permissions(), mode);
        EXPECT_EQ(names_in(work / "output"), (names{"good_01.jpg", "good_02.jpg"}));
        EXPECT_EQ(names_in(work / "output_png"), (names{"good_01.png", "good_02.png"}));
    }
}

TEST_F(Faults, AReplacedOutputKeepsItsPermissionsAndOwner)
{
    if (geteuid() != 0 || !getpwnam("nobody")) {
        // Only the user is a tool; not being root is no fault of the machine's.
        ASSERT_FALSE(tools_are_required() && geteuid() == 0)
            << "no user 'nobody' to give the file to";
        GTEST_SKIP() << "needs root and a user 'nobody' to give the file to";
    }
    save_picture(row_pattern(3, 4), source("good.jpg"));
    const fs::path kept = work / "output_png/good_02.png";
    write_file(kept, "previous");
    give_to_nobody(kept);
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(kept, mode);

    const run_result result = run();

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(load_picture(kept).size(), 2u);
    EXPECT_EQ(fs::status(kept).permissions(), mode);
    struct stat status {};
    ASSERT_EQ(stat(kept.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, getpwnam("nobody")->pw_uid);
    EXPECT_EQ(status.st_gid, getpwnam("nobody")->pw_gid);
}

TEST_F(Faults, AnInterruptedRunRemovesItsTemporaryFiles)
{
    save_large_noise(source("big.jpg"));
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        for (const char *folder : {"output", "output_png"})
            for (const std::string &name : names_in(work / folder))
                fs::remove(work / folder / name);
        const int pid = start_and_wait_for_temporary("output_png");
        kill(pid, signal_number);

        EXPECT_EQ(finish_halve(pid, scratch.path).status, 128 + signal_number);
        for (const char *folder : {"output", "output_png"})
            for (const std::string &name : names_in(work / folder)) {
                EXPECT_FALSE(is_temporary_name(name)) << name;
                EXPECT_EQ(load_picture(work / folder / name).size(), 800u) << name;
            }
    }
}

// Every output is on the disk before its name is, and its name is on the
// disk before the run goes on, so a power loss leaves whole outputs or none.
TEST_F(Faults, SyncsEachOutputBeforeAndAfterItIsNamed)
{
    if (std::system("command -v strace > /dev/null") != 0) {
        ASSERT_FALSE(tools_are_required()) << "strace is not installed";
        GTEST_SKIP() << "strace is not installed";
    }
    save_picture(row_pattern(3, 4), source("good.jpg"));
    const fs::path trace = scratch.path / "trace.txt";
    // The leak checker of a sanitized build cannot run under strace.
    // Halves are saved on threads of their own, each in its own order.
    const std::string command = "cd '" + work.string() +
                                "' && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e "
                                "trace=fsync,rename,renameat,renameat2,linkat -z -o '" +
                                trace.string() + "' " + halve_program() + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::map<std::string, std::vector<std::string>> calls_by_thread;
    for (const std::string &line : lines_of(read_file(trace))) {
        // A call another thread interrupted stands again where it resumes.
        if (line.find(" resumed>") != std::string::npos)
            continue;
        const std::size_t space = line.find(' ');
        const std::size_t call = line.find_first_not_of(' ', space);
        if (call != std::string::npos)
            calls_by_thread[line.substr(0, space)].push_back(line.substr(call));
    }
    names renamed;
    for (const auto &[thread, calls] : calls_by_thread)
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // A new output's unnamed file is linked to its name, an old
            // one's renamed over; either makes the output.
            if (calls[i].rfind("rename", 0) != 0 && calls[i].rfind("linkat", 0) != 0)
                continue;
            const std::size_t to = calls[i].rfind(", \"");
            renamed.insert(calls[i].substr(to + 3, calls[i].find('"', to + 3) - to - 3));
            EXPECT_TRUE(i > 0 && calls[i - 1].rfind("fsync(", 0) == 0) << calls[i];
            EXPECT_TRUE(i + 1 < calls.size() && calls[i + 1].rfind("fsync(", 0) == 0) << calls[i];
        }
    EXPECT_EQ(renamed, (names{"output/good_01.jpg", "output/good_02.jpg", "output_png/good_01.png",
                              "output_png/good_02.png"}));
}

TEST_F(Faults, ASourceFileThatCannotBeOpenedGivesTheRealReason)
{
    if (!drop_is_possible()) {
        ASSERT_FALSE(tools_are_required()) << "no user 'nobody' to drop to";
        GTEST_SKIP() << "running as root without a user 'nobody' to drop to";
    }
    save_picture(row_pattern(3, 4), source("good.jpg"));
    open_to_everyone(scratch.path, work);
    // Listed, but not searchable: its files cannot be opened.
    fs::permissions(work / "source",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    run_options options;
    options.as_nobody = true;
    const run_result result = run(options);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(our_diagnostics_of(result.err),
              names{"halve: source/good.jpg: skipped: permission denied"});
    fs::permissions(work / "source", fs::perms::all);
}

// A FIFO swapped in for a picture between the listing and the opening is
// refused, never waited on.
TEST_F(Faults, APictureSwappedForAFifoNeverStallsTheRun)
{
    save_picture(row_pattern(3, 4), source("good.jpg"));
    save_picture(row_pattern(3, 4), source("swap.jpg"));
    ASSERT_EQ(mkfifo(source("swap.fifo").c_str(), 0644), 0);
    std::atomic<bool> swapping{true};
    std::thread swapper([&] {
        while (swapping)
            syscall(SYS_renameat2, AT_FDCWD, source("swap.jpg").c_str(), AT_FDCWD,
                    source("swap.fifo").c_str(), RENAME_EXCHANGE);
    });
    const names refused = {"halve: source/swap.jpg: skipped: not a regular file"};
    int stalled = 0;
    for (int round = 0; round < 30; ++round) {
        run_options options;
        options.time_limit_seconds = 10;
        const run_result result = run(options);
        if (result.status == 128 + SIGALRM)
            ++stalled;
        else
            EXPECT_TRUE(result.err.empty() || our_diagnostics_of(result.err) == refused)
                << result.err;
    }
    swapping = false;
    swapper.join();
    EXPECT_EQ(stalled, 0);
}

struct limit_case {
    std::string title;
    std::string cgroup_listing;
    std::string mountinfo;                                  // MOUNTS stands for the scratch folder
    std::vector<std::pair<std::string, std::string>> files; // under the scratch folder
    std::uint64_t limit;                                    // bytes, or processors
};

// Writes the case's files under folder, and returns its mountinfo with
// folder for MOUNTS.
std::string lay_out(const limit_case &c, const fs::path &folder)
{
    for (const auto &[name, content] : c.files) {
        fs::create_directories((folder / name).parent_path());
        write_file(folder / name, content);
    }
    std::string mountinfo = c.mountinfo;
    for (std::size_t at; (at = mountinfo.find("MOUNTS")) != std::string::npos;)
        mountinfo.replace(at, 6, folder.string());
    return mountinfo;
}

TEST(MemoryLimit, TakesTheSmallestLimitOfTheProcessControlGroups)
{
    constexpr std::uint64_t gib = 1024 * mebibyte;
    const std::string v2_mount = "42 32 0:39 / MOUNTS/unified rw,relatime - cgroup2 cgroup2 rw\n";
    const std::string v1_mount =
        "33 32 0:30 / MOUNTS/cpu rw,relatime - cgroup cgroup rw,cpu\n"
        "36 32 0:33 / MOUNTS/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n";
    const std::vector<limit_case> cases = {
        {"version 2, set above the process's own group",
         "0::/user.slice/job\n",
         v2_mount,
         {{"unified/memory.max", "max"},
          {"unified/user.slice/memory.max", "1073741824\n"},
          {"unified/user.slice/job/memory.max", "max\n"}},
         gib},
        {"version 2, none set", "0::/job\n", v2_mount, {{"unified/job/memory.max", "max\n"}}, 0},
        {"version 1, its own group",
         "8:pids:/\n4:memory:/box\n1:cpu:/\n",
         v1_mount,
         {{"memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"memory/box/memory.limit_in_bytes", "536870912\n"},
          {"cpu/box/memory.limit_in_bytes", "1\n"}},
         gib / 2},
        {"version 1, mounted from the group itself, as in a container",
         "4:memory:/docker/abc\n",
         "36 32 0:33 /docker/abc MOUNTS/memory rw - cgroup cgroup rw,memory\n",
         {{"memory/memory.limit_in_bytes", "268435456\n"}},
         gib / 4},
        {"both versions: the smaller",
         "4:memory:/box\n0::/job\n",
         v1_mount + v2_mount,
         {{"memory/box/memory.limit_in_bytes", "536870912\n"},
          {"unified/job/memory.max", "402653184\n"}},
         384 * mebibyte},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.title);
        scratch_folder scratch;
        const std::string mountinfo = lay_out(c, scratch.path);

        EXPECT_EQ(control_group_limit(c.cgroup_listing, mountinfo), c.limit);
    }
}

TEST(ProcessorQuota, TakesTheFewestProcessorsTheControlGroupsAllow)
{
    const std::string v2_mount = "42 32 0:39 / MOUNTS/unified rw,relatime - cgroup2 cgroup2 rw\n";
    const std::string v1_mount =
        "33 32 0:30 / MOUNTS/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
        "36 32 0:33 / MOUNTS/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n";
    const std::vector<limit_case> cases = {
        {"version 2, a quota of one and a half, above the process's own group",
         "0::/user.slice/job\n",
         v2_mount,
         {{"unified/cpu.max", "max 100000\n"},
          {"unified/user.slice/cpu.max", "150000 100000\n"},
          {"unified/user.slice/job/cpu.max", "max 100000\n"}},
         2},
        {"version 2, none set",
         "0::/job\n",
         v2_mount,
         {{"unified/job/cpu.max", "max 100000\n"}},
         0},
        {"version 1, its own group",
         "4:memory:/box\n3:cpu,cpuacct:/box\n",
         v1_mount,
         {{"cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
          {"cpu,cpuacct/box/cpu.cfs_quota_us", "300000\n"},
          {"cpu,cpuacct/box/cpu.cfs_period_us", "100000\n"},
          {"memory/box/cpu.cfs_quota_us", "100000\n"}},
         3},
        {"both versions: the fewer",
         "3:cpu,cpuacct:/box\n0::/job\n",
         v1_mount + v2_mount,
         {{"cpu,cpuacct/box/cpu.cfs_quota_us", "400000\n"},
          {"cpu,cpuacct/box/cpu.cfs_period_us", "100000\n"},
          {"unified/job/cpu.max", "50000 100000\n"}},
         1},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.title);
        scratch_folder scratch;
        const std::string mountinfo = lay_out(c, scratch.path);

        EXPECT_EQ(control_group_processors(c.cgroup_listing, mountinfo), c.limit);
    }
}
#endif

} // namespace
