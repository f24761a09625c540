#ifndef HALVE_LISTING_H
#define HALVE_LISTING_H

#include "batch/scheduler.h"
#include "sys/system.h"

#include <memory>
#include <string>
#include <system_error>
#include <vector>

// Reads the next entry's name as text into listed: "" for a name that has
// none (on Windows, one that is not valid UTF-16). Returns false at the end
// of the listing, with error set when a failure ended it.
bool to_text(folder_listing *listing, std::string &listed, std::error_code &error);

// Handles one entry of source/ named like a picture: listed is its name as
// the folder lists it, name the same lowered, and passes the JPEG extensions
// it holds. The file is read under its listed name, once for all passes,
// while the messages and outputs use the lowered one. Returns false when
// something went wrong that the user must hear of. Throws std::bad_alloc,
// with the run as it was, when the entry's next pass cannot be started.
bool process_entry(const std::string &listed, const std::string &name,
                   const std::vector<const char *> &passes, batch_run &run);

// Closes a listing of the system's.
struct listing_closer {
    void operator()(folder_listing *listing) const
    {
        close_listing(listing);
    }
};

// source/ as it is listed, read once: where a status line counts the
// pictures ahead, the names of its entries as text ("" for a name that has
// none), in the order the folder lists them; else the open listing, read an
// entry at a time as the batch goes, so a long batch holds no list of names.
// stopped says why the listing ended short, if it did.
struct source_listing {
    std::unique_ptr<folder_listing, listing_closer> open;
    bool read_ahead = false;
    std::vector<std::string> names;
    std::error_code stopped;
};

// Opens source/ into listing, reading its names ahead when read_ahead; false,
// with its line said, when it cannot be listed at all.
bool list_source_folder(source_listing &listing, bool read_ahead);

// Halves every picture of listing into output/ and output_png/, reporting
// each entry in the listing's order, with a status line when standard error
// is a terminal; no failure of one entry, not even of an allocation, stops
// the others. Returns whether all went well. Throws std::bad_alloc when the
// batch cannot even begin.
bool halve_source_folder(source_listing &listing);

#endif
