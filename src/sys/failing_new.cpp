// The global operator new and delete of the tool built with fault injection:
// each allocation is counted with those of the libraries, and the chosen one
// fails as an exhausted memory would. Linked into the tool alone, so the
// tests that start it keep their own allocations.

#include "sys/fault_injection.h"

#include <cstdlib>
#include <new>

void *operator new(std::size_t size)
{
    void *block = allocation_fails() ? nullptr : std::malloc(size != 0 ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void *operator new[](std::size_t size)
{
    return operator new(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return operator new(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return operator new(size, std::nothrow);
}

void operator delete(void *block) noexcept
{
    std::free(block);
}

void operator delete[](void *block) noexcept
{
    std::free(block);
}

void operator delete(void *block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void *block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete(void *block, const std::nothrow_t &) noexcept
{
    std::free(block);
}

void operator delete[](void *block, const std::nothrow_t &) noexcept
{
    std::free(block);
}
