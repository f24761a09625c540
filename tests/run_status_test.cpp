// What a run tells as it goes: the status line only where nothing can
// break it, each picture's lines as its steps finish, and an interrupted
// run's last line, which never waits on a blocked stream.

#include "fixtures.h"
#include "pseudo_terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>

namespace {

using RunStatus = working_folder_test;

constexpr int no_stream = -1;
// A run that hangs is ended by SIGALRM after this long: room for a large
// picture on one processor of a loaded machine under ThreadSanitizer.
constexpr unsigned hang_limit_seconds = 300;

// Starts halve in work on processors processors, with standard output and
// standard error on the descriptors given (no_stream: /dev/null); returns
// its process id. The descriptors are the caller's to close.
pid_t start_with_streams(const fs::path &work, int out, int err, unsigned processors)
{
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(out != no_stream ? out : null, STDOUT_FILENO);
        dup2(err != no_stream ? err : null, STDERR_FILENO);
        if (chdir(work.c_str()) != 0 || (processors != 0 && !run_on_processors(processors)))
            _exit(126);
        alarm(hang_limit_seconds);
        execl(halve_program(), "halve", static_cast<char *>(nullptr));
        _exit(127);
    }
    return child;
}

// Appends what fd has next to text; false once the stream has ended.
bool read_chunk(int fd, std::string &text)
{
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 60 * 1000) <= 0)
        return false;
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0)
        return false;
    text.append(chunk, static_cast<std::size_t>(got));
    return true;
}

// Reads fd into text until until is found count times in it, or the stream
// ends; returns whether it was found.
bool read_until(int fd, std::string &text, const std::string &until, int count = 1)
{
    for (;;) {
        int found = 0;
        for (std::size_t at = text.find(until); !until.empty() && at != std::string::npos;
             at = text.find(until, at + 1))
            ++found;
        if (!until.empty() && found >= count)
            return true;
        if (!read_chunk(fd, text))
            return false;
    }
}

// Reads fd to its end into text.
void read_to_end(int fd, std::string &text)
{
    read_until(fd, text, "");
}

