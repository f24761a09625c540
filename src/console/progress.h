#ifndef HALVE_PROGRESS_H
#define HALVE_PROGRESS_H

#include "sys/system.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// What the run has done so far, as the status line and the summary count
// it. A picture is one pass over an entry of source; an entry whose name
// holds both extensions stands for two. A picture is done once its four
// files are written or it failed, in whatever order pictures end.
struct progress_counts {
    std::size_t total = 0; // the pictures the listing names
    std::size_t done = 0;
    std::size_t halved = 0; // with all four files written
    std::size_t failed = 0;
    std::size_t passed_over = 0; // companions
    std::size_t halves = 0;      // files written
};

// The work behind the estimate of the time left, each picture weighed by
// the size of its file. Times are in seconds from the start of the run.
struct progress_work {
    std::size_t finished = 0;     // pictures halved or tried, each weighed
    double finished_weight = 0;   // their bytes
    double finished_seconds = 0;  // the time each took, summed
    std::size_t under_way = 0;    // pictures being halved
    double under_way_weight = 0;  // their bytes
    double under_way_started = 0; // their start times, summed
    double listed_weight = 0;     // of all the listing's pictures, when known
    double taken_weight = 0;      // of those taken from the listing so far
};

// All a status line tells.
struct progress_tally {
    progress_counts counts;
    progress_work work;
};

// How a picture ended: halved, failed, passed over as a companion, or none
// of these (a folder named like a picture).
enum class picture_end { halved, failed, passed_over, none };

// The counting itself, on a tally of its own, so that it can be tried step
// by step. A picture being halved is started and then finished; an entry
// that ends at once (a companion, a folder, a file that cannot be read) is
// only ended.
void count_started(progress_tally &tally, double weight, double at);
void count_finished(progress_tally &tally, picture_end how, double weight, double started,
                    double at);
void count_ended(progress_tally &tally, picture_end how, std::size_t pictures);
void count_halves(progress_tally &tally, std::size_t halves);
// An entry taken from the listing, weighing weight there.
void count_taken(progress_tally &tally, double weight);

// Whether the estimate has enough behind it to be shown: a few pictures
// finished, or one and a few seconds.
bool estimate_is_steady(const progress_tally &tally, double seconds);

// The seconds left at seconds into the run: the work not yet done, at the
// pace the finished pictures set, spread over as many pictures at once as
// the run has kept under way. The pictures not yet started weigh what the
// listing says, or else what the started ones did on average. Negative when
// it cannot be told.
double estimated_seconds_left(const progress_tally &tally, double seconds);

// The time left to show after shown was shown before (negative for none):
// the estimate once steady, and never more than what was shown, so that it
// never grows while pictures finish. Negative while there is none.
double time_left_to_show(const progress_tally &tally, double seconds, double shown);

// A time as the lines show it, such as "0.4 s", "38 s" or "5 min 38 s".
std::string duration_text(double seconds);

// The status line after seconds with left seconds left (negative: not
// shown), cut to fit columns without wrapping, such as "halve: 120 of 308
// pictures, 480 halves, 1 failed, 2 min 10 s, 3 min 30 s left".
std::string status_text(const progress_counts &counts, double seconds, double left,
                        unsigned columns);

// The closing line's text, without "halve: ", such as "308 pictures halved
// into 1232 files, 2 failed, in 5 min 38 s".
std::string summary_text(const progress_counts &counts, double seconds);

// Whether the status line is drawn: only where no line can break into it,
// with standard error a terminal and standard output that terminal, a file
// or the null device. Through a pipe (| tee, | less) standard output reaches
// the terminal later and elsewhere than the line was drawn.
bool status_line_drawn(bool error_is_terminal, output_kind output);

// The owner of the status line of a run of total pictures, which weigh
// weight in all (0: not known). When drawn, a
// thread of its own draws it at the foot of standard error a few times a
// second until finish_progress; when summed, finish_progress ends the run
// with the summary; otherwise nothing at all is written. Any thread may
// count on it. Its count of pictures halved is the process's own too, for
// say_interrupted.
struct progress_line {
    progress_line(std::size_t total, bool drawn, bool summed, double weight = 0);
    ~progress_line();
    progress_line(const progress_line &) = delete;
    progress_line &operator=(const progress_line &) = delete;

    const std::chrono::steady_clock::time_point start;
    const bool summed;
    std::mutex lock;
    std::condition_variable stopping;
    bool stop = false;    // under lock
    progress_tally tally; // under lock
    std::thread drawer;   // running while the line shows
};

// Seconds since the run began, as the tally's times are given.
double run_seconds(const progress_line &progress);

// The counting above, on the run's line. note_started returns the time its
// picture started, for note_finished.
double note_started(progress_line &progress, double weight);
void note_finished(progress_line &progress, picture_end how, double weight, double started);
void note_ended(progress_line &progress, picture_end how, std::size_t pictures);
void note_halves(progress_line &progress, std::size_t halves);
void note_taken(progress_line &progress, double weight);

// Takes the status line away and, when summed and there were pictures,
// writes the summary in its place.
void finish_progress(progress_line &progress);

// The line an interrupted run ends with, such as "halve: interrupted: 54 of
// 92 pictures halved", written at once or not at all, in place of the status
// line: what a thread that ends the process calls, which takes no lock that
// a blocked stream may hold and allocates nothing.
void say_interrupted();

#endif
