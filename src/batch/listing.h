#ifndef HALVE_LISTING_H
#define HALVE_LISTING_H

#include "sys/system.h"

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

// Reads the next entry's name as text into listed: "" for a name that has
// none (on Windows, one that is not valid UTF-16). Returns false at the end
// of the listing, with error set when a failure ended it.
bool to_text(folder_listing *listing, std::string &listed, std::error_code &error);

// Closes a listing of the system's.
struct listing_closer {
    void operator()(folder_listing *listing) const
    {
        close_listing(listing);
    }
};

// source/ as it is listed, read once: where a status line counts the
// pictures ahead, the names of its entries as text ("" for a name that has
// none), in the order the folder lists them, with their sizes, which weigh
// the work ahead; else the open listing, read an
// entry at a time as the batch goes, so a long batch holds no list of names,
// and the pictures it names, counted in a listing of their own. stopped
// says why the listing ended short, if it did.
struct source_listing {
    std::unique_ptr<folder_listing, listing_closer> open;
    bool read_ahead = false;
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes; // of the names read ahead, in bytes; 0 for no file
    std::size_t pictures = 0;         // when not read ahead
    std::error_code stopped;
};

// Opens source/ into listing, reading its names ahead when read_ahead, else
// counting its pictures; false, with its line said, when it cannot be
// listed at all.
bool list_source_folder(source_listing &listing, bool read_ahead);

// How many pictures the listing names: a pass for each JPEG extension a
// name holds.
std::size_t pictures_listed(const source_listing &listing);

// What the pictures read ahead weigh, as the status line weighs a picture:
// its file's bytes, once for each pass.
double weight_listed(const source_listing &listing);

// Sets listed to the listing's next name, from the names read ahead (read
// counts those taken) or else from the open listing. Returns false at the
// end, with listing.stopped set when a failure ended it.
bool next_entry(source_listing &listing, std::size_t &read, std::string &listed);

// What the entry just taken by next_entry weighs: 0 when not read ahead.
double weight_of_entry(const source_listing &listing, std::size_t read);

#endif
