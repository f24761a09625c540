#include "batch/companions.h"

#include "console/report.h"

namespace {

constexpr char passed_over_start[] = "source: passed over ";
constexpr char not_one_picture[] = ", not a picture (";
constexpr char not_pictures[] = ", not pictures (";
constexpr char more_names[] = ", ...";
// How many names a line shows: enough to tell the kind by, few enough for
// a line on a terminal.
constexpr std::size_t names_shown = 3;

} // namespace

void note_companion(passed_over_companions &companions, const companion &kind,
                    const std::string &listed)
{
    companion_tally &tally = companions.kinds[kind.place];
    if (tally.first_names.size() < names_shown)
        tally.first_names.push_back(shown_name(listed));
    ++tally.count;
}

std::string passed_over_line(const companion &kind, const companion_tally &tally)
{
    std::string line = passed_over_start + std::to_string(tally.count) + ' ';
    line += tally.count == 1 ? kind.one : kind.many;
    line += tally.count == 1 ? not_one_picture : not_pictures;
    for (std::size_t i = 0; i < tally.first_names.size(); ++i)
        line += (i == 0 ? "" : ", ") + tally.first_names[i];
    if (tally.count > tally.first_names.size())
        line += more_names;
    return line + ')';
}

void report_companions(const passed_over_companions &companions)
{
    for (const companion &kind : companion_table)
        if (const companion_tally &tally = companions.kinds[kind.place]; tally.count != 0)
            report_line(passed_over_line(kind, tally));
}
