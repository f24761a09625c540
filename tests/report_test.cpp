/*
 * Table-driven checks of how names and system errors are worded in messages. shown_name leaves a
 * plain name bare and quotes one holding control characters, quoted_name quotes whatever it is
 * given, and describe turns an error code into a short reason. The cases share no state.
 */
#include "console/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

struct quoting_case {
    std::string name;
    std::string shown;
};

TEST(Report, QuotesOnlyNamesWithControlCharactersAsTheShellReadsThem)
{
    // Neighbouring control characters share one $'...' group, so "a\n\tb.jpg" gives
    // 'a'$'\n\t''b.jpg'. A name starting with one gets an empty '' first, while one ending with
    // one gets nothing after it.
    const std::vector<quoting_case> cases = {
        {"source/beach.jpg", "source/beach.jpg"},
        // Spaces, quotes and UTF-8 letters cannot split a line or drive a terminal.
        {"it's a \xC3\x89t\xC3\xA9.jpg", "it's a \xC3\x89t\xC3\xA9.jpg"},
        {"new\nline.jpg", "'new'$'\\n''line.jpg'"},
        {"\nlead.jpg", "''$'\\n''lead.jpg'"},
        {"trail.jpg\n", "'trail.jpg'$'\\n'"},
        {"a\n\tb.jpg", "'a'$'\\n\\t''b.jpg'"},
        {"\x1B[31mred.jpg", "''$'\\033''[31mred.jpg'"},
        {"del\x7F.jpg", "'del'$'\\177''.jpg'"},
        {"cr\r.jpg", "'cr'$'\\r''.jpg'"},
        // U+009B, the one-byte CSI, as UTF-8 writes it.
        {"csi\xC2\x9B"
         "2J.jpg",
         "'csi'$'\\302\\233''2J.jpg'"},
        {"it's\n.jpg", "'it'\\''s'$'\\n''.jpg'"},
    };
    for (const quoting_case &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(shown_name(c.name), c.shown);
    }
}

TEST(Report, QuotesArgumentsAlways)
{
    EXPECT_EQ(quoted_name("photos/"), "'photos/'");
    EXPECT_EQ(quoted_name("a\nb"), "'a'$'\\n''b'");
    // Without quotes an empty name would vanish from a shell command.
    EXPECT_EQ(quoted_name(""), "''");
}

struct reason_case {
    int error;
    std::string reason;
};

TEST(Report, SaysFolderWhereTheSystemSaysDirectory)
{
    const std::vector<reason_case> cases = {
        {ENOTDIR, "not a folder"},       {EISDIR, "is a folder"},
        {ENOTEMPTY, "folder not empty"}, {ENOENT, "no such file or folder"},
        {EACCES, "permission denied"},
    };
    for (const reason_case &c : cases)
        EXPECT_EQ(describe(std::error_code(c.error, std::generic_category())), c.reason);
}

} // namespace
