#ifndef HALVE_REPORT_H
#define HALVE_REPORT_H

#include <string>
#include <system_error>

// Writes "halve: SUBJECT: WHAT: REASON" as one line on stderr. Standard
// output is flushed first, so a log that takes both keeps its lines in order.
void report(const std::string &subject, const std::string &what, const std::string &reason);

// The system's text for error, lower-cased to match the other messages.
std::string describe(const std::error_code &error);

#endif
