// The layer's rules as debug builds check them (core/invariant.h, the lock
// order of core/mutex.cpp): each breach below ends the program with a line
// that names the rule, or both locks. Builds with NDEBUG leave the checks
// out, and these tests skip there.
//
// POSIX only: it breaks the layer's rules from inside, through its internals.
#include <windows.h>
#include <compat_seams.h>
#include <gtest/gtest.h>

#include <memory>

#include "core/handle_registry.h"
#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "core/thread_record.h"
#include "display/display.h"
#include "kernel32/global_memory.h"
#include "resources/resource_file.h"
#include "user32/queue.h"
#include "user32/window.h"

namespace {

using compat::MutexLock;

// A lock of the test's own, held where the layer holds none.
compat::Mutex test_lock{"the test's lock"};

// Each breach runs in a child process of its own, which it ends.
struct Breach {
    const char *name;
    void (*run)();
    const char *message;  // a regular expression the child's last words match
};

// The breaches of the lock order break the rules the analysis checks too.
void BlockUnderWindowLock() NO_THREAD_SAFETY_ANALYSIS {
    MutexLock lock(compat::window_mutex);
    GlobalAlloc(GMEM_FIXED, 1);
}

void ClipboardUnderBlocksLock() NO_THREAD_SAFETY_ANALYSIS {
    MutexLock lock(compat::blocks_mutex);  // the allowed nesting, taken the other way
    OpenClipboard(nullptr);
}

void WindowLockAgain() NO_THREAD_SAFETY_ANALYSIS {
    MutexLock lock(compat::window_mutex);
    compat::find_window(reinterpret_cast<HWND>(2));
}

void TwoQueuesLocks() NO_THREAD_SAFETY_ANALYSIS {
    compat::MessageQueue a(compat::current_thread()), b(compat::current_thread());
    MutexLock first(a.mutex);
    MutexLock second(b.mutex);
}

void LetGoOfALockNotHeld() NO_THREAD_SAFETY_ANALYSIS { test_lock.unlock(); }

void WaitUnderALock() {
    MutexLock lock(test_lock);
    compat::wait_until([] { return true; });
}

void WindowProcedureUnderALock() {
    HWND h = CreateWindowExA(0, "Static", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    const std::shared_ptr<compat::Window> w = compat::find_window(h);
    MutexLock lock(test_lock);
    compat::call_window(*w, WM_NULL, 0, 0);
}

void DisplayChangeUnderALock() {
    MutexLock lock(test_lock);
    compat::display::changed(nullptr, compat::display::Change::Text);
}

// A window whose thread has no queue yet: one made without CreateWindowExA.
void NotifyWindowWithoutQueue() {
    auto w = std::make_shared<compat::Window>();
    w->thread = compat::make_thread_record();
    compat::send_notify(w, WM_NULL, 0, 0);
}

void TableGivesOutAValueHeld() {
    compat::HandleRegistry<HANDLE, int> table{0x1000, 4};
    table.add_at(reinterpret_cast<HANDLE>(0x1000), 1);  // a heap pointer equal to a token
    table.add(2);
}

void ChosenValueHeldAlready() {
    compat::HandleRegistry<HANDLE, int> table{0x1000, 4};
    table.add(1);
    table.add_at(reinterpret_cast<HANDLE>(0x1000), 2);
}

void RegisterResourcesAfterALookUp() {
    compat::res::module_resources();
    CompatRegisterModuleResources(nullptr, 0);
}

void RunAnotherThreadsSends() {
    const std::shared_ptr<compat::ThreadRecord> other = compat::make_thread_record();
    compat::MessageQueue queue(*other);
    compat::run_sent_messages(queue);
}

TEST(Invariants, EachBreachEndsTheProgramSayingWhat) {
#ifdef NDEBUG
    GTEST_SKIP() << "built with NDEBUG: the checks are left out";
#endif
    // No new program, so it runs under an emulator too; the process has no
    // thread but this one when it forks.
    GTEST_FLAG_SET(death_test_style, "fast");
    // A thread's first call registers it under a lock: done here, before
    // any breach holds one.
    compat::current_thread();
    const Breach breaches[] = {
        {"a lock under a leaf", BlockUnderWindowLock,
         "lock order broken: blocks_mutex taken while window_mutex is held"},
        {"the allowed nesting reversed", ClipboardUnderBlocksLock,
         "lock order broken: Clipboard::mutex taken while blocks_mutex is held"},
        {"the same lock again", WindowLockAgain,
         "window_mutex taken while window_mutex is held \\(the same lock, again\\)"},
        {"two locks of one kind", TwoQueuesLocks,
         "MessageQueue::mutex taken while MessageQueue::mutex is held\n"},
        {"a lock let go by a thread not holding it", LetGoOfALockNotHeld,
         "only the thread that holds a lock lets go of it"},
        {"a wait under a lock", WaitUnderALock, "no lock is held across a wait"},
        {"a window procedure under a lock", WindowProcedureUnderALock,
         "no lock is held across a window procedure"},
        {"a display change under a lock", DisplayChangeUnderALock,
         "the display hears of a change with no layer lock held"},
        {"a window without its thread's queue", NotifyWindowWithoutQueue,
         "a window's queue was made before the window"},
        {"a table's next value taken already", TableGivesOutAValueHeld,
         "a table never gives out a value it holds"},
        {"a chosen value taken already", ChosenValueHeldAlready,
         "a value the caller chooses names no object yet"},
        {"resources registered after a look-up", RegisterResourcesAfterALookUp,
         "resources are registered before any look-up"},
        {"a queue's sends run by another thread", RunAnotherThreadsSends, "is not the owner"},
    };
    for (const Breach &b : breaches) {
        SCOPED_TRACE(b.name);
        EXPECT_DEATH(b.run(), b.message);
    }
}

}  // namespace
