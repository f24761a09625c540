/*
 * Builds and writes the lines of a run's pictures, and spots a pair of outputs written twice under
 * one name. A source is added first, a slot is then prepared with its index, and reporting
 * follows, stage by stage or all at once. Preparation makes the map nodes and line buffers, so
 * reporting only moves and appends into them. The written_outputs passed along carries names and
 * pairs from one picture to the next.
 */
#include "batch/ordered_report.h"

#include <algorithm>
#include <utility>

namespace {

constexpr char overwritten[] = ": overwritten: already written in this run from ";
constexpr char skipped_for_memory[] = ": skipped: out of memory";

// The start of the line that says output was written before, with room for
// the name of any source shown so far.
std::string overwritten_line(const std::string &output, std::size_t room)
{
    std::string line = shown_name(output) + overwritten;
    // Reserved once the fixed text is in, so appending a source name of up to room bytes later
    // needs no allocation.
    line.reserve(line.size() + room);
    return line;
}

pair_note note_for(const std::string &top, const std::string &bottom, std::size_t source,
                   std::size_t room)
{
    written_pairs made;
    // A one-entry map is built only to take its node out, which can join written.pairs without
    // allocating. The key for "output/a_01.jpg" is "a_01.jpg".
    made.emplace(top.substr(top.rfind('/') + 1), source);
    return {made.extract(made.begin()), overwritten_line(top, room),
            overwritten_line(bottom, room)};
}

// Notes a pair saved from note's source; a pair written before in this run
// is reported, and the later picture keeps it. Returns false for such a pair.
bool note_pair(pair_note &note, written_outputs &written)
{
    const auto noted = written.pairs.insert(std::move(note.entry));
    if (noted.inserted)
        return true;
    std::size_t &earlier = noted.position->second;
    for (std::string *line : {&note.top_line, &note.bottom_line}) {
        line->append(written.sources[earlier]);
        report_line(*line);
    }
    // Changed only after both lines have named the old source: if source 0 wrote the pair and
    // source 3 writes it again, the lines name 0, and a third write would name 3.
    earlier = noted.node.mapped();
    return false;
}

} // namespace

std::size_t add_source(const std::string &path, written_outputs &written)
{
    written.sources.push_back(shown_name(path));
    written.longest_source = std::max(written.longest_source, written.sources.back().size());
    return written.sources.size() - 1;
}

void prepare_picture_slot(report_slot &slot, const std::string &path, std::size_t source,
                          const output_names &outputs, written_outputs &written)
{
    slot.is_picture = true;
    slot.path = path;
    slot.outputs = outputs;
    slot.out_of_memory = written.sources[source] + skipped_for_memory;
    const std::size_t room = written.longest_source;
    slot.jpeg_note = note_for(outputs.jpeg_top, outputs.jpeg_bottom, source, room);
    slot.png_note = note_for(outputs.png_top, outputs.png_bottom, source, room);
}

void report_slot_up_to(report_slot &slot, report_stage ready, written_outputs &written)
{
    const halving_outcome &outcome = slot.outcome;
    const auto now_ready = [&slot, ready](report_stage stage) {
        return slot.written < stage && ready >= stage;
    };
    if (now_ready(report_stage::opening))
        write_held(outcome.opening);
    if (now_ready(report_stage::jpeg_pair)) {
        write_held(outcome.jpeg_lines);
        // note_pair comes before went_well so that a saved pair is noted even after an earlier
        // failure, and after jpeg_saved so that an unsaved one is not.
        slot.went_well = outcome.jpeg_saved && note_pair(slot.jpeg_note, written) && slot.went_well;
    }
    if (now_ready(report_stage::png_pair)) {
        write_held(outcome.png_lines);
        slot.went_well = outcome.png_saved && note_pair(slot.png_note, written) && slot.went_well;
    }
    slot.written = std::max(slot.written, ready);
}

bool report_slot_lines(report_slot &slot, written_outputs &written)
{
    if (!slot.is_picture) {
        write_held(slot.lines);
        return slot.passed_over;
    }
    report_slot_up_to(slot, report_stage::all, written);
    if (!slot.finished)
        report_line(slot.out_of_memory);
    return slot.went_well && slot.finished;
}
