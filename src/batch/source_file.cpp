#include "batch/source_file.h"

#include "sys/system.h"

#include <cerrno>
#include <new>
#include <system_error>

namespace {

constexpr char read_failure[] = "skipped";
constexpr char not_regular[] = "not a regular file";
constexpr char broken_link[] = "broken link";

std::string system_reason(int error)
{
    return describe(std::error_code(error, std::generic_category()));
}

std::string too_large(std::uint64_t size)
{
    constexpr std::uint64_t mebibyte = 1024 * 1024;
    return "too large for the memory available: a file of " +
           std::to_string((size + mebibyte - 1) / mebibyte) + " MiB";
}

// Whether path, which could not be opened, is a folder after all, as one
// the running user may not read is.
bool is_folder(const std::string &path)
{
    file_facts facts;
    return facts_of_target(path, facts) && facts.kind == file_facts::folder;
}

// Why path could not be opened, in the user's terms where they are plainer.
std::string open_failure(const std::string &path, int error)
{
    file_facts facts;
    if (error == ENOENT && facts_of_path(path, facts) && facts.kind == file_facts::link)
        return broken_link;
    // What open says of a socket, or of a device with nothing behind it.
    if (error == ENXIO)
        return not_regular;
    return system_reason(error);
}

source_read read_open_file(int fd, const std::string &path, std::uint64_t memory_limit,
                           std::string &bytes, held_lines &lines)
{
    file_facts facts;
    if (!facts_of_descriptor(fd, facts)) {
        hold_report(lines, path, read_failure, system_reason(errno));
        return source_read::failed;
    }
    if (facts.kind == file_facts::folder)
        return source_read::folder;
    if (facts.kind != file_facts::regular) {
        hold_report(lines, path, read_failure, not_regular);
        return source_read::failed;
    }
    if (facts.size > memory_limit) {
        hold_report(lines, path, read_failure, too_large(facts.size));
        return source_read::failed;
    }
    const auto size = static_cast<std::size_t>(facts.size);
    try {
        bytes.assign(size, '\0');
    } catch (const std::bad_alloc &) {
        hold_report(lines, path, read_failure, too_large(facts.size));
        return source_read::failed;
    }
    // A file that shrinks meanwhile is read to its new end, one that grows
    // as far as it reached when it was opened.
    std::size_t got = 0;
    while (got < size) {
        const long count = read_descriptor(fd, &bytes[got], size - got);
        if (count < 0) {
            hold_report(lines, path, read_failure, system_reason(errno));
            return source_read::failed;
        }
        if (count == 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    bytes.resize(got);
    return source_read::done;
}

} // namespace

source_read read_source_file(const std::string &path, std::uint64_t memory_limit,
                             std::string &bytes, held_lines &lines)
{
    const int fd = open_for_reading(path);
    if (fd < 0) {
        const int error = errno;
        if (is_folder(path))
            return source_read::folder;
        hold_report(lines, path, read_failure, open_failure(path, error));
        return source_read::failed;
    }
    const source_read outcome = read_open_file(fd, path, memory_limit, bytes, lines);
    close_descriptor(fd);
    return outcome;
}
