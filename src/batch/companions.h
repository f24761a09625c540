#ifndef HALVE_COMPANIONS_H
#define HALVE_COMPANIONS_H

#include "picture/file_kind.h"

#include <cstddef>
#include <string>
#include <vector>

// The companions a run passed over, which is no failure of the run: said at
// the end of the listing in one line for each kind, so that a folder of a
// thousand photos with their sidecars does not bury its failures.

// How many companions of one kind were passed over, and the first names.
struct companion_tally {
    std::size_t count = 0;
    std::vector<std::string> first_names; // as lines show them
};
struct passed_over_companions {
    companion_tally kinds[companion_kinds];
};

// Notes the entry listed, a companion of kind, as passed over.
void note_companion(passed_over_companions &companions, const companion &kind,
                    const std::string &listed);

// The line, less "halve: ", that says tally's companions of kind were passed
// over, as "source: passed over 2 XMP sidecars, not pictures (a.jpg.xmp,
// b.jpg.xmp)".
std::string passed_over_line(const companion &kind, const companion_tally &tally);

// Says, a line a kind, which companions were passed over.
void report_companions(const passed_over_companions &companions);

#endif
