/*
 * Works out how much memory, address space, descriptors and processors this process may use, from
 * sysconf, getrlimit, the affinity mask and /proc. Memory and processors are also held to the
 * control groups' limits, whose two listings are read afresh on each call. A resource limit that
 * is absent or cannot be read gives UINT64_MAX, so there 0 means that nothing is left.
 */
#include "sys/system.h"

#include <dirent.h>
#include <sched.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace {

constexpr char own_control_groups[] = "/proc/self/cgroup";
constexpr char own_mounts[] = "/proc/self/mountinfo";
constexpr char own_descriptors[] = "/proc/self/fd";
constexpr char own_memory[] = "/proc/self/statm";

// A file that cannot be opened gives an empty text, not an error.
std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::uint64_t usable_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    const std::uint64_t physical =
        pages > 0 && page_size > 0
            ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size)
            : 0;
    const std::uint64_t limit =
        control_group_limit(read_text(own_control_groups), read_text(own_mounts));
    // A limit of 0 means none is set, so it must not win as the smaller: 16 GiB physical with a 4
    // GiB limit gives 4 GiB, with 0 it stays 16.
    return limit != 0 && (physical == 0 || limit < physical) ? limit : physical;
}

std::uint64_t address_space_left()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    // The first figure of statm is the size of the address space in use, in pages.
    std::uint64_t pages = 0;
    std::ifstream(own_memory) >> pages;
    const std::uint64_t used = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // A limit can be lowered below what is already in use; the unsigned difference would then wrap
    // to a huge figure.
    return used < limit.rlim_cur ? limit.rlim_cur - used : 0;
}

std::uint64_t descriptors_left()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    // Read without the C++ library, whose listing cannot run out of memory
    // without ending the process.
    DIR *folder = opendir(own_descriptors);
    if (!folder)
        return UINT64_MAX;
    std::uint64_t open_now = 0;
    while (const dirent *entry = readdir(folder))
        if (entry->d_name[0] != '.')
            ++open_now;
    // With 0, 1 and 2 open, the listing adds its own and counts 4; less one, a limit of 1024
    // leaves 1021.
    closedir(folder);
    // The listing's own descriptor was among them.
    const std::uint64_t in_use = open_now > 0 ? open_now - 1 : 0;
    return in_use < limit.rlim_cur ? limit.rlim_cur - in_use : 0;
}

void keep_one_allocation_arena()
{
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
#endif
}

unsigned processors_allowed()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned count = sched_getaffinity(0, sizeof set, &set) == 0
                         ? static_cast<unsigned>(CPU_COUNT(&set))
                         : std::thread::hardware_concurrency();
    const unsigned quota =
        control_group_processors(read_text(own_control_groups), read_text(own_mounts));
    // The quota only ever lowers the count: 8 processors with a quota of 2 give 2.
    if (quota != 0 && quota < count)
        count = quota;
    return count;
}
