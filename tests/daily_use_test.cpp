// A photo folder as its users keep it: a folder missing said once and
// first, companion files passed over, a status line on a terminal and names
// that never drive it.

#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include "pseudo_terminal.h"

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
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

// A missing folder, whichever it is, says where halve must run.
const std::string hint = " (run halve in the folder that holds source/, output/ and output_png/)";
const std::string missing_source_line = "halve: source: cannot list: no such folder" + hint + "\n";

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
         "halve: output: cannot write: no such folder" + hint + "\n"},
        {"neither output folder",
         [](const fs::path &w) {
             fs::remove(w / "output");
             fs::remove(w / "output_png");
         },
         "halve: output: cannot write: no such folder" + hint +
             "\n"
             "halve: output_png: cannot write: no such folder" +
             hint + "\n"},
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
         missing_source_line + "halve: output: cannot write: no such folder" + hint +
             "\n"
             "halve: output_png: cannot write: no such folder" +
             hint + "\n"},
#ifndef _WIN32
        {"a link to nothing",
         [](const fs::path &w) {
             fs::remove(w / "output");
             fs::create_directory_symlink("unmounted/halves", w / "output");
         },
         "halve: output: cannot write: no such folder" + hint + "\n"},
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
    EXPECT_EQ(result.err, "halve: output: cannot write: no such folder" + hint + "\n");
    EXPECT_EQ(names_in(work / "output_png"), names{});
    // Halving them would take seconds; a start-up takes milliseconds.
    EXPECT_LT(took, std::chrono::seconds(2));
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

// The line that ends a run's err and begins with start, or "" for none.
std::string line_starting(const std::string &err, const std::string &start)
{
    for (const std::string &line : lines_of(err))
        if (line.rfind(start, 0) == 0)
            return line;
    return "";
}

// As darktable and a Mac's copy leave a folder: every photo is halved, the
// companions passed over with one line for each kind, after the pictures'
// lines, and the run succeeds.
TEST_F(DailyUse, PassesOverCompanionFilesWithALineForEachKindAndSucceeds)
{
    save_picture(row_pattern(3, 4), source("IMG_0001.JPG"));
    save_picture(row_pattern(5, 6), source("IMG_0002.JPG"));
    write_file(source("IMG_0001.JPG.xmp"), darktable_sidecar);
    write_file(source("IMG_0002.JPG.xmp"), darktable_sidecar);
    write_file(source("._IMG_0001.JPG"), apple_double);
    write_file(source("IMG_0002.JPG.pp3"), "[Version]\nAppVersion=5.8\nVersion=346\n");
    write_file(source("IMG_0002.jpg.txt"), "The harbour at dusk.\n");

    const run_result result = run();

    EXPECT_EQ(result.status, 0);
    const std::string sidecars = "halve: source: passed over 2 XMP sidecars, not pictures (";
    const std::string sidecar_line = line_starting(result.err, sidecars);
    ASSERT_NE(sidecar_line, "") << result.err;
    // The names in the order the folder lists them.
    EXPECT_TRUE(sidecar_line == sidecars + "IMG_0001.JPG.xmp, IMG_0002.JPG.xmp)" ||
                sidecar_line == sidecars + "IMG_0002.JPG.xmp, IMG_0001.JPG.xmp)")
        << sidecar_line;
    EXPECT_EQ(lines_of(result.err),
              (std::vector<std::string>{
                  "halve: source: passed over 1 AppleDouble file, not a picture (._IMG_0001.JPG)",
                  sidecar_line,
                  "halve: source: passed over 1 RawTherapee profile, not a picture "
                  "(IMG_0002.JPG.pp3)",
                  "halve: source: passed over 1 companion file, not a picture "
                  "(IMG_0002.jpg.txt)"}));
    EXPECT_EQ(names_in(work / "output"),
              (names{"img_0001_01.jpg", "img_0001_02.jpg", "img_0002_01.jpg", "img_0002_02.jpg"}));
    EXPECT_EQ(names_in(work / "output_png"),
              (names{"img_0001_01.png", "img_0001_02.png", "img_0002_01.png", "img_0002_02.png"}));
    for (const char *name : {"img_0001.jpg", "img_0002.jpg"})
        EXPECT_NE(result.out.find(std::string("Processing ") + name + "\n"), std::string::npos);
    EXPECT_EQ(result.out.find("xmp"), std::string::npos);
}

