#include "batch/listing.h"

#include "batch/output_naming.h"
#include "console/report.h"
#include "sys/system.h"

#include <cerrno>
#include <memory>
#include <system_error>

namespace {

constexpr char source_folder[] = "source";
constexpr char source_prefix[] = "source/";

// Counts the pictures of source/ in a listing of their own, which holds
// no names: a long batch needs no list of them to say how many it halved.
std::size_t count_pictures()
{
    const std::unique_ptr<folder_listing, listing_closer> counting(open_listing(source_folder));
    if (!counting)
        return 0;
    std::string listed;
    listed.reserve(listing_name_room);
    std::error_code ignored;
    std::size_t pictures = 0;
    while (to_text(counting.get(), listed, ignored))
        pictures += passes_for(lower_ascii(listed)).size();
    return pictures;
}

} // namespace

bool to_text(folder_listing *listing, std::string &listed, std::error_code &error)
{
    if (read_entry(listing, listed))
        return true;
    if (errno != 0)
        error = std::error_code(errno, std::generic_category());
    return false;
}

bool list_source_folder(source_listing &listing, bool read_ahead)
{
    listing.open.reset(open_listing(source_folder));
    if (!listing.open) {
        const int error = errno;
        report(source_folder, "cannot list",
               error == ENOENT ? no_such_folder
                               : describe(std::error_code(error, std::generic_category())));
        return false;
    }
    listing.read_ahead = read_ahead;
    if (!read_ahead) {
        listing.pictures = count_pictures();
        return true;
    }
    // Room for any name, made once, so that reading an entry takes no more.
    std::string listed;
    listed.reserve(listing_name_room);
    while (to_text(listing.open.get(), listed, listing.stopped)) {
        file_facts facts;
        const bool sized = names_a_picture(listed) &&
                           facts_of_target(source_prefix + listed, facts) &&
                           facts.kind == file_facts::regular;
        listing.names.push_back(listed);
        listing.sizes.push_back(sized ? facts.size : 0);
    }
    return true;
}

std::size_t pictures_listed(const source_listing &listing)
{
    if (!listing.read_ahead)
        return listing.pictures;
    std::size_t pictures = 0;
    for (const std::string &listed : listing.names)
        pictures += passes_for(lower_ascii(listed)).size();
    return pictures;
}

double weight_listed(const source_listing &listing)
{
    double weight = 0;
    for (std::size_t at = 0; at < listing.names.size(); ++at)
        weight += static_cast<double>(listing.sizes[at]) *
                  static_cast<double>(passes_for(lower_ascii(listing.names[at])).size());
    return weight;
}

double weight_of_entry(const source_listing &listing, std::size_t read)
{
    if (!listing.read_ahead || read == 0)
        return 0;
    const std::size_t at = read - 1;
    return static_cast<double>(listing.sizes[at]) *
           static_cast<double>(passes_for(lower_ascii(listing.names[at])).size());
}

bool next_entry(source_listing &listing, std::size_t &read, std::string &listed)
{
    if (listing.read_ahead) {
        if (read == listing.names.size())
            return false;
        listed = listing.names[read++];
        return true;
    }
    return to_text(listing.open.get(), listed, listing.stopped);
}
