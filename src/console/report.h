#ifndef HALVE_REPORT_H
#define HALVE_REPORT_H

#include <string>
#include <system_error>
#include <vector>

// The reason for a missing folder of the run, wherever it is found missing:
// source/ at the start, an output folder at the start or while a half is
// saved in it.
inline constexpr char no_such_folder[] =
    "no such folder (run halve in the folder that holds source/, output/ and output_png/)";

// Writes "halve: SUBJECT: WHAT: REASON" as one line on stderr. Standard
// output is flushed first, so a log that takes both keeps its lines in order.
// The subject is shown as shown_name shows it.
void report(const std::string &subject, const std::string &what, const std::string &reason);

// Writes "halve: TEXT" as one line on stderr, for lines about no one file.
void report_line(const std::string &text);

// Writes "halve: TEXT" on stderr in place of any status line, as the last
// line of a run that a signal ends: at once or not at all, never waiting on
// a stream that cannot take it, and without allocating. No line is written
// after it.
void report_last_line(const char *text);

// name as it may stand in a line on stderr: unchanged, unless it holds a
// control character (which could split a line or drive the terminal); then
// quoted as the shell would read it back, as in 'new'$'\n''line.jpg'.
std::string shown_name(const std::string &name);

// name always in single quotes, quoted as shown_name quotes it.
std::string quoted_name(const std::string &name);

// name as it may stand in a line on standard output: as shown_name shows it
// when standard output is a terminal, as ls does, and byte for byte in a file
// or a pipe.
std::string printed_name(const std::string &name);

// Lines held back to be written later, in the order they were held: the
// lines of a picture halved while the pictures before it are still being
// reported.
struct held_line {
    bool on_stderr;
    std::string text; // as it will stand, its newline included
};
using held_lines = std::vector<held_line>;

// Holds what print would write, or a report as report() words it.
void hold_printf(held_lines &held, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void hold_report(held_lines &held, const std::string &subject, const std::string &what,
                 const std::string &reason);

// Writes held lines out, each to its stream, as print and report would.
void write_held(const held_lines &held);

// printf to standard output, remembering why a write failed.
void print(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Flushes and closes standard output, as the last thing a run does. When
// any line could not be written, reports it with the reason and returns
// false.
bool close_standard_output();

// Shows text as the status line at the foot of standard error, a terminal,
// in place of the one shown; "" takes it away. Every line that report and
// print write while it shows first takes it away, so the next call shows it
// again. Any thread may call it.
void show_status(const std::string &text);

// The system's text for error, lower-cased and in "folder" where it says
// "directory", to match the other messages.
std::string describe(const std::error_code &error);

#endif
