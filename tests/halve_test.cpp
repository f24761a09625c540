/*
 * Runs halve from end to end in a working folder and compares what it leaves behind with tables of
 * expected results. A test puts pictures, links or damaged files into source/, calls run(), and
 * then checks the exit status, the two output streams and the names or contents in output/ and
 * output_png/. Exit status 0 stands for success, 1 for a run in which something failed, and 2 for
 * a refused argument. Tests that run halve several times share one working folder, so they clear
 * it or rebuild source/ between cases wherever leftovers would change the result. Expectations
 * that depend on the file system or the C library have separate Windows branches.
 */
#include "codec/png_image_data.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Writes a JPEG of noise without its two-byte end marker and, when
// fraction is non-zero, without all but 1/fraction of the rest.
void write_cut_jpeg(const fs::path &path, int fraction)
{
    // The whole file is written next to path and removed again, because callers pass a path inside
    // source/: if it stayed there, its .jpg name would make it one more picture of the batch.
    save_picture(noise_pattern(64, 64), path.string() + ".whole.jpg");
    const std::string whole = read_file(path.string() + ".whole.jpg");
    fs::remove(path.string() + ".whole.jpg");
    const std::size_t kept = whole.size() - 2;
    // For a whole file of 1002 bytes, kept is 1000: fraction 0 writes all 1000 and fraction 2
    // writes the first 500. Zero is singled out before the division.
    write_file(path, whole.substr(0, fraction ? kept / fraction : kept));
}

using HalveRun = working_folder_test;

#ifdef _WIN32
// Windows refuses to rename onto a folder as onto a file held open.
const std::string folder_in_the_way = "the file is in use by another program, or read-only";
#else
// The reason printed after "cannot write: " when a folder already has the output's name. It
// differs by platform, so the failure table takes it from here.
const std::string folder_in_the_way = "is a folder";
#endif

// One entry of source/ and what the run should make of it. kind selects how the entry is created,
// and passes is the number of times it is announced as being processed: 0 for an entry that is
// passed over, 2 for x.jpg.jpeg, which yields one set of outputs ending in "._01.jpg" and another
// ending in "_01.jpeg".
struct naming_case {
    std::string listed;
    enum { jpeg, png, link, folder, folder_link, text } kind;
    names jpeg_outputs;
    names png_outputs;
    int passes;
};

