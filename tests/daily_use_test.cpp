// A photo folder as its users keep it: a folder missing said once and
// first, companion files passed over, a status line on a terminal and names
// that never drive it.

#include "fixtures.h"

#include <gtest/gtest.h>

namespace {

using DailyUse = working_folder_test;

TEST_F(DailyUse, TakesDashHForHelp)
{
    run_options help;
    help.arguments = {"--help"};
    const run_result long_form = run(help);
    help.arguments = {"-h"};
    const run_result short_form = run(help);

    EXPECT_EQ(short_form.status, 0);
    EXPECT_EQ(short_form.err, "");
    EXPECT_EQ(short_form.out, long_form.out);
    for (const char *part : {"-h, --help", "man halve", "man -l doc/halve.1"})
        EXPECT_NE(short_form.out.find(part), std::string::npos) << part;
}

} // namespace
