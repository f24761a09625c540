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
    line.reserve(line.size() + room);
    return line;
}

pair_note note_for(const std::string &top, const std::string &bottom, std::size_t source,
                   std::size_t room)
{
    written_pairs made;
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

bool report_slot_lines(report_slot &slot, written_outputs &written)
{
    if (!slot.is_picture) {
        write_held(slot.lines);
        return slot.passed_over;
    }
    const halving_outcome &outcome = slot.outcome;
    write_held(outcome.opening);
    write_held(outcome.jpeg_lines);
    bool all_done = outcome.jpeg_saved && note_pair(slot.jpeg_note, written);
    write_held(outcome.png_lines);
    if (outcome.png_saved)
        all_done = note_pair(slot.png_note, written) && all_done;
    if (!slot.finished)
        report_line(slot.out_of_memory);
    return all_done && outcome.png_saved && slot.finished;
}

void count_reported(const report_slot &slot, bool went_well, const written_outputs &written)
{
    if (!written.progress)
        return;
    const picture_end how = slot.passed_over ? picture_end::passed_over
                            : went_well      ? picture_end::halved
                                             : picture_end::failed;
    note_pictures(*written.progress, how, slot.pictures, 2 * written.pairs.size());
}
