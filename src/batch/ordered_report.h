#ifndef HALVE_ORDERED_REPORT_H
#define HALVE_ORDERED_REPORT_H

#include "console/progress.h"
#include "console/report.h"
#include "picture/halve_picture.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// Which entry of source each pair of outputs this run wrote came from: a
// second write under one name costs the first picture's half. A pair is
// known by its top half's name within its folder (the bottom half's follows
// from it, and a JPEG half's and a PNG half's never agree), and an entry by
// its place in sources, its name as lines show it, which keeps a long batch
// small.
using written_pairs = std::map<std::string, std::size_t>;

struct written_outputs {
    std::vector<std::string> sources;
    written_pairs pairs;
    std::size_t longest_source = 0; // of the names in sources
    progress_line *progress = nullptr; // counts what is reported
};

// A pair that a picture may save, noted ahead with all it takes: its entry
// of written_pairs, and the start of each "overwritten" line with room for
// the name of any source before it.
struct pair_note {
    written_pairs::node_type entry;
    std::string top_line, bottom_line;
};

// One picture (one pass over an entry), or an entry that failed before it
// was one, with all that its lines in the run's order take, made before it
// joins the run, so that reporting it needs no memory.
struct report_slot {
    held_lines lines; // of an entry that failed before it was a picture
    bool is_picture = false;
    bool passed_over = false; // a companion, which is no failure
    std::size_t pictures = 1; // the passes over its entry that it stands for
    std::string path;
    output_names outputs;
    halving_outcome outcome;
    bool finished = false;     // the halving gave its outcome; else it ran out of memory
    std::string out_of_memory; // the line that then says so
    pair_note jpeg_note, png_note;
};

// Adds the source at path to written.sources; returns its place there.
std::size_t add_source(const std::string &path, written_outputs &written);

// Makes slot a picture read from path, the source at written.sources[source],
// whose halves go to outputs.
void prepare_picture_slot(report_slot &slot, const std::string &path, std::size_t source,
                          const output_names &outputs, written_outputs &written);

// Writes out one finished slot's lines, in the order they were held;
// returns whether all went well.
bool report_slot_lines(report_slot &slot, written_outputs &written);

// Counts a slot just reported on the status line.
void count_reported(const report_slot &slot, bool went_well, const written_outputs &written);

#endif
