// The layer's lock, its scoped holder and its condition variable: thin
// wrappers of the standard ones that carry the thread-safety attributes,
// which libstdc++'s types lack, so the analysis can follow every lock.
#pragma once

#include <condition_variable>
#include <mutex>
#include <type_traits>

#include "core/thread_annotations.h"

namespace compat {

class CAPABILITY("mutex") Mutex {
public:
    // constexpr: a lock at namespace scope is ready before any static
    // initialiser of another file can take it.
    constexpr Mutex() noexcept = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    friend class CondVar;
    std::mutex mutex_;
};

// The process-wide locks are never destroyed: threads may still take them
// while the process exits.
static_assert(std::is_trivially_destructible<Mutex>::value,
              "a namespace-scope lock must outlive every thread");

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
