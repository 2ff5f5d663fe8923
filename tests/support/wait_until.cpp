// The layer's seams bring winsock2.h, which MinGW's headers ask for before
// windows.h.
#include <compat_seams.h>

#include "wait_until.h"

#include <chrono>
#include <memory>
#include <thread>

// Only yields the thread and lets the wait go on, so WaitUntil checks the condition again and
// again until the deadline.
WaitPause YieldingPause() {
    return [](int) {
        std::this_thread::yield();
        return true;
    };
}

WaitPause WindowChangePause() {
    // The count sits in a shared_ptr so every copy of the pause advances the same value; each
    // pause waits for a change after the last count seen.
    auto seen = std::make_shared<unsigned long>(CompatWindowChangeCount());
    return [seen](int left_ms) {
        CompatWaitWindowChange(*seen, left_ms);
        *seen = CompatWindowChangeCount();
        return true;
    };
}

bool WaitUntil(const std::function<bool()> &holds, int timeout_ms, const WaitPause &pause) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (holds()) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Checks again after every pause; false once the time is up or the pause returns false.
        if (left <= 0 || !pause(static_cast<int>(left))) return false;
    }
}
