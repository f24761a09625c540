#ifndef HALVE_HALVE_FOLDER_H
#define HALVE_HALVE_FOLDER_H

#include "batch/listing.h"
#include "batch/scheduler.h"

#include <string>
#include <vector>

// Handles one entry of source/ named like a picture: listed is its name as
// the folder lists it, name the same lowered, and passes the JPEG extensions
// it holds. The file is read under its listed name, once for all passes,
// while the messages and outputs use the lowered one. Returns false when
// something went wrong that the user must hear of. Throws std::bad_alloc,
// with the run as it was, when the entry's next pass cannot be started.
bool process_entry(const std::string &listed, const std::string &name,
                   const std::vector<const char *> &passes, batch_run &run);

// What a run on a terminal shows besides its lines: the status line, and
// the summary that ends the run.
struct run_display {
    bool status_line = false;
    bool summary = false;
};

// Halves every picture of listing into output/ and output_png/, reporting
// each entry in the listing's order, each picture's lines as they happen
// once those before it are written, with what display asks for on standard
// error; no failure of one entry, not even of an allocation, stops the
// others. Returns whether all went well. Throws std::bad_alloc when the
// batch cannot even begin.
bool halve_source_folder(source_listing &listing, run_display display);

#endif
