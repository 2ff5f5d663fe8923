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
// The layer holds a reserve of memory while there is plenty, and lets go of
// it at the first failure, so that what comes next finds some: the message
// box that tells the person, the display's next frames, the person's way
// out (Close, which frees what the run held). It is taken again once a
// window has been destroyed, when memory may be back.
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

// Where a failure is met: lets go of the reserve. Allocates nothing.
void out_of_memory();
// Takes the reserve again unless it is held; nothing when there is no memory
// for it. Allocates nothing from the heap.
void take_memory_reserve();
// Whether the reserve is held now, for tests.
bool memory_reserve_held();

// Runs work(); when an allocation in it fails, sets the last error to error
// (0: leaves it) and returns failed instead. Only std::bad_alloc is caught:
// a stop request (ThreadExit) unwinds on through.
template <class Result, class Work>
Result or_out_of_memory(Result failed, DWORD error, Work work) {
    try {
        return work();
    } catch (const std::bad_alloc &) {
        out_of_memory();
        if (error != 0) SetLastError(error);
        return failed;
    }
}

}  // namespace compat
