// The keyboard focus: each thread's own (GetFocus, SetFocus), and every
// thread's published for the display back ends.
#include <new>
#include <map>

#include "core/out_of_memory.h"
#include "display/display.h"
#include "user32/dialog.h"

namespace compat {

namespace {

// Every thread's focus, for the display back ends, which draw it and send
// keystrokes to it from threads of their own.
Mutex focus_mutex{"focus_mutex"};
std::map<DWORD, HWND> &focus_table() REQUIRES(focus_mutex) {
    static auto *t = new std::map<DWORD, HWND>();
    return *t;
}

// The thread's keyboard focus, also published to the focus table. The
// thread's entry there goes when the thread ends, whether the layer made it
// or not: no thread id is given twice, so an entry left behind would stay
// for the life of the process, one for every thread that ever had a focus
// (each check run's worker that showed a message box).
struct ThreadFocus {
    HWND window = nullptr;
    DWORD entry = 0;  // the thread's id while the table holds an entry for it
    ~ThreadFocus() {
        if (!entry) return;
        MutexLock lock(focus_mutex);
        focus_table().erase(entry);
    }
};
thread_local ThreadFocus thread_focus;

// The id is read before the lock is taken, as a thread's first call into
// the layer registers the thread under the registry's lock: the focus
// table's lock is a leaf.
// Without memory for the thread's entry the back ends see no focus on the
// thread rather than an old one; the focus itself has moved all the same.
void publish_focus(HWND h) {
    const DWORD me = GetCurrentThreadId();
    MutexLock lock(focus_mutex);
    try {
        if (h) {
            allocation_point();
            focus_table()[me] = h;
        } else {
            focus_table().erase(me);
        }
        thread_focus.entry = h ? me : 0;
    } catch (const std::bad_alloc &) {
        thread_focus.entry = 0;
        out_of_memory();
        try {
            focus_table().erase(me);
        } catch (const std::bad_alloc &) {  // no table yet, so no entry either
        }
    }
}

}  // namespace

namespace display {

HWND focus_of(DWORD thread_id) {
    HWND h;
    {
        MutexLock lock(focus_mutex);
        auto it = focus_table().find(thread_id);
        if (it == focus_table().end()) return nullptr;
        h = it->second;
    }
    return IsWindow(h) ? h : nullptr;
}

}  // namespace display

}  // namespace compat

using namespace compat;

HWND WINAPI GetFocus(void) {
    if (thread_focus.window && !IsWindow(thread_focus.window)) thread_focus.window = nullptr;
    return thread_focus.window;
}

HWND WINAPI SetFocus(HWND h) {
    HWND old = GetFocus();
    if (h && (!IsWindow(h) || GetWindowThreadProcessId(h, nullptr) != GetCurrentThreadId()))
        return nullptr;
    if (old == h) return old;
    thread_focus.window = h;
    publish_focus(h);
    if (h) {
        note_dialog_focus(h);
        note_message_box_focus(h);
    }
    if (old) SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(h), 0);
    if (h) SendMessageA(h, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    display::changed(h ? h : old, display::Change::Focus);
    return old;
}
