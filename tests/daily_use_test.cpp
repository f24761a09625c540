// A photo folder as its users keep it: a folder missing said once and
// first, companion files passed over, a status line on a terminal and names
// that never drive it.

#include "fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace {

using DailyUse = working_folder_test;

TEST_F(DailyUse, TakesDashHForHelp)
{
    run_options help;
    help.arguments = {"--help"};
    const run_result long_form = run(help);
    help.arguments = {"-h"};
    const run_result short_form = run(help);

    EXPECT_EQ(short_form.status, 0);
    EXPECT_EQ(short_form.err, "");
    EXPECT_EQ(short_form.out, long_form.out);
    for (const char *part : {"-h, --help", "man halve", "man -l doc/halve.1"})
        EXPECT_NE(short_form.out.find(part), std::string::npos) << part;
}

const std::string missing_source_line =
    "halve: source: cannot list: no such folder (run halve in the folder that holds source/, "
    "output/ and output_png/)\n";

struct folder_case {
    std::string title;
    std::function<void(const fs::path &work)> arrange;
    std::string err;
};

// One line a folder, before any picture is read, and nothing written.
TEST_F(DailyUse, SaysOnceAndFirstThatAnOutputFolderCannotTakeTheHalves)
{
    std::vector<folder_case> cases = {
        {"no output folder", [](const fs::path &w) { fs::remove(w / "output"); },
         "halve: output: cannot write: no such folder\n"},
        {"neither output folder",
         [](const fs::path &w) {
             fs::remove(w / "output");
             fs::remove(w / "output_png");
         },
         "halve: output: cannot write: no such folder\n"
         "halve: output_png: cannot write: no such folder\n"},
        {"a file where a folder should be",
         [](const fs::path &w) {
             fs::remove(w / "output_png");
             write_file(w / "output_png", "kept");
         },
         "halve: output_png: cannot write: not a folder\n"},
        {"the wrong working folder",
         [](const fs::path &w) {
             for (const char *folder : {"source", "output", "output_png"})
                 fs::remove_all(w / folder);
         },
         missing_source_line + "halve: output: cannot write: no such folder\n"
                               "halve: output_png: cannot write: no such folder\n"},
#ifndef _WIN32
        {"a link to nothing",
         [](const fs::path &w) {
             fs::remove(w / "output");
             fs::create_directory_symlink("unmounted/halves", w / "output");
         },
         "halve: output: cannot write: no such folder\n"},
#endif
    };
    for (const folder_case &c : cases) {
        SCOPED_TRACE(c.title);
        start_afresh();
        save_picture(row_pattern(3, 4), source("a.jpg"));
        save_picture(row_pattern(5, 6), source("b.jpg"));
        c.arrange(work);

        const run_result result = run();

        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        for (const char *folder : {"output", "output_png"}) {
            if (fs::is_directory(work / folder)) {
                EXPECT_EQ(names_in(work / folder), names{}) << folder;
            }
        }
        if (fs::is_regular_file(work / "output_png")) {
            EXPECT_EQ(read_file(work / "output_png"), "kept");
        }
    }
}

// Nothing a picture is happens, so a large batch fails as fast as an empty
// one; the system calls show that no picture is even opened.
TEST_F(DailyUse, ReadsNoPictureWhenAnOutputFolderIsMissing)
{
    save_picture(noise_pattern(1600, 1200), work / "noise.jpg");
    for (int i = 0; i < 300; ++i)
        fs::create_hard_link(work / "noise.jpg",
                             source("IMG_" + std::to_string(1000 + i) + ".JPG"));
    fs::remove(work / "output");

    const auto start = std::chrono::steady_clock::now();
    const run_result result = run();
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "halve: output: cannot write: no such folder\n");
    EXPECT_EQ(names_in(work / "output_png"), names{});
    // Halving them would take seconds; a start-up takes milliseconds.
    EXPECT_LT(took, std::chrono::seconds(1));
    std::printf("a batch of 300 without output/ took %.1f ms\n",
                std::chrono::duration<double, std::milli>(took).count());
