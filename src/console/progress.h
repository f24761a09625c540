#ifndef HALVE_PROGRESS_H
#define HALVE_PROGRESS_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

// What the run has done so far, as the status line and the summary count
// it. A picture is one pass over an entry of source; an entry whose name
// holds both extensions stands for two.
struct progress_counts {
    std::size_t total = 0; // the pictures the listing names
    std::size_t done = 0;
    std::size_t halved = 0; // with every half written
    std::size_t failed = 0;
    std::size_t passed_over = 0; // companions
    std::size_t halves = 0;      // written, under distinct names
};

// How a picture ended: halved, failed, passed over as a companion, or none
// of these (a folder named like a picture).
enum class picture_end { halved, failed, passed_over, none };

// A time as the lines show it, such as "0.4 s", "38 s" or "5 min 38 s".
std::string duration_text(double seconds);

// The status line after seconds, cut to fit columns without wrapping, such
// as "halve: 120 of 308 pictures, 480 halves, 1 failed, 2 min 10 s, 3 min
// 30 s left".
std::string status_text(const progress_counts &counts, double seconds, unsigned columns);

// The closing line's text, without "halve: ", such as "308 pictures halved
// into 1232 files, 2 failed, in 5 min 38 s".
std::string summary_text(const progress_counts &counts, double seconds);

// The owner of the status line of a run of total pictures. When shown, a
// thread of its own draws it at the foot of standard error a few times a
// second until finish_progress; otherwise nothing at all is written.
struct progress_line {
    progress_line(std::size_t total, bool shown);
    ~progress_line();
    progress_line(const progress_line &) = delete;
    progress_line &operator=(const progress_line &) = delete;

    const std::chrono::steady_clock::time_point start;
    std::mutex lock;
    std::condition_variable stopping;
    bool stop = false;      // under lock
    progress_counts counts; // under lock
    std::thread drawer;     // running while the line shows
};

// Counts pictures that ended as how; halves is how many halves have been
// written so far, under distinct names.
void note_pictures(progress_line &progress, picture_end how, std::size_t pictures,
                   std::size_t halves);

// Takes the status line away and, when it showed and there were pictures,
// writes the summary in its place.
void finish_progress(progress_line &progress);

#endif
