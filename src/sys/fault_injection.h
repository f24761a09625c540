#ifndef HALVE_FAULT_INJECTION_H
#define HALVE_FAULT_INJECTION_H

// Fails one chosen allocation, so that tests can see each failure refused
// cleanly without an address-space limit, which the sanitizers cannot run
// under. Built in only with -DHALVE_FAULT_INJECTION=ON; otherwise no
// allocation ever fails by it.
//
// With HALVE_FAIL_ALLOCATION=N in the environment, the Nth allocation
// counted fails, and the file that HALVE_FAULT_MARK names, if any, is
// written to say so. The tool's own build counts every operator new too
// (failing_new.cpp), on the same count.

#ifdef HALVE_FAULT_INJECTION

// Counts one allocation whose failure the caller handles; whether it is to fail.
bool allocation_fails();

// The same for an allocation of the image library's, made in function: only
// those whose failure the library itself checks and reports are counted,
// since it uses the rest unchecked.
bool library_allocation_fails(const char *function);

#else

inline bool allocation_fails()
{
    return false;
}

inline bool library_allocation_fails(const char *)
{
    return false;
}

#endif

#endif