// A large folder of photos with a sidecar and a Mac's copy each says so in
// two lines, which name the first few and leave the rest to the count.
TEST_F(DailyUse, SaysManyCompanionsInALineForEachKind)
{
    save_picture(row_pattern(3, 4), source("IMG_0001.JPG"));
    constexpr int sidecars = 40;
    for (int i = 0; i < sidecars; ++i) {
        const std::string photo = "IMG_" + std::to_string(1000 + i) + ".JPG";
        write_file(source(photo + ".xmp"), darktable_sidecar);
        write_file(source("._" + photo), apple_double);
    }

    const run_result result = run();

    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> lines = lines_of(result.err);
    ASSERT_EQ(lines.size(), 2u) << result.err;
    EXPECT_EQ(
        lines[0].rfind("halve: source: passed over 40 AppleDouble files, not pictures (._IMG_1", 0),
        0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("halve: source: passed over 40 XMP sidecars, not pictures (IMG_1", 0),
              0u)
        << lines[1];
    for (const std::string &line : lines) {
        EXPECT_EQ(line.substr(line.size() - 6), ", ...)") << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 4) << line;
    }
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
              (names{"halve: source: passed over 1 XMP sidecar, not a picture (good.jpg.xmp)",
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

#ifndef _WIN32

// What a run on a terminal wrote, and what went to files instead.
struct terminal_run {
    int status = -1;
    std::string terminal; // as the terminal received it
    std::string out;      // when standard output went to a file
    std::string err;      // when standard error did
    double seconds = 0;
};

enum class stream_to { terminal, file };

// Runs halve in work on a pseudo-terminal of its own, columns wide, on one
// processor, with each stream on the terminal or in a file in capture.
terminal_run run_on_terminal(const fs::path &work, const fs::path &capture, stream_to out,
                             stream_to err, unsigned short columns)
{
    const std::string out_file = (capture / "stdout").string();
    const std::string err_file = (capture / "stderr").string();
    write_file(out_file, "");
    write_file(err_file, "");
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    int terminal = -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child == 0) {
        if (out == stream_to::file)
            dup2(open(out_file.c_str(), O_WRONLY | O_TRUNC), STDOUT_FILENO);
        if (err == stream_to::file)
            dup2(open(err_file.c_str(), O_WRONLY | O_TRUNC), STDERR_FILENO);
        if (chdir(work.c_str()) != 0 || !run_on_processors(1))
            _exit(126);
        alarm(60);
        execl(halve_program(), "halve", static_cast<char *>(nullptr));
        _exit(127);
    }
    terminal_run run;
    if (child < 0)
        return run;
    // The terminal ends with an error once the run and all it started are gone.
    char chunk[4096];
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 60 * 1000) <= 0)
            break;
        const ssize_t got = read(terminal, chunk, sizeof chunk);
        if (got <= 0)
            break;
        run.terminal.append(chunk, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(child, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(terminal);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(out_file);
    run.err = read_file(err_file);
    return run;
}

// Runs halve in work with standard output and standard error going into
// pipes, or into one pipe when merged, as into "| cat".
run_result run_through_pipes(const fs::path &work, bool merged)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {-1, "", "", 0};
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(merged ? out[1] : err[1], STDERR_FILENO);
        for (const int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        if (chdir(work.c_str()) != 0)
            _exit(126);
        alarm(60);
        execl(halve_program(), "halve", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    run_result result{-1, "", "", 0};
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *texts[2] = {&result.out, &result.err};
    for (int open_streams = 2; open_streams > 0;) {
        if (poll(streams, 2, 60 * 1000) <= 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0)
                continue;
            char chunk[4096];
            const ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                texts[i]->append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            close(streams[i].fd);
            streams[i].fd = -1;
            --open_streams;
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// What a terminal columns wide shows after the bytes it received: a
// carriage return goes back to the start of the row, a line feed down a
// row, and a character beyond the last column wraps to the next row. Rows
// lose their trailing blanks, and the empty row the cursor ends on goes.
std::vector<std::string> screen_of(const std::string &bytes, std::size_t columns)
{
    std::vector<std::string> rows(1);
    std::size_t row = 0;
    std::size_t column = 0;
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
            continue;
        }
        if (c == '\n' || column == columns) {
            if (++row == rows.size())
                rows.emplace_back();
            if (c == '\n')
                continue;
            column = 0;
        }
        if (rows[row].size() <= column)
            rows[row].resize(column + 1, ' ');
        rows[row][column++] = c;
    }
    for (std::string &text : rows)
        text.erase(text.find_last_not_of(' ') + 1);
    if (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

// The status lines drawn in what a terminal received.
std::vector<std::string> status_lines_in(const std::string &terminal)
{
    const std::regex drawn("\rhalve: [0-9]+ of [0-9]+ pictures?[^\r\n]*");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(terminal.begin(), terminal.end(), drawn);
         it != std::sregex_iterator(); ++it) {
        std::string text = it->str().substr(1);
        text.erase(text.find_last_not_of(' ') + 1);
        found.push_back(text);
    }
    return found;
}

// Pictures that take a good second to halve on one processor, a failure
// and a companion between them, so the terminal sees both streams.
void fill_a_long_batch(const fs::path &work)
{
    for (int i = 1; i <= 4; ++i)
        save_picture(noise_pattern(1000, 750 + i),
                     work / "source" / ("IMG_000" + std::to_string(i) + ".JPG"));
    write_file(work / "source/IMG_0003.JPG.xmp", darktable_sidecar);
    write_file(work / "source/page.jpg", "<!DOCTYPE html>\n<html></html>\n");
}

// The terminal shows exactly the lines a log gets, in their order, and
// then the summary; the status line, drawn between them, leaves no trace.
TEST_F(DailyUse, ATerminalShowsAStatusLineThatNeverMixesWithTheLines)
{
    if (!pseudo_terminals_work()) {
        ASSERT_FALSE(tools_are_required()) << "no pseudo-terminal to be had (is /dev/pts mounted?)";
        GTEST_SKIP() << "no pseudo-terminal to be had here";
    }
    fill_a_long_batch(work);
    const run_result logged = run_through_pipes(work, true);
    ASSERT_EQ(logged.status, 1);
    start_afresh();
    fill_a_long_batch(work);
    constexpr unsigned short columns = 64;

    const terminal_run shown =
        run_on_terminal(work, scratch.path, stream_to::terminal, stream_to::terminal, columns);

    EXPECT_EQ(shown.status, 1);
    // Wide enough for every line: the status line is never that wide.
    std::vector<std::string> screen = screen_of(shown.terminal, std::string::npos);
    ASSERT_FALSE(screen.empty());
    const std::string summary = screen.back();
    screen.pop_back();
    EXPECT_EQ(screen, lines_of(logged.out));
    EXPECT_EQ(
        summary.rfind("halve: 4 pictures halved into 16 files, 1 failed, 1 passed over, in ", 0),
        0u)
        << summary;

    const std::vector<std::string> drawn = status_lines_in(shown.terminal);
    ASSERT_GE(drawn.size(), 2u) << "the run took " << shown.seconds << " s";
    EXPECT_EQ(drawn.front().rfind("halve: 0 of 6 pictures, 0 halves, 0 failed, ", 0), 0u)
        << drawn.front();
    bool counted_some = false;
    for (const std::string &text : drawn) {
        EXPECT_LT(text.size(), columns) << text;
        counted_some = counted_some || text.rfind("halve: 0 of", 0) != 0;
    }
    EXPECT_TRUE(counted_some);
    // Four times a second at most, and once as it starts.
    EXPECT_LE(static_cast<double>(drawn.size()), 4 * shown.seconds + 1);
}

// A log, a pipe or a file gets the bytes it got before there was a status
// line, and a name as it stands; a terminal gets its names quoted.
TEST_F(DailyUse, OnlyATerminalGetsTheStatusLineAndQuotedNames)
{
    if (!pseudo_terminals_work()) {
        ASSERT_FALSE(tools_are_required()) << "no pseudo-terminal to be had (is /dev/pts mounted?)";
        GTEST_SKIP() << "no pseudo-terminal to be had here";
    }
    save_picture(row_pattern(3, 4), source("new\nline.jpg"));
    write_file(source("notes.jpg.txt"), "to sort\n");
    const std::string raw_out =
        "Processing new\nline.jpg\n"
        "Splitting...\n"
        "Saved splits output/new\nline_01.jpg and output/new\nline_02.jpg\n"
        "Splitting...\n"
        "Saved splits output_png/new\nline_01.png and output_png/new\nline_02.png\n";
    const std::string quoted_out =
        "Processing 'new'$'\\n''line.jpg'\n"
        "Splitting...\n"
        "Saved splits 'output/new'$'\\n''line_01.jpg' and 'output/new'$'\\n''line_02.jpg'\n"
        "Splitting...\n"
        "Saved splits 'output_png/new'$'\\n''line_01.png' and "
        "'output_png/new'$'\\n''line_02.png'\n";
    const std::string err =
        "halve: source: passed over 1 companion file, not a picture (notes.jpg.txt)\n";

    const run_result piped = run_through_pipes(work, false);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, raw_out);
    EXPECT_EQ(piped.err, err);

    const terminal_run out_shown =
        run_on_terminal(work, scratch.path, stream_to::terminal, stream_to::file, 80);
    EXPECT_EQ(out_shown.status, 0);
    std::string received = out_shown.terminal;
    for (std::size_t at = received.find("\r\n"); at != std::string::npos;
         at = received.find("\r\n", at + 1))
        received.erase(at, 1);
    EXPECT_EQ(received, quoted_out);
    EXPECT_EQ(out_shown.err, err);

    const terminal_run err_shown =
        run_on_terminal(work, scratch.path, stream_to::file, stream_to::terminal, 80);
    EXPECT_EQ(err_shown.status, 0);
    EXPECT_EQ(err_shown.out, raw_out);
    const std::vector<std::string> screen = screen_of(err_shown.terminal, 80);
    ASSERT_EQ(screen.size(), 2u) << err_shown.terminal;
    EXPECT_EQ(screen[0] + "\n", err);
    EXPECT_EQ(screen[1].rfind("halve: 1 picture halved into 4 files, 1 passed over, in ", 0), 0u)
        << screen[1];
}

#endif

} // namespace
