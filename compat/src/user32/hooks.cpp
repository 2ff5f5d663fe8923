// Message filter hooks (WH_MSGFILTER): a thread's hook procedures see the
// messages that the modal loops running on that thread (dialog boxes,
// message boxes, menus) take, before those loops handle them. A program
// uses them to give keys to a modeless dialog while another dialog's modal
// loop runs, since each modal loop gives dialog keys to its own dialog only.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/counters.h"
#include "core/exit_hooks.h"
#include "core/mutex.h"
#include "core/thread_record.h"

namespace compat {

namespace {


struct Hook {
    HHOOK id;
    DWORD thread;
    HOOKPROC proc;
};

struct HookTable {
    Mutex mutex;
    std::vector<Hook> hooks GUARDED_BY(mutex);  // in the order they were set
    uintptr_t last_id GUARDED_BY(mutex) = 0;
};

HookTable &table() {
    static HookTable *t = new HookTable;  // outlives every thread at process exit
    return *t;
}

// A thread's procedures, the newest first: the order a call reaches them.
std::vector<HOOKPROC> chain_of(DWORD thread) {
    HookTable &t = table();
    MutexLock lock(t.mutex);
    std::vector<HOOKPROC> chain;
    for (auto it = t.hooks.rbegin(); it != t.hooks.rend(); ++it)
        if (it->thread == thread) chain.push_back(it->proc);
    return chain;
}

// The call going through a thread's chain right now: CallNextHookEx passes
// the message to the procedure after the one that calls it. Win32 ignores
// CallNextHookEx's handle and keeps this position itself.
struct Dispatch {
    std::vector<HOOKPROC> chain;
    size_t next = 1;
};
thread_local Dispatch *current_dispatch = nullptr;

// Puts back the caller's dispatch however a procedure leaves (a stop
// request unwinds through it).
struct DispatchScope {
    explicit DispatchScope(Dispatch *d) : saved(current_dispatch) { current_dispatch = d; }
    ~DispatchScope() { current_dispatch = saved; }
    DispatchScope(const DispatchScope &) = delete;
    DispatchScope &operator=(const DispatchScope &) = delete;
    Dispatch *saved;
};

// A thread's hooks end with it.
void end_thread_hooks(ThreadRecord &rec) {
    HookTable &t = table();
    MutexLock lock(t.mutex);
    for (auto it = t.hooks.begin(); it != t.hooks.end();) {
        if (it->thread == rec.id) {
            it = t.hooks.erase(it);
            --live().hooks;
        } else {
            ++it;
        }
    }
}

const bool exit_hook_added = add_thread_exit_hook(end_thread_hooks);

}  // namespace

}  // namespace compat

using namespace compat;

HHOOK WINAPI SetWindowsHookExA(int id, HOOKPROC proc, HINSTANCE module, DWORD thread) {
    if (id != WH_MSGFILTER) {
        SetLastError(ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (!proc) {
        SetLastError(ERROR_INVALID_FILTER_PROC);
        return nullptr;
    }
    // A hook on every thread would run in other processes: it needs a DLL.
    if (thread == 0 && !module) {
        SetLastError(ERROR_HOOK_NEEDS_HMOD);
        return nullptr;
    }
    if (thread == 0 || !find_thread(thread)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HookTable &t = table();
    MutexLock lock(t.mutex);
    HHOOK hook = reinterpret_cast<HHOOK>(++t.last_id);
    t.hooks.push_back(Hook{hook, thread, proc});
    ++live().hooks;
    return hook;
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK hook) {
    HookTable &t = table();
    MutexLock lock(t.mutex);
    for (auto it = t.hooks.begin(); it != t.hooks.end(); ++it) {
        if (it->id == hook) {
            t.hooks.erase(it);
            --live().hooks;
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
}

LRESULT WINAPI CallNextHookEx(HHOOK, int code, WPARAM wp, LPARAM lp) {
    Dispatch *d = current_dispatch;
    if (!d || d->next >= d->chain.size()) return 0;
    const size_t at = d->next;
    d->next = at + 1;
    LRESULT r = d->chain[at](code, wp, lp);
    d->next = at;  // the same procedure may pass a message on again
    return r;
}

BOOL WINAPI CallMsgFilterA(LPMSG msg, int code) {
    Dispatch d;
    d.chain = chain_of(GetCurrentThreadId());
    if (d.chain.empty()) return FALSE;
    DispatchScope scope(&d);
    return d.chain[0](code, 0, reinterpret_cast<LPARAM>(msg)) ? TRUE : FALSE;
}
