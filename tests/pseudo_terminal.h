#ifndef HALVE_TESTS_PSEUDO_TERMINAL_H
#define HALVE_TESTS_PSEUDO_TERMINAL_H

#include <pty.h>
#include <unistd.h>

// Whether this system gives out pseudo-terminals: a root made by
// debootstrap, say, has no /dev/pts mounted.
inline bool pseudo_terminals_work()
{
    int terminal = -1, other = -1;
    if (openpty(&terminal, &other, nullptr, nullptr, nullptr) != 0)
        return false;
    close(terminal);
    close(other);
    return true;
}

#endif
