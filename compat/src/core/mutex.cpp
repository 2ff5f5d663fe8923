// Debug builds keep the lock order of compat/README.md ("Lock order"): every
// lock is a leaf but for the nestings listed here, and none is taken twice.
#include "core/mutex.h"

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/invariant.h"

namespace compat {
namespace {

// The locks a thread may hold while it takes another: the display reads the
// clipboard's text block under the clipboard's lock.
struct Nesting {
    const char *held, *taken;
} constexpr kAllowed[] = {{"Clipboard::mutex", "blocks_mutex"}};

bool allowed(const Mutex &held, const Mutex &taken) {
    for (const Nesting &n : kAllowed)
        if (strcmp(n.held, held.name()) == 0 && strcmp(n.taken, taken.name()) == 0) return true;
    return false;
}

// The calling thread's held locks, oldest first: plain arrays, since a layer
// thread touches no thread-local with a destructor (compat/README.md).
constexpr int kMostHeld = 4;
thread_local const Mutex *held_locks[kMostHeld];
thread_local int held_count = 0;

}  // namespace

bool holds_a_lock() { return held_count > 0; }

void Mutex::check_order() const {
    for (int i = 0; i < held_count; ++i) {
        const Mutex &held = *held_locks[i];
        if (&held != this && allowed(held, *this)) continue;
        fprintf(stderr, "quorvane: lock order broken: %s taken while %s is held%s\n", name_,
                held.name(), &held == this ? " (the same lock, again)" : "");
        abort();
    }
}

void Mutex::note_held() const {
    QV_ASSERT(held_count < kMostHeld, "a thread holds no more locks than the order allows");
    held_locks[held_count++] = this;
}

void Mutex::note_released() const {
    int i = held_count - 1;
    while (i >= 0 && held_locks[i] != this) --i;
    QV_ASSERT(i >= 0, "only the thread that holds a lock lets go of it");
    for (; i + 1 < held_count; ++i) held_locks[i] = held_locks[i + 1];
    --held_count;
}

}  // namespace compat

#endif  // NDEBUG
