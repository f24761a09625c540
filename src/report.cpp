#include "report.h"

#include <cctype>
#include <cstdio>

namespace {

constexpr char program_name[] = "halve";

}

void report(const std::string &subject, const std::string &what, const std::string &reason)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s: %s\n", program_name, subject.c_str(), what.c_str(),
                 reason.c_str());
}

std::string describe(const std::error_code &error)
{
    std::string text = error.message();
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}
