// Allocation failures at the Win32 boundary.
//
// Inside the layer an allocation that fails throws std::bad_alloc, as
// operator new does. No Win32 call lets it out: a call that allocates runs
// its work through or_out_of_memory, which turns the exception into the
// call's own failure (its failure value and, where Win32 sets one, the last
// error). What the work had made by then is let go by its own RAII on the
// way out, and it registers an object only once nothing after that can
// fail, so a failed call leaves the counts of CompatGetResourceCounts where
// they were.
//
// allocation_point() marks where a call allocates, for tests: when a test
// has armed the k-th COMPAT_CALL_MEMORY call to fail (compat_os.h), that
// point throws std::bad_alloc, so an injected failure takes exactly the
// path a real one takes from there.
#pragma once

#include <windows.h>

#include <compat_os.h>

#include <new>

namespace compat {

inline void allocation_point() {
    if (CompatInjectedFailure(COMPAT_CALL_MEMORY)) throw std::bad_alloc();
}

// Runs work(); when an allocation in it fails, sets the last error to error
// (0: leaves it) and returns failed instead. Only std::bad_alloc is caught:
// a stop request (ThreadExit) unwinds on through.
template <class Result, class Work>
Result or_out_of_memory(Result failed, DWORD error, Work work) {
    try {
        return work();
    } catch (const std::bad_alloc &) {
        if (error != 0) SetLastError(error);
        return failed;
    }
}

}  // namespace compat
