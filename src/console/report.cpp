#include "console/report.h"

#include "sys/system.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

constexpr char program_name[] = "halve";
constexpr char standard_output[] = "standard output";

constexpr char system_word[] = "directory";
constexpr char our_word[] = "folder";

// Why the first line on standard output was lost, or 0.
int output_error = 0;
bool output_closed = false;

// Keeps each line whole and the status line out of them, since the status
// line is drawn from a thread of its own. Timed, so that the last line of an
// ending run never waits long on a thread that holds it while its stream
// is blocked.
std::timed_mutex writing;
constexpr std::chrono::milliseconds last_line_patience{100};
// The columns the status line covers at the foot of standard error; 0 when
// none shows. Changed under writing; read without it by the last line.
std::atomic<std::size_t> status_width{0};

void note_output_error(int error)
{
    if (output_error == 0)
        output_error = error != 0 ? error : EIO;
}

// The length of the control character at text[at], 0 when there is none:
// an ASCII one, DEL, or one of the C1 set as UTF-8 writes it, which some
// terminals obey too.
std::size_t control_length(const std::string &text, std::size_t at)
{
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F)
        return 1;
    if (byte == 0xC2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F)
            return 2;
    }
    return 0;
}

bool has_control(const std::string &text)
{
    for (std::size_t at = 0; at < text.size(); ++at)
        if (control_length(text, at) != 0)
            return true;
    return false;
}

// A byte as it stands inside $'...'.
std::string escaped(unsigned char byte)
{
    static constexpr char letters[] = "abtnvfr";
    if (byte >= '\a' && byte <= '\r')
        return std::string("\\") + letters[byte - '\a'];
    char octal[5];
    std::snprintf(octal, sizeof octal, "\\%03o", byte);
    return octal;
}

} // namespace

std::string quoted_name(const std::string &name)
{
    // Plain runs stand in single quotes, control characters in $'...'.
    std::string shown = "'";
    bool in_quotes = true;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = control_length(name, at);
        if (length != 0) {
            if (in_quotes)
                shown += "'$'";
            else
                shown.pop_back(); // one $'...' holds a run of them
            for (std::size_t i = 0; i < length; ++i)
                shown += escaped(static_cast<unsigned char>(name[at + i]));
            shown += "'";
            in_quotes = false;
            at += length;
            continue;
        }
        if (!in_quotes)
            shown += "'";
        in_quotes = true;
        shown += name[at] == '\'' ? std::string("'\\''") : std::string(1, name[at]);
        ++at;
    }
    if (in_quotes)
        shown += "'";
    return shown;
}

std::string shown_name(const std::string &name)
{
    return has_control(name) ? quoted_name(name) : name;
}

namespace {

bool output_is_terminal()
{
    static const bool terminal = is_terminal(stdout);
    return terminal;
}

// Called with writing held.
void flush_output()
{
    if (!output_closed && std::fflush(stdout) != 0)
        note_output_error(errno);
}

// Blanks the status line and leaves the cursor where it began. Called with
// writing held.
void erase_status()
{
    if (status_width == 0)
        return;
    const std::string blank = "\r" + std::string(status_width.load(), ' ') + "\r";
    std::fwrite(blank.data(), 1, blank.size(), stderr);
    status_width = 0;
}

} // namespace

std::string printed_name(const std::string &name)
{
    return output_is_terminal() ? shown_name(name) : name;
}

void show_status(const std::string &text)
{
    const std::lock_guard<std::timed_mutex> guard(writing);
    if (text.empty()) {
        erase_status();
        return;
    }
    flush_output();
    // Blanks whatever of a longer line shown before is left over.
    const std::size_t width = status_width;
    const std::string line =
        "\r" + text + std::string(width > text.size() ? width - text.size() : 0, ' ');
    std::fwrite(line.data(), 1, line.size(), stderr);
    status_width = std::max(width, text.size());
}

namespace {

std::string report_text(const std::string &subject, const std::string &what,
                        const std::string &reason)
{
    return shown_name(subject) + ": " + what + ": " + reason;
}

} // namespace

void report(const std::string &subject, const std::string &what, const std::string &reason)
{
    report_line(report_text(subject, what, reason));
}

void report_line(const std::string &text)
{
    const std::lock_guard<std::timed_mutex> guard(writing);
    erase_status();
    flush_output();
    std::fprintf(stderr, "%s: %s\n", program_name, text.c_str());
}

void report_last_line(const char *text)
{
    std::unique_lock<std::timed_mutex> guard(writing, last_line_patience);
    // Held for good: nothing is written after the last line, not even the
    // status line again.
    guard.release();
    // Made in place, since memory may have run out: the status line's
    // blanks, then the line.
    char line[512];
    std::size_t length = 0;
    const std::size_t width = std::min<std::size_t>(status_width, 200);
    if (width != 0) {
        line[length++] = '\r';
        std::fill_n(line + length, width, ' ');
        length += width;
        line[length++] = '\r';
    }
    const int written =
        std::snprintf(line + length, sizeof line - length, "%s: %s\n", program_name, text);
    if (written > 0)
        length += std::min(static_cast<std::size_t>(written), sizeof line - length - 1);
    write_at_once(stderr, line, length);
}

void hold_printf(held_lines &held, const char *format, ...)
{
    va_list arguments, again;
    va_start(arguments, format);
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    held.push_back({false, std::move(text)});
}

void hold_report(held_lines &held, const std::string &subject, const std::string &what,
                 const std::string &reason)
{
    held.push_back({true, report_text(subject, what, reason)});
}

void write_held(const held_lines &held)
{
    for (const held_line &line : held) {
        if (line.on_stderr)
            report_line(line.text);
        else
            print("%s", line.text.c_str());
    }
}

void print(const char *format, ...)
{
    const std::lock_guard<std::timed_mutex> guard(writing);
    if (output_is_terminal())
        erase_status();
    va_list arguments;
    va_start(arguments, format);
    if (std::vprintf(format, arguments) < 0)
        note_output_error(errno);
    va_end(arguments);
}

bool close_standard_output()
{
    {
        const std::lock_guard<std::timed_mutex> guard(writing);
        if (std::fflush(stdout) != 0)
            note_output_error(errno);
        if (std::ferror(stdout))
            note_output_error(0);
        // A closed standard output on which nothing was ever written lost
        // nothing, so that alone is no error.
        const bool closed = std::fclose(stdout) == 0;
        if (!closed && !(errno == EBADF && output_error == 0))
            note_output_error(errno);
        output_closed = true;
    }
    if (output_error == 0)
        return true;
    report(standard_output, "write error",
           describe(std::error_code(output_error, std::generic_category())));
    return false;
}

std::string describe(const std::error_code &error)
{
    std::string text = error.message();
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    for (std::size_t at = text.find(system_word); at != std::string::npos;
         at = text.find(system_word, at))
        text.replace(at, sizeof system_word - 1, our_word);
    return text;
}
