// Windows of the layer: what a window is, the registry that maps HWND tokens
// to windows, and the class table behind CreateWindowExA.
//
// An HWND is a token of ours, never reused, that names one Window in the
// registry while the window exists. A window belongs to the thread that
// created it: its procedure runs on that thread (SendMessageA from another
// thread queues the call there, see queue.h), and only that thread may
// destroy it.
//
// Built-in control classes are C++ objects (Control) behind one shared
// window procedure (builtin_window_proc), so subclassing with
// SetWindowLongPtrA(GWLP_WNDPROC) and CallWindowProcA works as on Win32.
//
// Locking: every field marked "guarded" is read and written under
// window_mutex, held only for short copies and never across a window
// procedure, a display notification or a wait.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "core/thread_record.h"
#include "display/display.h"

namespace compat {

// Guards the window registry and the windows' guarded fields. A leaf: no
// other lock is taken while it is held.
extern Mutex window_mutex;

// The display hears of a change with no layer lock held (display.h); the
// analysis checks it for this lock wherever this header is seen.
namespace display {
void changed(HWND hwnd, Change change) EXCLUDES(window_mutex);
}  // namespace display

struct Window;

// The state and behaviour of a built-in control. handle() runs on the
// window's thread, as the class's window procedure; what it does not handle
// it passes to def_window_proc.
struct Control {
    virtual ~Control() = default;
    virtual LRESULT handle(Window &w, UINT msg, WPARAM wp, LPARAM lp) = 0;
};

struct WindowClass {
    const char *name;  // as GetClassNameA reports it; matched without case
    // Makes the control object for a new window (may return null, for a
    // class with no state of its own). Called on the creating thread before
    // the window exists; cs carries the creation style.
    std::unique_ptr<Control> (*make)(const CREATESTRUCTA &cs);
};

// The built-in classes: "Static", "Button", "ListBox" and "#32770" (the
// dialog class). Other parts of the layer add theirs with register_class
// (before the class is first used; the table only grows).
void register_class(const WindowClass &c);
const WindowClass *find_class(const char *name);

struct Window {
    // Fixed from creation on.
    HWND handle = nullptr;
    const WindowClass *cls = nullptr;
    std::shared_ptr<ThreadRecord> thread;  // the creator, which owns the window
    DWORD thread_id = 0;
    std::shared_ptr<Control> control;  // may be null; read by display back ends

    std::atomic<WNDPROC> proc{nullptr};

    // Guarded.
    std::string text GUARDED_BY(window_mutex);
    DWORD style GUARDED_BY(window_mutex) = 0;
    DWORD ex_style GUARDED_BY(window_mutex) = 0;
    // Children: the hMenu given to CreateWindowExA.
    LONG_PTR id GUARDED_BY(window_mutex) = 0;
    LONG_PTR user_data GUARDED_BY(window_mutex) = 0;  // GWLP_USERDATA
    HWND parent GUARDED_BY(window_mutex) = nullptr;   // children only
    HWND owner GUARDED_BY(window_mutex) = nullptr;    // top-level windows only
    // Creation order, which is also Z order.
    std::vector<HWND> children GUARDED_BY(window_mutex);
    // As given at creation, in the parent's units.
    RECT rect GUARDED_BY(window_mutex) = {0, 0, 0, 0};
    bool destroying GUARDED_BY(window_mutex) = false;  // DestroyWindow has begun

    // Set as the window leaves the registry, under window_mutex; a send
    // from another thread reads it under the receiving queue's lock, so a
    // send either fails at once or is queued before the destroyer releases
    // the window's queued sends (see release_sends_to in queue.h).
    std::atomic<bool> gone{false};
};

// The layer's screen is laid out on a grid of character cells
// (display::kCellWidth, kCellHeight). A top-level window's rect is its
// client area (its frame is the back end's to draw); a child's rect is in
// its parent's client area, and a child with WS_BORDER keeps a border one
// cell wide around its own.
using display::kCellHeight;
using display::kCellWidth;

// The window's client area in its own client coordinates: {0, 0, width,
// height}.
RECT client_rect(const Window &w) REQUIRES(window_mutex);

// The window that h names, or null when h names none (any more).
std::shared_ptr<Window> find_window(HWND h) EXCLUDES(window_mutex);
// find_window for a Win32 call: null sets ERROR_INVALID_WINDOW_HANDLE.
std::shared_ptr<Window> find_or_fail(HWND h) EXCLUDES(window_mutex);

// The built-in classes' window procedure: hands the message to the
// window's Control, or to def_window_proc when it has none.
LRESULT CALLBACK builtin_window_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

// Runs the window's procedure on the calling thread. The caller holds a
// reference to the window.
LRESULT call_window(Window &w, UINT msg, WPARAM wp, LPARAM lp) EXCLUDES(window_mutex);

// DefWindowProcA for a window in hand: text messages and WM_CLOSE.
LRESULT def_window_proc(Window &w, UINT msg, WPARAM wp, LPARAM lp) EXCLUDES(window_mutex);

// Creates a window of class cls on the calling thread. control, when given,
// replaces what the class would make (MessageBoxA attaches its own state to
// a "#32770" window). Sets the last error and returns null on failure.
HWND create_window(const CREATESTRUCTA &cs, const WindowClass *cls,
                   std::unique_ptr<Control> control) EXCLUDES(window_mutex);

// DestroyWindow without the owner-thread check: owned windows, WM_DESTROY,
// children, WM_NCDESTROY, then the window leaves the registry and the sends
// still queued to it fail, releasing their senders. Safe during unwinding,
// as long as the window procedures it calls do not wait. Silently, the
// window procedures hear nothing: a thread that has ended runs no code.
enum class Destroy { WithMessages, Silently };
void destroy_window(const std::shared_ptr<Window> &w, Destroy how) EXCLUDES(window_mutex);

// Destroys every window that thread_id created, in creation order, without
// a word to their procedures, as Win32 does when a thread ends.
void destroy_thread_windows(DWORD thread_id) EXCLUDES(window_mutex);

// The direct children of a window, or the top-level windows for null, in
// creation order.
std::vector<HWND> child_handles(HWND parent) EXCLUDES(window_mutex);

}  // namespace compat
