// Message filter hooks (WH_MSGFILTER): a thread's hook procedures see the
// messages that the modal loops running on that thread (dialog boxes,
// message boxes, menus) take, before those loops handle them. A program
// uses them to give keys to a modeless dialog while another dialog's modal
// loop runs, since each modal loop gives dialog keys to its own dialog only.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/counters.h"
#include "core/exit_hooks.h"
#include "core/handle_registry.h"
#include "core/mutex.h"
#include "core/out_of_memory.h"
#include "core/thread_record.h"

namespace compat {

namespace {

struct Hook {
    DWORD thread;
    HOOKPROC proc;
};

// HHOOK values count up from 1, so the table is in the order hooks were set.
Mutex hook_mutex{"hook_mutex"};
HandleRegistry<HHOOK, Hook> hooks GUARDED_BY(hook_mutex){1, 1};

// A thread's procedures, the newest first: the order a call reaches them.
std::vector<HOOKPROC> chain_of(DWORD thread) {
    std::vector<HOOKPROC> chain;
    {
        MutexLock lock(hook_mutex);
        for (auto &entry : hooks)
            if (entry.second.thread == thread) chain.push_back(entry.second.proc);
    }
    std::reverse(chain.begin(), chain.end());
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
    MutexLock lock(hook_mutex);
    const size_t ended = hooks.remove_if([&](const Hook &h) { return h.thread == rec.id; });
    live().hooks -= static_cast<long>(ended);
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
    return or_out_of_memory<HHOOK>(nullptr, ERROR_NOT_ENOUGH_MEMORY, [&] {
        allocation_point();
        MutexLock lock(hook_mutex);
        HHOOK hook = hooks.add(Hook{thread, proc});
        ++live().hooks;
        return hook;
    });
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK hook) {
    MutexLock lock(hook_mutex);
    if (!hooks.remove(hook)) {
        SetLastError(ERROR_INVALID_HOOK_HANDLE);
        return FALSE;
    }
    --live().hooks;
    return TRUE;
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
    // Without memory for the chain's copy the message goes on as if no
    // hook were set.
    if (!or_out_of_memory(false, 0, [&] {
            d.chain = chain_of(GetCurrentThreadId());
            return true;
        }))
        return FALSE;
    if (d.chain.empty()) return FALSE;
    DispatchScope scope(&d);
    return d.chain[0](code, 0, reinterpret_cast<LPARAM>(msg)) ? TRUE : FALSE;
}
