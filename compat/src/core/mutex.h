// The layer's lock, its scoped holder and its condition variable: thin
// wrappers of the standard ones that carry the thread-safety attributes,
// which libstdc++'s types lack, so the analysis can follow every lock.
#pragma once

#include <condition_variable>
#include <mutex>
#include <type_traits>

#include "core/thread_annotations.h"

namespace compat {

// Each lock has a name, the one compat/README.md gives it, which debug
// builds use to keep the lock order: a thread's held locks are listed, and
// taking one again, or under another in a nesting the README does not allow
// (core/mutex.cpp has the table), ends the program naming both.
class CAPABILITY("mutex") Mutex {
public:
    // constexpr: a lock at namespace scope is ready before any static
    // initialiser of another file can take it.
    constexpr explicit Mutex(const char *name) noexcept : name_(name) {}
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

#ifdef NDEBUG
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
#else
    void lock() ACQUIRE() {
        check_order();
        mutex_.lock();
        note_held();
    }
    void unlock() RELEASE() {
        note_released();
        mutex_.unlock();
    }
#endif
    const char *name() const { return name_; }

private:
    friend class CondVar;
#ifndef NDEBUG
    void check_order() const;  // ends the program on a take the order forbids
    void note_held() const;
    void note_released() const;
#endif
    const char *name_;
    std::mutex mutex_;
};

// The process-wide locks are never destroyed: threads may still take them
// while the process exits.
static_assert(std::is_trivially_destructible<Mutex>::value,
              "a namespace-scope lock must outlive every thread");

// Whether the calling thread holds a layer lock, for the checks of the rules
// that no lock is held across a wait, a window procedure or a notice to the
// display (QV_ASSERT, core/invariant.h). Defined in debug builds only.
bool holds_a_lock();

// Holds the lock from construction to the end of the scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex &mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

private:
    Mutex &mutex_;
};

class CondVar {
public:
    // Lets go of the lock while it sleeps and holds it again on return.
    // May return without a notify: the caller tests its condition in a loop.
    void wait(Mutex &mutex) REQUIRES(mutex) {
        std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
        condition_.wait(held);
        held.release();  // still held: the caller's holder lets it go
    }
    void notify_all() noexcept { condition_.notify_all(); }

private:
    std::condition_variable condition_;
};

}  // namespace compat
