// Clang's thread-safety attributes under short names: what each lock
// guards, which functions need it held or not held, and the order locks are
// taken in. A clang build with -Wthread-safety (the CMake option
// QV_THREAD_SAFETY) checks every access and every lock against them; other
// compilers (g++, MinGW) see nothing. compat/README.md lists the locks.
#pragma once

#if defined(__clang__)
#define QV_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QV_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock (compat::Mutex), and an object that holds one for
// its lifetime (compat::MutexLock).
#define CAPABILITY(name) QV_THREAD_ATTRIBUTE(capability(name))
#define SCOPED_CAPABILITY QV_THREAD_ATTRIBUTE(scoped_lockable)

// Data: read and written only with the lock held; for a pointer, what it
// points at.
#define GUARDED_BY(lock) QV_THREAD_ATTRIBUTE(guarded_by(lock))
#define PT_GUARDED_BY(lock) QV_THREAD_ATTRIBUTE(pt_guarded_by(lock))

// Lock order, on a lock's declaration: the locks it is taken before (or
// after) when both are held.
#define ACQUIRED_BEFORE(...) QV_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QV_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))

// Functions: called with the lock held (shared: at least read access), or
// without it (they take it themselves).
#define REQUIRES(...) QV_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QV_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) QV_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

// Functions that take or let go of a lock and return with it so.
#define ACQUIRE(...) QV_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QV_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))

// A function that checks at run time what the analysis cannot see (the
// owner thread, which changes data only under its lock, reads it without):
// from the call on, the lock counts as held for reading.
#define ASSERT_CAPABILITY(lock) QV_THREAD_ATTRIBUTE(assert_capability(lock))
#define ASSERT_SHARED_CAPABILITY(lock) QV_THREAD_ATTRIBUTE(assert_shared_capability(lock))

// A function that returns a reference to the lock named.
#define RETURN_CAPABILITY(lock) QV_THREAD_ATTRIBUTE(lock_returned(lock))

// A function the analysis leaves out; each use says why it is safe.
#define NO_THREAD_SAFETY_ANALYSIS QV_THREAD_ATTRIBUTE(no_thread_safety_analysis)