#ifndef _WIN32
    if (std::system("command -v strace > /dev/null") != 0) {
        ASSERT_FALSE(tools_are_required()) << "strace is not installed";
        return;
    }
    const fs::path trace = scratch.path / "trace.txt";
    const std::string command = "cd '" + work.string() +
                                "' && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e "
                                "trace=%file -o '" +
                                trace.string() + "' " + halve_program() + " 2> /dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    const std::string calls = read_file(trace);
    EXPECT_NE(calls.find("\"output\""), std::string::npos) << calls;
    EXPECT_EQ(calls.find("IMG_"), std::string::npos) << calls;
#endif
}

const std::string darktable_sidecar =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 4.4.0-Exiv2\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>\n"
    "</x:xmpmeta>\n";
const std::string apple_double = std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + "Mac OS X";

// As darktable and a Mac's copy leave a folder: every photo is halved, each
// companion passed over with a line, and the run succeeds.
TEST_F(DailyUse, PassesOverCompanionFilesWithALineEachAndSucceeds)
{
    save_picture(row_pattern(3, 4), source("IMG_0001.JPG"));
    save_picture(row_pattern(5, 6), source("IMG_0002.JPG"));
    write_file(source("IMG_0001.JPG.xmp"), darktable_sidecar);
    write_file(source("IMG_0002.JPG.xmp"), darktable_sidecar);
    write_file(source("._IMG_0001.JPG"), apple_double);
    write_file(source("._IMG_0002.JPG.xmp"), apple_double);
    write_file(source("IMG_0002.JPG.pp3"), "[Version]\nAppVersion=5.8\nVersion=346\n");
    write_file(source("IMG_0002.jpg.txt"), "The harbour at dusk.\n");

    const run_result result = run();

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(
        our_diagnostics_of(result.err),
        (names{"halve: source/IMG_0001.JPG.xmp: passed over: an XMP sidecar, not a picture",
               "halve: source/IMG_0002.JPG.xmp: passed over: an XMP sidecar, not a picture",
               "halve: source/._IMG_0001.JPG: passed over: an AppleDouble file, not a picture",
               "halve: source/._IMG_0002.JPG.xmp: passed over: an AppleDouble file, not a "
               "picture",
               "halve: source/IMG_0002.JPG.pp3: passed over: a RawTherapee profile, not a "
               "picture",
               "halve: source/IMG_0002.jpg.txt: passed over: a companion file, not a "
               "picture"}));
    EXPECT_EQ(lines_of(result.err).size(), 6u) << result.err;
    EXPECT_EQ(names_in(work / "output"),
              (names{"img_0001_01.jpg", "img_0001_02.jpg", "img_0002_01.jpg", "img_0002_02.jpg"}));
    EXPECT_EQ(names_in(work / "output_png"),
              (names{"img_0001_01.png", "img_0001_02.png", "img_0002_01.png", "img_0002_02.png"}));
    for (const char *name : {"img_0001.jpg", "img_0002.jpg"})
        EXPECT_NE(result.out.find(std::string("Processing ") + name + "\n"), std::string::npos);
    EXPECT_EQ(result.out.find("xmp"), std::string::npos);
}

// Named like a picture, a file that is none fails as before: the name says
// it should be a picture, or its content says it is one.
TEST_F(DailyUse, StillFailsWhatOnlyPosesAsACompanionOrAPicture)
{
    save_picture(row_pattern(3, 4), source("good.jpg"));
    write_file(source("good.jpg.xmp"), darktable_sidecar);
    write_file(source("page.jpg"), "<!DOCTYPE html>\n<html><body>a photo</body></html>\n");
    write_file(source("sidecar.jpg"), darktable_sidecar);
    write_file(source("cut.jpg.xmp"), "\xFF\xD8\xFF\xD9");
    write_file(source("._forged.jpg"), "<html></html>");

    const run_result result = run();

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(our_diagnostics_of(result.err),
              (names{"halve: source/good.jpg.xmp: passed over: an XMP sidecar, not a picture",
                     "halve: source/page.jpg: skipped: not a JPEG or PNG picture (it is an HTML "
                     "page)",
                     "halve: source/sidecar.jpg: skipped: not a JPEG or PNG picture (it is an XML "
                     "document)",
                     "halve: source/cut.jpg.xmp: skipped: damaged JPEG: JPEG datastream contains "
                     "no image",
                     "halve: source/._forged.jpg: skipped: not a JPEG or PNG picture (it is an "
                     "HTML page)"}));
    EXPECT_EQ(names_in(work / "output"), (names{"good_01.jpg", "good_02.jpg"}));
}

} // namespace