int wait_for(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Pictures that take a good second to halve on one processor.
void fill_a_batch(const fs::path &work, int count)
{
    for (int i = 1; i <= count; ++i)
        save_picture(noise_pattern(1000, 750 + i),
                     work / "source" / ("IMG_000" + std::to_string(i) + ".JPG"));
}

// The source's entries named like pictures, in the order the folder lists
// them, as the run takes them.
std::vector<std::string> listing_order(const fs::path &work)
{
    std::vector<std::string> order;
    for (const fs::directory_entry &entry : fs::directory_iterator(work / "source"))
        order.push_back(entry.path().filename().string());
    return order;
}

std::string lowered(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

enum class stdout_to { pipe, null_device, file };

struct drawing_case {
    std::string title;
    stdout_to out;
    bool drawn;
};

// Standard error on a terminal of the test's own, standard output as the
// case says: through a pipe (as into | tee) no status line is drawn, since
// the pipe's lines reach the terminal later and elsewhere, and the summary
// still ends the run; to a file or to /dev/null it is drawn.
TEST_F(RunStatus, DrawsTheStatusLineOnlyWhereNothingCanBreakIt)
{
    if (!pseudo_terminals_work())
        GTEST_SKIP() << "no pseudo-terminal to be had here";
    fill_a_batch(work, 2);
    const std::vector<drawing_case> cases = {
        {"through a pipe", stdout_to::pipe, false},
        {"to /dev/null", stdout_to::null_device, true},
        {"to a file", stdout_to::file, true},
    };
    for (const drawing_case &c : cases) {
        SCOPED_TRACE(c.title);
        start_afresh();
        fill_a_batch(work, 2);
        int terminal = -1, other = -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 100;
        ASSERT_EQ(openpty(&terminal, &other, nullptr, nullptr, &size), 0);
        int out_pipe[2] = {no_stream, no_stream};
        int out = no_stream;
        const fs::path out_file = scratch.path / "stdout";
        if (c.out == stdout_to::pipe) {
            ASSERT_EQ(pipe(out_pipe), 0);
            out = out_pipe[1];
        } else if (c.out == stdout_to::file) {
            out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        const pid_t child = start_with_streams(work, out, other, 1);
        close(other);
        if (out != no_stream)
            close(out);
        std::string piped, received;
        if (c.out == stdout_to::pipe)
            read_to_end(out_pipe[0], piped);
        read_to_end(terminal, received);
        close(terminal);
        if (out_pipe[0] != no_stream)
            close(out_pipe[0]);
        EXPECT_EQ(wait_for(child), 0);

        const std::regex drawn("\rhalve: [0-9]+ of [0-9]+ pictures");
        EXPECT_EQ(std::regex_search(received, drawn), c.drawn) << received;
        const std::string summary = "halve: 2 pictures halved into 8 files, in ";
        const std::size_t at = received.rfind(summary);
        ASSERT_NE(at, std::string::npos) << received;
        EXPECT_EQ(received.find('\n', at), received.size() - 1) << received;
        if (c.out == stdout_to::pipe) {
            // Nothing but the summary: the screen then shows just what the
            // log got and the summary.
            EXPECT_EQ(received.substr(0, at), "") << received;
            EXPECT_EQ(std::count(piped.begin(), piped.end(), '\n'), 10) << piped;
        }
    }
}

// The first picture's Processing line reaches the log as soon as it is
// decoded: caught there, the run is stopped, and its halves are not yet all
// written.
TEST_F(RunStatus, WritesAPicturesLinesAsItsStepsFinish)
{
    save_picture(noise_pattern(2400, 1601), source("large.jpg"));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = start_with_streams(work, out[1], no_stream, 1);
    close(out[1]);
    std::string log;
    const bool seen = read_until(out[0], log, "Processing large.jpg\n");
    kill(child, SIGSTOP);
    std::size_t halves_written = 0;
    for (const char *half : {"output/large_01.jpg", "output/large_02.jpg",
                             "output_png/large_01.png", "output_png/large_02.png"})
        halves_written += fs::exists(work / half) ? 1 : 0;
    kill(child, SIGCONT);
    read_to_end(out[0], log);
    close(out[0]);
    EXPECT_EQ(wait_for(child), 0);
    ASSERT_TRUE(seen) << log;
    EXPECT_LT(halves_written, 4u);
    EXPECT_EQ(log, "Processing large.jpg\n"
                   "Splitting...\n"
                   "Saved splits output/large_01.jpg and output/large_02.jpg\n"
                   "Splitting...\n"
                   "Saved splits output_png/large_01.png and output_png/large_02.png\n");
}

// Halves of the picture named, in the order lines name them: the JPEG pair,
// then the PNG pair.
struct picture_pairs {
    std::string jpeg, png; // the Saved splits line of each
    bool jpeg_on_disk = false, png_on_disk = false;
};

picture_pairs pairs_of(const fs::path &work, const std::string &listed)
{
    const std::string stem = lowered(listed.substr(0, listed.rfind('.')));
    picture_pairs pairs;
    pairs.jpeg = "Saved splits output/" + stem + "_01.jpg and output/" + stem + "_02.jpg\n";
    pairs.png = "Saved splits output_png/" + stem + "_01.png and output_png/" + stem + "_02.png\n";
    pairs.jpeg_on_disk = fs::exists(work / "output" / (stem + "_01.jpg")) &&
                         fs::exists(work / "output" / (stem + "_02.jpg"));
    pairs.png_on_disk = fs::exists(work / "output_png" / (stem + "_01.png")) &&
                        fs::exists(work / "output_png" / (stem + "_02.png"));
    return pairs;
}

// Interrupts a run of six pictures by signal_number, with two pictures
// halved at once, once a third picture's JPEG pair is named: the log names
// every pair on disk up to the first picture still under way, no pair it
// names is missing, no temporary file is left, and the run ends with a line
// saying how far it got and the signal's own status.
void check_interrupted_run(const fs::path &work, int signal_number)
{
    constexpr int pictures = 6;
    fill_a_batch(work, pictures);
    int log_pipe[2];
    ASSERT_EQ(pipe(log_pipe), 0);
    const pid_t child = start_with_streams(work, log_pipe[1], log_pipe[1], 2);
    close(log_pipe[1]);
    std::string log;
    const bool seen = read_until(log_pipe[0], log, "Saved splits output/", 3);
    kill(child, signal_number);
    read_to_end(log_pipe[0], log);
    close(log_pipe[0]);
    EXPECT_EQ(wait_for(child), 128 + signal_number);
    ASSERT_TRUE(seen) << log;

    std::smatch last;
    const std::regex interrupted("halve: interrupted: ([0-9]+) of 6 pictures halved\n$");
    ASSERT_TRUE(std::regex_search(log, last, interrupted)) << log;
    const std::size_t halved = std::stoul(last[1].str());

    std::size_t complete = 0;
    bool under_way_seen = false;
    for (const std::string &listed : listing_order(work)) {
        SCOPED_TRACE(listed);
        const picture_pairs pairs = pairs_of(work, listed);
        const bool jpeg_named = log.find(pairs.jpeg) != std::string::npos;
        const bool png_named = log.find(pairs.png) != std::string::npos;
        // Named only when on disk.
        EXPECT_TRUE(!jpeg_named || pairs.jpeg_on_disk);
        EXPECT_TRUE(!png_named || pairs.png_on_disk);
        const bool done = pairs.jpeg_on_disk && pairs.png_on_disk;
        complete += done ? 1 : 0;
        if (!done)
            under_way_seen = true;
        if (!under_way_seen) {
            EXPECT_TRUE(jpeg_named) << log;
            EXPECT_TRUE(png_named) << log;
        }
    }
    // Counted as each picture ends, just after its last half is renamed
    // into place: the signal may fall between the two for one picture.
    EXPECT_LE(halved, complete);
    EXPECT_LE(complete, halved + 1);
    EXPECT_LT(halved, static_cast<std::size_t>(pictures));
    for (const char *folder : {"output", "output_png"})
        for (const std::string &name : names_in(work / folder))
            EXPECT_TRUE(std::regex_match(name, std::regex("img_000[1-6]_0[12]\\.(jpg|png)")))
                << name;
}

// Ctrl-C, kill's default and a closed terminal mid-run.
TEST_F(RunStatus, AnInterruptedRunSaysHowFarItGot)
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        start_afresh();
        check_interrupted_run(work, signal_number);
    }
}

// Any other ending signal ends the run as before: its status the signal's,
// and no line about it.
TEST_F(RunStatus, OtherEndingSignalsEndTheRunWithoutALine)
{
    for (const int signal_number : {SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(strsignal(signal_number));
        start_afresh();
        fill_a_batch(work, 3);
        int log_pipe[2];
        ASSERT_EQ(pipe(log_pipe), 0);
        const pid_t child = start_with_streams(work, log_pipe[1], log_pipe[1], 2);
        close(log_pipe[1]);
        std::string log;
        const bool seen = read_until(log_pipe[0], log, "Saved splits output/");
        kill(child, signal_number);
        read_to_end(log_pipe[0], log);
        close(log_pipe[0]);
        EXPECT_EQ(wait_for(child), 128 + signal_number);
        EXPECT_TRUE(seen) << log;
        EXPECT_EQ(log.find("interrupted"), std::string::npos) << log;
    }
}

// Standard error a pipe that is full and never read: the interrupted line
// cannot be written at once, so it is dropped, and the run still ends by
// the signal rather than hang until its alarm.
TEST_F(RunStatus, AnInterruptedRunNeverWaitsOnABlockedStream)
{
    fill_a_batch(work, 3);
    int err[2], out[2];
    ASSERT_EQ(pipe(err), 0);
    ASSERT_EQ(pipe(out), 0);
    // Filled to the brim, then given back its blocking writes.
    const int flags = fcntl(err[1], F_GETFL);
    ASSERT_EQ(fcntl(err[1], F_SETFL, flags | O_NONBLOCK), 0);
    const std::string chunk(4096, 'x');
    while (write(err[1], chunk.data(), chunk.size()) > 0) {
    }
    while (write(err[1], chunk.data(), 1) > 0) {
    }
    ASSERT_EQ(fcntl(err[1], F_SETFL, flags), 0);

    const pid_t child = start_with_streams(work, out[1], err[1], 1);
    close(out[1]);
    close(err[1]);
    std::string log;
    const bool seen = read_until(out[0], log, "Saved splits output/");
    kill(child, SIGINT);
    read_to_end(out[0], log);
    close(out[0]);
    EXPECT_EQ(wait_for(child), 128 + SIGINT);
    close(err[0]);
    EXPECT_TRUE(seen) << log;
}

} // namespace
