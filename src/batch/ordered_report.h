#ifndef HALVE_ORDERED_REPORT_H
#define HALVE_ORDERED_REPORT_H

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
};

// A pair that a picture may save, noted ahead with all it takes: its entry
// of written_pairs, and the start of each "overwritten" line with room for
// the name of any source before it.
struct pair_note {
    written_pairs::node_type entry;
    std::string top_line, bottom_line;
};

// How far a picture's lines go, in the order they are written: its opening
// lines (its Processing line and what came with its decoding), then its
// JPEG pair's, then its PNG pair's, then all of them.
enum class report_stage { nothing, opening, jpeg_pair, png_pair, all };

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
    report_stage written = report_stage::nothing; // so far, by the reporting thread
    bool went_well = true;                        // in the lines written so far
};

// Adds the source at path to written.sources; returns its place there.
std::size_t add_source(const std::string &path, written_outputs &written);

// Makes slot a picture read from path, the source at written.sources[source],
// whose halves go to outputs.
void prepare_picture_slot(report_slot &slot, const std::string &path, std::size_t source,
                          const output_names &outputs, written_outputs &written);

// Writes out a picture's lines that are not yet written, up to ready, whose
// lines its halving holds for good, in the order they were held.
void report_slot_up_to(report_slot &slot, report_stage ready, written_outputs &written);

// Writes out one finished slot's lines not yet written; returns whether all
// went well.
bool report_slot_lines(report_slot &slot, written_outputs &written);

#endif
