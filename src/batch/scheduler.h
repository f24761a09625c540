#ifndef HALVE_SCHEDULER_H
#define HALVE_SCHEDULER_H

#include "batch/companions.h"
#include "batch/ordered_report.h"
#include "batch/work_pool.h"
#include "console/progress.h"
#include "console/report.h"
#include "picture/halve_picture.h"
#include "picture/picture_file.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

// A source read once for both its passes: its bytes and what its header
// tells.
struct source_picture {
    std::string bytes;
    picture_header header;
};

// One pass over a source: a picture to halve.
struct picture_pass {
    std::shared_ptr<const source_picture> source;
    std::string path;      // the file read
    std::size_t entry = 0; // its place in the run's written.sources
    std::string name;      // lowered, as its lines name it
    output_names outputs;
};

struct run_slot;

// The pictures of one run, halved on pool and reported in the order they
// were started, each picture's lines as soon as those before are written.
// Set pool, memory_limit, most_at_once, own_deflate_exact and progress
// before the first; the run must outlive the pool's threads.
struct batch_run {
    work_pool *pool = nullptr;
    progress_line *progress = nullptr; // where every picture is counted as it ends
    std::uint64_t memory_limit = 0;
    std::uint64_t most_at_once = 1; // pictures under way
    // Our deflate writes what the libpng and zlib in use write, so a PNG
    // half may be made with it; else every one is left to them.
    bool own_deflate_exact = false;
    // What the run shares with the pool's threads: each slot's done, under
    // lock, with finished told whenever one is.
    std::mutex lock;
    std::condition_variable finished;
    std::deque<std::shared_ptr<run_slot>> slots; // not yet reported, in order
    written_outputs written;                     // of the reporting thread
    passed_over_companions companions;           // of the listing's thread
};

// How many pictures may be under way at once: one for each of the pool's
// threads, as far as the files they keep open allow.
std::uint64_t pictures_at_once(const work_pool &pool);

// Adds an entry that is no picture to halve, with its lines: one that failed
// before it was one, or a companion passed over; pictures counts the passes
// its name stood for.
void add_unhalved_entry(batch_run &run, held_lines lines, std::size_t pictures, bool passed_over);

// Counts pictures that ended without a slot of their own: a folder named
// like a picture, or an entry skipped as it was listed.
void count_unreported(batch_run &run, picture_end how, std::size_t pictures);

// Counts an entry taken from the listing, which weighs weight there, for
// the estimate of the time left.
void count_listed_entry(batch_run &run, double weight);

// Starts the pass on the pool once it may start: once the pictures under
// way leave it its memory (a picture alone always may start, and its decoder
// then judges it), none of them writes one of its outputs, since the later
// must win, and there is room for one more. Meanwhile reports the slots
// before it as they finish. Returns whether those went well. Throws
// std::bad_alloc, with the run as it was, when what the picture takes
// cannot be had; once it is started, the picture reports its own failures.
bool start_picture(batch_run &run, const picture_pass &pass);

// Reports every slot still in the run, in order, as each finishes.
bool report_the_rest(batch_run &run);

#endif
