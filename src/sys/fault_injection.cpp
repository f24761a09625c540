#include "sys/fault_injection.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char chosen_variable[] = "HALVE_FAIL_ALLOCATION";
constexpr char mark_variable[] = "HALVE_FAULT_MARK";

// The functions of the image library that check the block they allocate and
// report its failure: a bitmap's pixel memory (whose failure the tool's
// allocation watch sees), and the handles of files in memory and on
// descriptors. The bitmap's own record (al_calloc in create_memory_bitmap)
// and the others the library uses unchecked, so failing them would crash
// inside it.
constexpr const char *checked_library_functions[] = {"create_memory_bitmap", "al_open_memfile",
                                                     "al_create_file_handle", "al_fopen_fd"};

// The allocation hooks get no context of their own to keep these in.
std::atomic<long> counted{0};

long chosen_allocation()
{
    static const long chosen = [] {
        const char *value = std::getenv(chosen_variable);
        return value ? std::atol(value) : 0L;
    }();
    return chosen;
}

} // namespace

bool allocation_fails()
{
    const long chosen = chosen_allocation();
    if (chosen <= 0 || ++counted != chosen)
        return false;
    // Written through the C library, which operator new does not count.
    if (const char *mark = std::getenv(mark_variable))
        if (std::FILE *file = std::fopen(mark, "w")) {
            std::fprintf(file, "%ld\n", chosen);
            std::fclose(file);
        }
    return true;
}

bool library_allocation_fails(const char *function)
{
    for (const char *checked : checked_library_functions)
        if (function && std::strcmp(function, checked) == 0)
            return allocation_fails();
    return false;
}