// One run handles the whole table, so the expected outputs are pooled and compared with the
// complete folder listings: a stray file fails the test as surely as a lost one. Entries that are
// passed over must leave no complaint either, since the status has to be 0 and err empty.
TEST_F(HalveRun, SelectsAndNamesEveryPicture)
{
    // 248 letters plus the 7 characters of "_01.jpg" make 255.
    const std::string long_name(248, 'n');
    std::vector<naming_case> cases = {
        {"IMG.JPG",
         naming_case::jpeg,
         {"img_01.jpg", "img_02.jpg"},
         {"img_01.png", "img_02.png"},
         1},
        {"scan.jpeg",
         naming_case::jpeg,
         {"scan_01.jpeg", "scan_02.jpeg"},
         {"scan_01.png", "scan_02.png"},
         1},
        {"x.jpg.jpeg",
         naming_case::jpeg,
         {"x.jpg._01.jpg", "x.jpg._02.jpg", "x.jpg_01.jpeg", "x.jpg_02.jpeg"},
         {"x.jpg._01.png", "x.jpg._02.png", "x.jpg_01.png", "x.jpg_02.png"},
         2},
        {"holiday.jpg.png",
         naming_case::png,
         {"holiday.jpg_01.jpg", "holiday.jpg_02.jpg"},
         {"holiday.jpg_01.png", "holiday.jpg_02.png"},
         1},
        // The content, not the name, decides the decoder.
        {"shot.jpg",
         naming_case::png,
         {"shot_01.jpg", "shot_02.jpg"},
         {"shot_01.png", "shot_02.png"},
         1},
        {".jpg", naming_case::jpeg, {"_01.jpg", "_02.jpg"}, {"_01.png", "_02.png"}, 1},
        {"a.jpg", naming_case::jpeg, {"a_01.jpg", "a_02.jpg"}, {"a_01.png", "a_02.png"}, 1},
        // Only ASCII capitals are lowered: the UTF-8 bytes of "É" pass as they are.
        {"\xC3\x89T\xC3\x89.JPG",
         naming_case::jpeg,
         {"\xC3\x89t\xC3\x89_01.jpg", "\xC3\x89t\xC3\x89_02.jpg"},
         {"\xC3\x89t\xC3\x89_01.png", "\xC3\x89t\xC3\x89_02.png"},
         1},
        // Beyond Latin-1, and beyond any one ANSI code page of Windows.
        {"\xD0\xA4\xD0\x9E\xD0\xA2\xD0\x9E \xE6\x97\xA5\xE6\x9C\xAC.JPG",
         naming_case::jpeg,
         {"\xD0\xA4\xD0\x9E\xD0\xA2\xD0\x9E \xE6\x97\xA5\xE6\x9C\xAC_01.jpg",
          "\xD0\xA4\xD0\x9E\xD0\xA2\xD0\x9E \xE6\x97\xA5\xE6\x9C\xAC_02.jpg"},
         {"\xD0\xA4\xD0\x9E\xD0\xA2\xD0\x9E \xE6\x97\xA5\xE6\x9C\xAC_01.png",
          "\xD0\xA4\xD0\x9E\xD0\xA2\xD0\x9E \xE6\x97\xA5\xE6\x9C\xAC_02.png"},
         1},
        // Hostile names pass through byte for byte, in messages and outputs.
        {"%n%s.jpg",
         naming_case::jpeg,
         {"%n%s_01.jpg", "%n%s_02.jpg"},
         {"%n%s_01.png", "%n%s_02.png"},
         1},
        {"-rf.jpg",
         naming_case::jpeg,
         {"-rf_01.jpg", "-rf_02.jpg"},
         {"-rf_01.png", "-rf_02.png"},
         1},
        {"album.jpg", naming_case::folder, {}, {}, 0},
        {"photo.png", naming_case::png, {}, {}, 0},
        {"notes.txt", naming_case::text, {}, {}, 0},
    };
#ifndef _WIN32
    // Names and links that Windows cannot hold, or holds only with privileges
    // or in paths longer than it allows.
    const std::vector<naming_case> posix_cases = {
        // Outputs of 255 bytes, the most a name can hold, are still written.
        {long_name + ".jpg",
         naming_case::jpeg,
         {long_name + "_01.jpg", long_name + "_02.jpg"},
         {long_name + "_01.png", long_name + "_02.png"},
         1},
        {"linked.jpg",
         naming_case::link,
         {"linked_01.jpg", "linked_02.jpg"},
         {"linked_01.png", "linked_02.png"},
         1},
        {"new\nline.jpg",
         naming_case::jpeg,
         {"new\nline_01.jpg", "new\nline_02.jpg"},
         {"new\nline_01.png", "new\nline_02.png"},
         1},
        {"\xFF\xFE.jpg",
         naming_case::jpeg,
         {"\xFF\xFE_01.jpg", "\xFF\xFE_02.jpg"},
         {"\xFF\xFE_01.png", "\xFF\xFE_02.png"},
         1},
        {"folder-link.jpg", naming_case::folder_link, {}, {}, 0},
    };
    cases.insert(cases.end(), posix_cases.begin(), posix_cases.end());
#endif
    names jpeg_outputs, png_outputs;
    std::map<std::string, int> passes;
    for (const naming_case &c : cases) {
        switch (c.kind) {
        case naming_case::jpeg:
            // The picture is saved under a plain name outside source/ and then renamed, so
            // save_picture never has to deal with the odd names of the table.
            save_picture(row_pattern(3, 4), work / "fixture.jpg");
            fs::rename(work / "fixture.jpg", source(c.listed));
            break;
        case naming_case::link:
            save_picture(row_pattern(3, 4), work / "elsewhere.jpg");
            // A relative link target is resolved from the folder that holds the link, so
            // "../elsewhere.jpg" leads from source/ to the file in work. That file lies outside
            // source/ and is not listed as a picture itself.
            fs::create_symlink("../elsewhere.jpg", source(c.listed));
            break;
        case naming_case::png:
            save_picture(row_pattern(3, 4), source(c.listed));
            break;
        case naming_case::folder:
            fs::create_directory(source(c.listed));
            break;
        case naming_case::folder_link:
            fs::create_directory(work / "elsewhere");
            // The link has a picture's name but leads to a folder, so it is expected to be passed
            // over just like album.jpg.
            fs::create_directory_symlink("../elsewhere", source(c.listed));
            break;
        case naming_case::text:
            write_file(source(c.listed), "not a picture\n");
            break;
        }
        jpeg_outputs.insert(c.jpeg_outputs.begin(), c.jpeg_outputs.end());
        png_outputs.insert(c.png_outputs.begin(), c.png_outputs.end());
        std::string lowered = c.listed;
        // The messages print the lowered name, so the counts are kept under it: IMG.JPG is looked
        // for as img.jpg. The range test leaves bytes above ASCII alone, whereas std::tolower
        // depends on the locale and is undefined for negative char values.
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](char ch) { return ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch; });
        passes[lowered] = c.passes;
    }

    const run_result result = run();

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(names_in(work / "output"), jpeg_outputs);
    EXPECT_EQ(names_in(work / "output_png"), png_outputs);
    // Names may hold newlines, so each message is looked for whole.
    const std::string out = "\n" + result.out;
    for (const auto &[name, count] : passes) {
        // The leading newline ties the match to the start of a line, which is why out was given
        // one in front as well: without it the very first message would not be found.
        const std::string message = "\nProcessing " + name + "\nSplitting...\n";
        int found = 0;
        // The search resumes one character further on, not after the whole message, so two
        // messages could share the newline between them and both be counted.
        for (auto at = out.find(message); at != std::string::npos; at = out.find(message, at + 1))
            ++found;
        EXPECT_EQ(found, count) << name;
    }
}

