// Failures a test injects into the host calls (compat_os.h). Every kind
// has a counter and an armed point; both are atomics, so a call on any
// thread counts once and the k-th alone meets the armed failure.
#include <compat_os.h>

#include <atomic>
#include <cassert>
#include <cerrno>

namespace {

struct Armed {
    std::atomic<unsigned long> calls{0};
    std::atomic<unsigned long> fail_at{0};  // 0: nothing armed
    std::atomic<int> error{0};
    std::atomic<bool> lasting{false};
};

Armed armed[COMPAT_CALL_KINDS];

Armed &of(CompatCallKind kind) {
    assert(kind >= 0 && kind < COMPAT_CALL_KINDS);
    return armed[kind];
}

}  // namespace

void CompatFailCall(CompatCallKind kind, unsigned long k, int error, CompatFailMode mode) {
    Armed &a = of(kind);
    a.fail_at.store(0);
    a.error.store(error);
    a.lasting.store(mode == COMPAT_FAIL_FROM_THEN);
    a.calls.store(0);
    a.fail_at.store(k);
}

void CompatFailNothing(void) {
    for (Armed &a : armed) a.fail_at.store(0);
}

unsigned long CompatCallCount(CompatCallKind kind) { return of(kind).calls.load(); }

int CompatInjectedFailure(CompatCallKind kind) {
    Armed &a = of(kind);
    const unsigned long at = a.fail_at.load(std::memory_order_relaxed);
    if (at == 0) return 0;
    const unsigned long n = a.calls.fetch_add(1) + 1;
    if (n != at && !(n > at && a.lasting.load())) return 0;
    errno = a.error.load();
    return 1;
}
