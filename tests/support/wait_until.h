// The tests' one wait for a condition:
//
//     ASSERT_TRUE(WaitUntil([&] { return IsWindow(box) == FALSE; }, kTimeoutMs,
//                           WindowChangePause()));
//
// tests the condition, and until it holds or the time is up, pauses between
// two tests for what may change it. A pause ends at that event (a window
// change, a message, a reply), never after a sleep of its own; the time-out
// only bounds a wait that would otherwise hang.
#pragma once

#include <functional>

// How a wait passes the time between two tests: waits at most left_ms for
// what may change the condition. False when nothing can change it any
// more (a channel lost), which ends the wait unmet.
using WaitPause = std::function<bool(int left_ms)>;

// Yields the processor: for a condition that no event announces, such as
// another thread's flag or a message arriving in a queue.
WaitPause YieldingPause();

// Until the layer's windows change (CompatWaitWindowChange). The change
// count is read as the pause is made and after each change, each time
// before the condition is tested, so no change between two tests is lost.
WaitPause WindowChangePause();

// True once holds() does; false when timeout_ms pass first or the pause
// gives up.
bool WaitUntil(const std::function<bool()> &holds, int timeout_ms,
               const WaitPause &pause = YieldingPause());