TEST_F(HalveRun, PrintsEachStepInOrder)
{
    // Within a pass, the pair in output/ comes before the pair in output_png/. A name with two
    // passes goes through the whole sequence twice, "Processing" line included.
    const std::map<std::string, std::string> cases = {
        {"Beach.JPG", "Processing beach.jpg\n"
                      "Splitting...\n"
                      "Saved splits output/beach_01.jpg and output/beach_02.jpg\n"
                      "Splitting...\n"
                      "Saved splits output_png/beach_01.png and output_png/beach_02.png\n"},
        {"x.jpg.jpeg", "Processing x.jpg.jpeg\n"
                       "Splitting...\n"
                       "Saved splits output/x.jpg._01.jpg and output/x.jpg._02.jpg\n"
                       "Splitting...\n"
                       "Saved splits output_png/x.jpg._01.png and output_png/x.jpg._02.png\n"
                       "Processing x.jpg.jpeg\n"
                       "Splitting...\n"
                       "Saved splits output/x.jpg_01.jpeg and output/x.jpg_02.jpeg\n"
                       "Splitting...\n"
                       "Saved splits output_png/x.jpg_01.png and output_png/x.jpg_02.png\n"},
    };
    for (const auto &[listed, expected] : cases) {
        SCOPED_TRACE(listed);
        // Each case gets a source/ with a single picture in it. With two pictures, the exact text
        // would depend on the order in which the folder lists them.
        fs::remove_all(work / "source");
        fs::create_directory(work / "source");
        save_picture(row_pattern(3, 4), source("picture.jpg"));
        fs::rename(source("picture.jpg"), source(listed));

        const run_result result = run();

        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(HalveRun, WritesExactHalvesOfJpegAndTransparentPngSources)
{
    // Nine rows give halves of 9 / 2 = 4 rows: 0 to 3 and 4 to 7, with row 8 dropped.
    save_picture(row_pattern(5, 9), source("rows.jpg"));
    // JPEG is lossy, so the file does not decode to the exact pattern. What halve can reproduce
    // exactly is the decoded picture, and the PNG halves are compared with that.
    const picture decoded = load_picture(source("rows.jpg"));
    // PNG is lossless, so here the pattern itself serves as the expectation. Its 5 rows give
    // halves of rows 0 to 1 and 2 to 3.
    const picture translucent = row_pattern(3, 5, true);
    save_picture(translucent, source("glass.jpg.png"));

    ASSERT_EQ(run().status, 0);

    EXPECT_EQ(load_picture(work / "output_png/rows_01.png"), rows_of(decoded, 0, 4));
    EXPECT_EQ(load_picture(work / "output_png/rows_02.png"), rows_of(decoded, 4, 4));
    // The JPEG halves have been encoded a second time, so their pixels are only close to the
    // source. Each row is therefore matched to the decoded row it resembles most, which still
    // shows a half that starts at the wrong row or is out of order.
    EXPECT_EQ(nearest_rows(load_picture(work / "output/rows_01.jpg"), decoded),
              (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(nearest_rows(load_picture(work / "output/rows_02.jpg"), decoded),
              (std::vector<int>{4, 5, 6, 7}));
    // Partial alpha survives unpremultiplied, value for value.
    EXPECT_EQ(load_picture(work / "output_png/glass.jpg_01.png"), rows_of(translucent, 0, 2));
    EXPECT_EQ(load_picture(work / "output_png/glass.jpg_02.png"), rows_of(translucent, 2, 2));
}

// One kind of trouble, set up by arrange next to a sound good.jpg. The diagnostics and both
// listings are complete expectations, so an extra message or a leftover partial output fails the
// case too.
struct failure_case {
    std::string title;
    std::function<void(const fs::path &work)> arrange;
    names diagnostics;
    names jpeg_outputs;
    names png_outputs;
};

TEST_F(HalveRun, ReportsEachFailureAndGoesOnWithTheBatch)
{
    const names good_jpegs = {"good_01.jpg", "good_02.jpg"};
    const names good_pngs = {"good_01.png", "good_02.png"};
    // In the first case good_01.png is still among the expected names because the folder in the
    // way bears that name; good_02.png must be written all the same.
    std::vector<failure_case> cases = {
        {"a folder where a half should be",
         [](const fs::path &w) { fs::create_directory(w / "output_png/good_01.png"); },
         {"halve: output_png/good_01.png: cannot write: " + folder_in_the_way},
         good_jpegs,
         good_pngs},
        {"a picture one row tall",
         [](const fs::path &w) { save_picture(row_pattern(4, 1), w / "source/thin.jpg"); },
         {"halve: source/thin.jpg: cannot halve: picture is less than 2 pixels tall"},
         good_jpegs,
         good_pngs},
        {"a damaged file",
         [](const fs::path &w) { write_file(w / "source/bad.jpg", "\xFF\xD8\xFF\xD9"); },
         {"halve: source/bad.jpg: skipped: damaged JPEG: JPEG datastream contains no image"},
         good_jpegs,
         good_pngs},
        {"a file cut off in its data",
         [](const fs::path &w) { write_cut_jpeg(w / "source/cut.jpg", 2); },
         {"halve: source/cut.jpg: skipped: damaged JPEG: Premature end of JPEG file"},
         good_jpegs,
         good_pngs},
        {"a file short of its end marker",
         [](const fs::path &w) { write_cut_jpeg(w / "source/cut.jpg", 0); },
         {"halve: source/cut.jpg: skipped: damaged JPEG: Premature end of JPEG file"},
         good_jpegs,
         good_pngs},
        {"a PNG cut off",
         [](const fs::path &w) {
             // The whole picture is saved in work, not in source/, so that only the cut copy is
             // listed. A PNG's closing IEND chunk takes 12 bytes, so dropping 20 also takes 8
             // bytes off the chunk before it.
             save_picture(noise_pattern(32, 32), w / "whole.png");
             const std::string whole = read_file(w / "whole.png");
             write_file(w / "source/cut.jpg.png", whole.substr(0, whole.size() - 20));
         },
         {"halve: source/cut.jpg.png: skipped: damaged PNG: unexpected end of file"},
         good_jpegs,
         good_pngs},
        {"an empty file",
         [](const fs::path &w) { write_file(w / "source/empty.jpg", ""); },
         {"halve: source/empty.jpg: skipped: file is empty"},
         good_jpegs,
         good_pngs},
    };
#ifndef _WIN32
    // Opening a FIFO for reading normally waits until a writer appears, and none does here. A run
    // that opened pipe.jpg in that way before looking at its type would hang instead of reporting
    // it.
    const std::vector<failure_case> posix_cases = {
        {"a FIFO",
         [](const fs::path &w) { mkfifo((w / "source/pipe.jpg").c_str(), 0644); },
         {"halve: source/pipe.jpg: skipped: not a regular file"},
         good_jpegs,
         good_pngs},
        {"output names too long for the file system",
         [](const fs::path &w) {
             // The source name just fits, at 251 + 4 = 255 bytes, while its outputs need 251 + 7 =
             // 258. The picture can thus be created and read, and the four writes fail one by one,
             // each with its own message.
             save_picture(row_pattern(3, 4), w / "source" / (std::string(251, 'l') + ".jpg"));
         },
         {"halve: output/" + std::string(251, 'l') + "_01.jpg: cannot write: file name too long",
          "halve: output/" + std::string(251, 'l') + "_02.jpg: cannot write: file name too long",
          "halve: output_png/" + std::string(251, 'l') +
              "_01.png: cannot write: file name too long",
          "halve: output_png/" + std::string(251, 'l') +
              "_02.png: cannot write: file name too long"},
         good_jpegs,
         good_pngs},
        {"a broken link",
         [](const fs::path &w) { fs::create_symlink("nowhere.jpg", w / "source/gone.jpg"); },
         {"halve: source/gone.jpg: skipped: broken link"},
         good_jpegs,
         good_pngs},
        {"a link to itself",
         [](const fs::path &w) { fs::create_symlink("loop.jpg", w / "source/loop.jpg"); },
         {"halve: source/loop.jpg: skipped: too many levels of symbolic links"},
         good_jpegs,
         good_pngs},
        // A name cannot forge or split a line of ours, nor drive the terminal.
        {"names with control characters",
         [](const fs::path &w) {
             // The expected messages show these names in shell quoting: the newline turns into
             // $'\n' and the escape character into $'\033', so each diagnostic stays on one line.
             // In the literal below, the hex escape ends at "[", which is not a hex digit.
             write_file(w / "source/new\nline.jpg", "\xFF\xD8\xFF\xD9");
             write_file(w / "source/\x1B[2Jclear.jpg", "");
         },
         {"halve: 'source/new'$'\\n''line.jpg': skipped: damaged JPEG: JPEG datastream "
          "contains no image",
          "halve: 'source/'$'\\033''[2Jclear.jpg': skipped: file is empty"},
         good_jpegs,
         good_pngs},
    };
    cases.insert(cases.end(), posix_cases.begin(), posix_cases.end());
#endif
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.title);
        // This has to come before the pictures are put in place. Otherwise the bad file or the
        // folder left by one case would add its diagnostics to the next.
        start_afresh();
        save_picture(row_pattern(3, 4), source("good.jpg"));
        c.arrange(work);

        const run_result result = run();

        // The status is 1 even though good.jpg was halved: one failure marks the run but does not
        // end the batch.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(our_diagnostics_of(result.err), c.diagnostics);
        EXPECT_EQ(names_in(work / "output"), c.jpeg_outputs);
        EXPECT_EQ(names_in(work / "output_png"), c.png_outputs);
    }
}

TEST_F(HalveRun, PrintsNoSavedLineForAPairThatFailed)
{
    save_picture(row_pattern(3, 4), source("good.jpg"));
    // Only the second half of the JPEG pair is blocked, so a message tied to the first half alone
    // would still be printed and fail the comparison.
    fs::create_directory(work / "output/good_02.jpg");

    // The first "Splitting..." belongs to the JPEG pair, which gets no "Saved splits" line; the
    // second belongs to the PNG pair, which is still attempted and succeeds.
    EXPECT_EQ(run().out, "Processing good.jpg\n"
                         "Splitting...\n"
                         "Splitting...\n"
                         "Saved splits output_png/good_01.png and output_png/good_02.png\n");
}

#ifndef _WIN32
TEST_F(HalveRun, AFullDiskKeepsWhatTheOutputsHeldBefore)
{
    // Noise hardly compresses, so each of the four halves exceeds the limit of 4096 bytes set
    // below. A smoother picture could fit and be written.
    save_picture(noise_pattern(128, 128), source("noise.jpg"));
    // In each folder one output exists beforehand and the other does not. This covers both
    // outcomes of a failed write: old content has to stay whole, and a new name must not appear at
    // all.
    write_file(work / "output/noise_01.jpg", "previous");
    write_file(work / "output_png/noise_02.png", "previous");

    run_options options;
    // The limit takes the place of a disk that fills up: writing past it fails, with "file too
    // large" as the reason.
    options.file_size_limit = 4096;
    const run_result result = run(options);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(our_diagnostics_of(result.err),
              (names{"halve: output/noise_01.jpg: cannot write: file too large",
                     "halve: output/noise_02.jpg: cannot write: file too large",
                     "halve: output_png/noise_01.png: cannot write: file too large",
                     "halve: output_png/noise_02.png: cannot write: file too large"}));
    // Only the earlier file may be listed, so neither a partial noise_02.jpg nor a temporary file
    // may be left behind.
    EXPECT_EQ(names_in(work / "output"), names{"noise_01.jpg"});
    EXPECT_EQ(names_in(work / "output_png"), names{"noise_02.png"});
    // Compared as a flag: a clobbered file would dump a screenful of bytes.
    EXPECT_TRUE(read_file(work / "output/noise_01.jpg") == "previous");
    EXPECT_TRUE(read_file(work / "output_png/noise_02.png") == "previous");
}
#endif

// A command line and the exact status and text it should produce. The loop uses the first argument
// as its trace label, so arguments must not be empty.
struct argument_case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
};

TEST_F(HalveRun, AnswersHelpAndVersionAndRefusesEveryOtherArgument)
{
    // The text begins with the quote that closes the argument, so each case supplies only the
    // opening quote and the argument. An empty argument thus shows as ''.
    const std::string refusal =
        "': halve takes no arguments; run it in the folder that holds source/ (see halve "
        "--help)\n";
    // --help and --version are accepted only as the sole argument. With a second one the run is
    // refused and the second is named: "--help source" complains about 'source'.
    const std::vector<argument_case> cases = {
        {{"--version"}, 0, "halve " HALVE_VERSION "\n" + png_compression_line() + "\n", ""},
        {{"photos/"}, 2, "", "halve: unexpected argument 'photos/" + refusal},
        {{"-h", "-h"}, 2, "", "halve: unexpected argument '-h" + refusal},
        {{"--help", "source"}, 2, "", "halve: unexpected argument 'source" + refusal},
        {{"--version", "--help"}, 2, "", "halve: unexpected argument '--help" + refusal},
        {{""}, 2, "", "halve: unexpected argument '" + refusal},
        {{"a\nb"}, 2, "", "halve: unexpected argument 'a'$'\\n''b" + refusal},
    };
    // A picture is ready to be halved, so the empty output/ checked after each run shows that
    // halve did no work, and not merely that it had none to do.
    save_picture(row_pattern(3, 4), source("a.jpg"));
    for (const argument_case &c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        run_options options;
        options.arguments = c.arguments;
        const run_result result = run(options);

        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(names_in(work / "output"), names{});
    }

    run_options help;
    help.arguments = {"--help"};
    const run_result result = run(help);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The help text is checked only for these parts, so its wording can change without touching
    // the test, which is also why it is not a row of the table above.
    for (const char *part :
         {"Usage: halve\n", "source/", "output/", "output_png/", "man halve", "doc/halve.1"})
        EXPECT_NE(result.out.find(part), std::string::npos) << part;
    EXPECT_EQ(names_in(work / "output"), names{});
}

// How standard output is spoiled, and what the run should still manage. with_picture decides both
// whether source/ gets a picture and whether output files are expected.
struct lost_output_case {
    std::string title;
    // The type is taken from the member itself, so the table accepts exactly the values that
    // run_options does.
    decltype(run_options::standard_output) standard_output;
    std::vector<std::string> arguments;
    bool with_picture;
    int status;
    std::string err;
};

// Lines lost on standard output make the run fail; the files are written.
TEST_F(HalveRun, ReportsAStandardOutputThatCannotBeWritten)
{
    // A spoiled output counts as a failure only if something had to be printed. The last case has
    // a closed output as well, but its one message goes to err, so the status stays 0.
    const std::vector<lost_output_case> cases = {
        {"a full device",
         run_options::full_device,
         {},
         true,
         1,
         "halve: standard output: write error: no space left on device\n"},
        {"a closed output",
         run_options::closed,
         {},
         true,
         1,
         "halve: standard output: write error: bad file descriptor\n"},
        {"help to a full device",
         run_options::full_device,
         {"--help"},
         false,
         1,
         "halve: standard output: write error: no space left on device\n"},
        // Nothing was to be printed, so nothing was lost.
        {"a closed output with nothing to say",
         run_options::closed,
         {},
         false,
         0,
         "halve: source: nothing to do: no picture names in it\n"},
    };
    for (const lost_output_case &c : cases) {
        SCOPED_TRACE(c.title);
        start_afresh();
        if (c.with_picture)
            save_picture(row_pattern(3, 4), source("a.jpg"));
#ifdef _WIN32
        // Windows has no device that is always full.
        if (c.standard_output == run_options::full_device)
            continue;
#endif
        run_options options;
        options.standard_output = c.standard_output;
        options.arguments = c.arguments;
        const run_result result = run(options);

        EXPECT_EQ(result.status, c.status);
#ifdef _WIN32
        // Its C runtime gives a reason of its own for a missing handle.
        const std::string line_start = c.err.substr(0, c.err.rfind(": ") + 2);
        // Only the text up to and including the last ": " is compared, for instance "halve:
        // standard output: write error: ", and the system's own reason after it is left open.
        EXPECT_EQ(result.err.substr(0, line_start.size()), line_start) << result.err;
#else
        EXPECT_EQ(result.err, c.err);
#endif
        // With a picture, all four files are expected although the status is 1: losing the
        // messages must not cost the user the halves.
        const names jpegs = c.with_picture ? names{"a_01.jpg", "a_02.jpg"} : names{};
        const names pngs = c.with_picture ? names{"a_01.png", "a_02.png"} : names{};
        EXPECT_EQ(names_in(work / "output"), jpegs);
        EXPECT_EQ(names_in(work / "output_png"), pngs);
    }
}

// A state of source/ in which no picture gets halved. Only a missing folder counts as a failure;
// an empty one or one without picture names ends with status 0.
struct source_case {
    std::string title;
    std::function<void(const fs::path &work)> arrange;
    int status;
    std::string err;
};

TEST_F(HalveRun, SaysWhenThereIsNothingToDo)
{
    const std::string missing_source = "halve: source: cannot list: no such folder (run halve in "
                                       "the folder that holds source/, output/ and output_png/)\n";
    // A missing folder and a link that leads nowhere share one message, since in both cases there
    // is no folder to list.
    const std::vector<source_case> cases = {
        {"no source folder", [](const fs::path &w) { fs::remove(w / "source"); }, 1,
         missing_source},
#ifndef _WIN32
        // Windows makes links only with privileges.
        {"a source link to nothing",
         [](const fs::path &w) {
             // fs::remove deletes a folder only if it is empty and throws otherwise, so this
             // relies on start_afresh having left source/ without entries.
             fs::remove(w / "source");
             fs::create_directory_symlink("unmounted/photos", w / "source");
         },
         1, missing_source},
#endif
        {"an empty source", [](const fs::path &) {}, 0,
         "halve: source: nothing to do: no picture names in it\n"},
        {"a source without picture names",
         [](const fs::path &w) {
             write_file(w / "source/notes.txt", "not a picture\n");
             // This is a genuine picture, yet it does not count: a name ending in plain .png has
             // no JPEG suffix in it, unlike holiday.jpg.png in the naming test.
             save_picture(row_pattern(3, 4), w / "source/photo.png");
         },
         0, "halve: source: nothing to do: no picture names in it\n"},
        // A name is what counts, even that of a folder passed over.
        {"only a folder named like a picture",
         [](const fs::path &w) { fs::create_directory(w / "source/album.jpg"); }, 0, ""},
    };
    for (const source_case &c : cases) {
        SCOPED_TRACE(c.title);
        start_afresh();
        c.arrange(work);

        const run_result result = run();

        EXPECT_EQ(result.status, c.status);
        // Even the "Processing" line must be missing, including for the folder named album.jpg.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(names_in(work / "output"), names{});
    }
}

// Two pictures that claim the same output names. FIRST in the diagnostics is a placeholder for the
// picture handled first, which is known only once the folder has been listed.
struct collision_case {
    std::string title;
    std::vector<std::string> listed; // in the order they are created
    names diagnostics;
    names jpeg_outputs;
    names png_outputs;
};

// Two pictures whose outputs share a name: both are halved, the one listed
// later keeps the name, and the lost halves are reported.
TEST_F(HalveRun, ReportsOutputsWrittenTwiceInOneRun)
{
    const std::vector<collision_case> cases = {
#ifndef _WIN32
        // Windows' folders hold only one of two names that differ in case.
        {"names that differ in case only",
         {"IMG_0001.JPG", "img_0001.jpg"},
         {"halve: output/img_0001_01.jpg: overwritten: already written in this run from "
          "source/FIRST",
          "halve: output/img_0001_02.jpg: overwritten: already written in this run from "
          "source/FIRST",
          "halve: output_png/img_0001_01.png: overwritten: already written in this run from "
          "source/FIRST",
          "halve: output_png/img_0001_02.png: overwritten: already written in this run from "
          "source/FIRST"},
         {"img_0001_01.jpg", "img_0001_02.jpg"},
         {"img_0001_01.png", "img_0001_02.png"}},
#endif
        {"the two suffixes",
         {"trip.jpg", "trip.jpeg"},
         {"halve: output_png/trip_01.png: overwritten: already written in this run from "
          "source/FIRST",
          "halve: output_png/trip_02.png: overwritten: already written in this run from "
          "source/FIRST"},
         {"trip_01.jpg", "trip_02.jpg", "trip_01.jpeg", "trip_02.jpeg"},
         {"trip_01.png", "trip_02.png"}},
    };
    for (const collision_case &c : cases) {
        SCOPED_TRACE(c.title);
        start_afresh();
        // Distinct pictures, so the PNG halves show which one won.
        save_picture(row_pattern(3, 4), work / "one.jpg");
        // The widths, 3 and 5, tell the two pictures apart after halving. Both have an even height
        // of at least 2, so neither is refused.
        save_picture(row_pattern(5, 6), work / "two.jpg");
        fs::rename(work / "one.jpg", source(c.listed[0]));
        fs::rename(work / "two.jpg", source(c.listed[1]));

        // The folder's order, which the run follows, decides which is first.
        std::vector<std::string> order;
        for (const auto &entry : fs::directory_iterator(work / "source"))
            order.push_back(entry.path().filename().string());
        // The lines below index order[0] and order[1]. On a file system that ignores case, the
        // second rename would have replaced the first file and left a single entry, so the test
        // stops here.
        ASSERT_EQ(order.size(), 2u);
        // listed[0] received the picture 3 pixels wide. If the folder lists trip.jpeg before
        // trip.jpg, order[1] equals listed[0], so the surviving halves must be 3 wide; in the
        // opposite order they must be 5 wide.
        const int later_width = order[1] == c.listed[0] ? 3 : 5;

        const run_result result = run();

        names diagnostics;
        // The line is taken by copy because replace changes it in place; 5 is the length of
        // "FIRST". If trip.jpeg was handled first, "source/FIRST" becomes "source/trip.jpeg". A
        // diagnostic without the placeholder would make replace throw.
        for (std::string line : c.diagnostics)
            diagnostics.insert(line.replace(line.find("FIRST"), 5, order[0]));
        // The overwriting alone makes the run fail, although both pictures were readable and were
        // halved.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(our_diagnostics_of(result.err), diagnostics);
        EXPECT_EQ(names_in(work / "output"), c.jpeg_outputs);
        EXPECT_EQ(names_in(work / "output_png"), c.png_outputs);
        // The PNG names collide in both cases, whereas trip.jpg and trip.jpeg keep separate JPEG
        // outputs, so only the PNG halves can show the winner throughout.
        for (const std::string &name : c.png_outputs) {
            const picture half = load_picture(work / "output_png" / name);
            // The width is the length of the first row. A picture without rows counts as 0 wide,
            // which fails the comparison instead of reading a row that does not exist.
            EXPECT_EQ(half.empty() ? 0 : static_cast<int>(half[0].size()), later_width) << name;
        }
    }
}

} // namespace
