// The core's side of the display seam (display.h): the installed back end,
// the change counter and the threads that wait on it, and the back ends'
// threads: waits, wakes, a window's thread and a thread's end. The reads of
// windows, lists, edits, menus and the clipboard stand beside the state
// they read, in user32.
#include <compat_seams.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "core/exit_hooks.h"
#include "core/mutex.h"
#include "core/out_of_memory.h"
#include "core/thread_record.h"
#include "display/display.h"
#include "user32/queue.h"
#include "user32/window.h"

namespace compat {
namespace display {

namespace {

std::atomic<Backend *> installed{nullptr};
std::atomic<unsigned long> change_count{0};

// Waiters register so that a change wakes them; the count of waiters
// keeps the common case (nobody waits) to two atomic operations.
std::atomic<int> waiter_count{0};
Mutex waiters_mutex{"waiters_mutex"};
std::vector<std::shared_ptr<ThreadRecord>> &waiters() REQUIRES(waiters_mutex) {
    static auto *w = new std::vector<std::shared_ptr<ThreadRecord>>();
    return *w;
}

void bump() {
    change_count.fetch_add(1, std::memory_order_seq_cst);
    if (waiter_count.load(std::memory_order_seq_cst) == 0) return;
    MutexLock lock(waiters_mutex);
    for (auto &t : waiters()) notify(*t);
}

}  // namespace

Backend *set_backend(Backend *backend) { return installed.exchange(backend); }

void changed(HWND hwnd, Change change) {
    QV_ASSERT(!holds_a_lock(), "the display hears of a change with no layer lock held");
    bump();
    if (Backend *b = installed.load(std::memory_order_acquire)) b->window_changed(hwnd, change);
}

// ---- the back ends' threads ----

class Thread {
public:
    explicit Thread(std::shared_ptr<ThreadRecord> t) : record(std::move(t)) {}
    const std::shared_ptr<ThreadRecord> record;
};

std::shared_ptr<Thread> this_thread() { return std::make_shared<Thread>(current_thread_shared()); }

void wake(Thread &thread) { notify(*thread.record); }

void wait_for(const std::function<bool()> &ready, Descriptor descriptor, int timeout_ms) {
    compat::wait_until([&] { return ready && ready(); },
                       compat::Descriptor{descriptor.fd, descriptor.events}, timeout_ms);
}

int64_t now_ms() { return monotonic_ms(); }

std::shared_ptr<Thread> thread_of(HWND hwnd) {
    std::shared_ptr<Window> w = find_window(hwnd);
    return w ? std::make_shared<Thread>(w->thread) : nullptr;
}

// A window's thread made its queue before the window; it is freed with the
// record, which the Thread holds.
bool is_idle(const Thread &thread) {
    ThreadRecord &t = *thread.record;
    if (thread_has_ended(t)) return true;
    if (const MessageQueue *q = t.queue.get()) {
        if (q->posted_count.load(std::memory_order_acquire) != 0 ||
            q->sent_count.load(std::memory_order_acquire) != 0)
            return false;
    }
    return t.sleeping.load(std::memory_order_acquire);
}

namespace {

std::atomic<ThreadEndHook> end_hook{nullptr};

void run_end_hook(ThreadRecord &t) {
    ThreadEndHook hook = end_hook.load(std::memory_order_acquire);
    if (!hook) return;
    DWORD code;
    {
        MutexLock lock(t.exit_mutex);
        code = t.exit_code;
    }
    hook(code);
}

}  // namespace

bool on_thread_end(ThreadEndHook hook) {
    ThreadEndHook none = nullptr;
    if (!end_hook.compare_exchange_strong(none, hook, std::memory_order_acq_rel))
        return none == hook;
    return add_thread_exit_hook(run_end_hook);
}

void out_of_memory() { compat::out_of_memory(); }

}  // namespace display
}  // namespace compat

using namespace compat;
using namespace compat::display;

unsigned long CompatWindowChangeCount(void) { return change_count.load(std::memory_order_seq_cst); }

int CompatWaitWindowChange(unsigned long seen, int timeout_ms) {
    std::shared_ptr<ThreadRecord> me = current_thread_shared();
    {
        MutexLock lock(waiters_mutex);
        waiters().push_back(me);
    }
    waiter_count.fetch_add(1, std::memory_order_seq_cst);
    struct Unregister {
        ThreadRecord *me;
        ~Unregister() {
            waiter_count.fetch_sub(1, std::memory_order_seq_cst);
            MutexLock lock(waiters_mutex);
            auto &w = waiters();
            auto it =
                std::find_if(w.begin(), w.end(), [&](const auto &t) { return t.get() == me; });
            if (it != w.end()) w.erase(it);
        }
    } unregister{me.get()};
    wait_until([&] { return change_count.load(std::memory_order_seq_cst) != seen; },
               compat::kNoDescriptor, timeout_ms);
    return change_count.load(std::memory_order_seq_cst) != seen ? 1 : 0;
}

void CompatSignalWindowChange(void) { bump(); }
