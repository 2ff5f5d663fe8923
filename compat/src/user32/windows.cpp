// user32 windows: the registry of HWND tokens, creation and destruction, the
// window queries, and DefWindowProcA.
#include "user32/window.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include <compat_seams.h>

#include "core/counters.h"
#include "core/handle_registry.h"
#include "core/out_of_memory.h"
#include "display/display.h"
#include "user32/dialog.h"
#include "user32/queue.h"

namespace compat {

Mutex window_mutex{"window_mutex"};

namespace {

// Handles grow by 2 from an arbitrary base and are never reused, so a
// stale handle cannot name a newer window. The registry is ordered by
// handle, which is creation order.
HandleRegistry<HWND, std::shared_ptr<Window>> registry GUARDED_BY(window_mutex){0x20000, 2};

// The title of top-level windows that cannot be created (see compat_seams.h).
Mutex refused_mutex{"refused_mutex"};
std::string refused_title GUARDED_BY(refused_mutex);
bool refusing GUARDED_BY(refused_mutex) = false;

bool creation_refused(const CREATESTRUCTA &cs) {
    if (cs.style & WS_CHILD) return false;
    MutexLock lock(refused_mutex);
    return refusing && refused_title == (cs.lpszName ? cs.lpszName : "");
}

// The window whose procedure runs on this thread right now, so the
// built-in procedure finds its window without a registry look-up.
thread_local Window *calling_window = nullptr;

std::shared_ptr<Window> find_locked(HWND h) REQUIRES(window_mutex) { return registry.lookup(h); }

std::shared_ptr<Window> find_locked_or_fail(HWND h) REQUIRES(window_mutex) {
    auto w = find_locked(h);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// Win32 does without the terminating zero when the buffer is too small; we
// copy as much as fits and always terminate.
int copy_text(const std::string &text, LPSTR out, int size) {
    if (!out || size <= 0) return 0;
    int n = std::min(static_cast<int>(text.size()), size - 1);
    memcpy(out, text.data(), static_cast<size_t>(n));
    out[n] = '\0';
    return n;
}

// The border a window keeps around its client area (window.h).
POINT border_of(const Window &w) REQUIRES(window_mutex) {
    const bool bordered = (w.style & WS_CHILD) && (w.style & WS_BORDER);
    return bordered ? POINT{kCellWidth, kCellHeight} : POINT{0, 0};
}

// Where h's client area begins on the screen: inside its rect's border,
// and for a child within its parent's client area. False when h names no
// window, with the last error set.
bool client_origin(HWND h, POINT *at) REQUIRES(window_mutex) {
    std::shared_ptr<Window> w = find_locked_or_fail(h);
    if (!w) return false;
    *at = POINT{0, 0};
    for (; w; w = (w->style & WS_CHILD) ? find_locked(w->parent) : nullptr) {
        const POINT border = border_of(*w);
        at->x += w->rect.left + border.x;
        at->y += w->rect.top + border.y;
    }
    return true;
}

}  // namespace

RECT client_rect(const Window &w) {
    const POINT border = border_of(w);
    const LONG width = w.rect.right - w.rect.left - 2 * border.x;
    const LONG height = w.rect.bottom - w.rect.top - 2 * border.y;
    return RECT{0, 0, std::max<LONG>(width, 0), std::max<LONG>(height, 0)};
}

std::shared_ptr<Window> find_window(HWND h) {
    if (!h) return nullptr;
    MutexLock lock(window_mutex);
    return find_locked(h);
}

std::shared_ptr<Window> find_or_fail(HWND h) {
    auto w = find_window(h);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

LRESULT call_window(Window &w, UINT msg, WPARAM wp, LPARAM lp) {
    QV_ASSERT(!holds_a_lock(), "no lock is held across a window procedure");
    WNDPROC proc = w.proc.load(std::memory_order_acquire);
    if (!proc) return 0;
    Window *outer = calling_window;
    calling_window = &w;
    struct Restore {
        Window *outer;
        ~Restore() { calling_window = outer; }
    } restore{outer};
    return proc(w.handle, msg, wp, lp);
}

LRESULT CALLBACK builtin_window_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    std::shared_ptr<Window> held;
    Window *w = calling_window;
    if (!w || w->handle != h) {  // reached through CallWindowProcA from elsewhere
        held = find_window(h);
        w = held.get();
        if (!w) return 0;
    }
    // A built-in control that runs out of memory handling a message fails
    // that message with 0, the answer of a message not handled, rather than
    // let the exception out into the program's frames.
    return or_out_of_memory<LRESULT>(0, 0, [&] {
        if (w->control) return w->control->handle(*w, msg, wp, lp);
        return def_window_proc(*w, msg, wp, lp);
    });
}

namespace {

LRESULT set_text(Window &w, LPARAM lp) EXCLUDES(window_mutex) {
    const char *text = lp ? reinterpret_cast<const char *>(lp) : "";
    {
        MutexLock lock(window_mutex);
        w.text = text;
    }
    display::changed(w.handle, display::Change::Text);
    return TRUE;
}

// A right click asks for the context menu at the click's screen position.
void context_menu_at_click(Window &w, LPARAM lp) EXCLUDES(window_mutex) {
    POINT at{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    ClientToScreen(w.handle, &at);
    SendMessageA(w.handle, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(w.handle),
                 MAKELPARAM(at.x, at.y));
}

// Passed on to the parent, as DefWindowProcA does for a child.
void context_menu_to_parent(Window &w, WPARAM wp, LPARAM lp) EXCLUDES(window_mutex) {
    HWND parent;
    {
        MutexLock lock(window_mutex);
        parent = w.parent;
    }
    if (parent) SendMessageA(parent, WM_CONTEXTMENU, wp, lp);
}

}  // namespace

LRESULT def_window_proc(Window &w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_SETTEXT: return set_text(w, lp);
    case WM_GETTEXT: {
        MutexLock lock(window_mutex);
        return copy_text(w.text, reinterpret_cast<LPSTR>(lp), static_cast<int>(wp));
    }
    case WM_GETTEXTLENGTH: {
        MutexLock lock(window_mutex);
        return static_cast<LRESULT>(w.text.size());
    }
    case WM_CLOSE: DestroyWindow(w.handle); return 0;
    case WM_RBUTTONUP: context_menu_at_click(w, lp); return 0;
    case WM_CONTEXTMENU: context_menu_to_parent(w, wp, lp); return 0;
    default: return 0;
    }
}

namespace {

// The window's object, in the registry and among its parent's children;
// throws std::bad_alloc with nothing registered.
std::shared_ptr<Window> register_window(CREATESTRUCTA &cs, const WindowClass *cls,
                                        std::unique_ptr<Control> control,
                                        const std::shared_ptr<Window> &parent_window) {
    const DWORD style = static_cast<DWORD>(cs.style);
    allocation_point();
    if (!control && cls->make) control = cls->make(cs);

    current_queue();  // the window's messages need somewhere to go
    auto w = std::make_shared<Window>();
    w->cls = cls;
    w->thread = current_thread_shared();
    w->thread_id = w->thread->id;
    w->control = std::move(control);
    w->proc.store(builtin_window_proc, std::memory_order_relaxed);
    {
        MutexLock lock(window_mutex);
        w->text = cs.lpszName ? cs.lpszName : "";
        w->style = style;
        w->ex_style = cs.dwExStyle;
        w->rect = RECT{cs.x, cs.y, cs.x + cs.cx, cs.y + cs.cy};
        if (style & WS_CHILD) parent_window->children.reserve(parent_window->children.size() + 1);
        w->handle = registry.add(w);
        if (style & WS_CHILD) {
            w->parent = cs.hwndParent;
            w->id = reinterpret_cast<LONG_PTR>(cs.hMenu);
            parent_window->children.push_back(w->handle);
        } else if (parent_window) {
            // An owner is always a top-level window: a child given as the
            // owner stands for its top-level ancestor.
            std::shared_ptr<Window> top = parent_window;
            while (top->parent) {
                auto up = find_locked(top->parent);
                if (!up) break;
                top = up;
            }
            w->owner = top->handle;
        }
        // Read under the lock: once the lock is let go, another thread may
        // change its id.
        cs.hMenu = reinterpret_cast<HMENU>(w->id);
    }
    return w;
}

}  // namespace

HWND create_window(const CREATESTRUCTA &cs_in, const WindowClass *cls,
                   std::unique_ptr<Control> control) {
    CREATESTRUCTA cs = cs_in;
    const DWORD style = static_cast<DWORD>(cs.style);
    std::shared_ptr<Window> parent_window;
    if (cs.hwndParent) {
        parent_window = find_or_fail(cs.hwndParent);
        if (!parent_window) return nullptr;
    } else if (style & WS_CHILD) {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    if (creation_refused(cs)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Whatever a failed allocation leaves made goes with the locals; the
    // window is registered last, once nothing after that can fail.
    std::shared_ptr<Window> w = or_out_of_memory<std::shared_ptr<Window>>(
        nullptr, ERROR_NOT_ENOUGH_MEMORY,
        [&] { return register_window(cs, cls, std::move(control), parent_window); });
    if (!w) return nullptr;
    live().windows.fetch_add(1);
    if (call_window(*w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        destroy_window(w, Destroy::WithMessages);
        return nullptr;
    }
    display::changed(w->handle, display::Change::Created);
    return w->handle;
}

namespace {

// Destroying a window allocates nothing, so that it cannot fail for want of
// memory, also where it runs as a failed call unwinds: the windows it goes
// through are found one at a time, each after the last (handles grow with
// creation), never copied into a list.

// Marks the window as being destroyed; the windows it owns on another
// thread outlive it. False when its destruction has begun already.
bool start_destroying(Window &w) EXCLUDES(window_mutex) {
    MutexLock lock(window_mutex);
    if (w.destroying) return false;
    w.destroying = true;
    for (auto &entry : registry) {
        Window &o = *entry.second;
        if (o.owner == w.handle && o.thread_id != w.thread_id) o.owner = nullptr;
    }
    return true;
}

// The first window made after `after` (null: the first of all) that the
// thread made; with an owner given, only those that window owns.
std::shared_ptr<Window> next_window(HWND after, DWORD thread_id, HWND owner = nullptr)
    EXCLUDES(window_mutex) {
    MutexLock lock(window_mutex);
    for (auto it = registry.after(after); it != registry.end(); ++it) {
        const Window &x = *it->second;
        if (x.thread_id == thread_id && (!owner || x.owner == owner)) return it->second;
    }
    return nullptr;
}

// The first child of w made after `after`, or null.
std::shared_ptr<Window> next_child(const Window &w, HWND after) EXCLUDES(window_mutex) {
    MutexLock lock(window_mutex);
    for (HWND c : w.children) {
        if (reinterpret_cast<uintptr_t>(c) <= reinterpret_cast<uintptr_t>(after)) continue;
        if (auto child = find_locked(c)) return child;
    }
    return nullptr;
}

// Destroys each window that next(after) finds, from after = null on, each
// found after the last.
template <class Next>
void destroy_each(Next next, Destroy how) {
    for (HWND after = nullptr;;) {
        const std::shared_ptr<Window> w = next(after);
        if (!w) return;
        after = w->handle;
        destroy_window(w, how);
    }
}

// Takes the window out of its parent's children and out of the registry.
void unregister(Window &w) EXCLUDES(window_mutex) {
    MutexLock lock(window_mutex);
    if (w.parent) {
        if (auto p = find_locked(w.parent)) {
            auto &siblings = p->children;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), w.handle), siblings.end());
        }
    }
    registry.remove(w.handle);
    w.gone.store(true, std::memory_order_release);
}

}  // namespace

void destroy_window(const std::shared_ptr<Window> &w, Destroy how) {
    if (!start_destroying(*w)) return;
    // The windows it owns on its own thread go with it, first.
    destroy_each([&](HWND after) { return next_window(after, w->thread_id, w->handle); }, how);
    if (how == Destroy::WithMessages) call_window(*w, WM_DESTROY, 0, 0);
    destroy_each([&](HWND after) { return next_child(*w, after); }, how);
    if (how == Destroy::WithMessages) call_window(*w, WM_NCDESTROY, 0, 0);

    unregister(*w);
    // The window's thread may never take messages again (a modal loop that
    // ended, a thread about to return): its senders must not wait for it.
    release_sends_to(*w);
    live().windows.fetch_sub(1);
    display::changed(w->handle, display::Change::Destroyed);
    // What the window held is free now: memory may be back after a failure.
    take_memory_reserve();
}

void destroy_thread_windows(DWORD thread_id) {
    destroy_each([&](HWND after) { return next_window(after, thread_id); }, Destroy::Silently);
}

std::vector<HWND> child_handles(HWND parent) {
    std::vector<HWND> out;
    MutexLock lock(window_mutex);
    if (!parent) {
        for (auto &entry : registry)
            if (!entry.second->parent) out.push_back(entry.second->handle);
        return out;
    }
    if (auto p = find_locked(parent)) out = p->children;
    return out;
}

// ---- the display seam's read side ----

namespace display {

bool snapshot(HWND hwnd, WindowSnapshot *out) {
    MutexLock lock(window_mutex);
    auto w = find_locked(hwnd);
    if (!w || !out) return false;
    out->class_name = w->cls->name;
    out->text = w->text;
    out->style = w->style;
    out->ex_style = w->ex_style;
    out->id = w->id;
    out->parent = w->parent;
    out->owner = w->owner;
    out->thread_id = w->thread_id;
    out->rect = w->rect;
    out->children = w->children;
    return true;
}

std::vector<HWND> windows_under(HWND parent) { return child_handles(parent); }

}  // namespace display

}  // namespace compat

using namespace compat;

// ---- creation and destruction ----

HWND WINAPI CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style,
                            int x, int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
    const WindowClass *cls =
        class_name && !IS_INTRESOURCE(class_name) ? find_class(class_name) : nullptr;
    if (!cls) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    CREATESTRUCTA cs;
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.cy = height;
    cs.cx = width;
    cs.y = y;
    cs.x = x;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = window_name;
    cs.lpszClass = class_name;
    cs.dwExStyle = ex_style;
    return create_window(cs, cls, nullptr);
}

BOOL WINAPI DestroyWindow(HWND h) {
    auto w = find_or_fail(h);
    if (!w) return FALSE;
    if (w->thread_id != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    HWND owner = GetWindow(h, GW_OWNER);
    destroy_window(w, Destroy::WithMessages);
    activate_owner(owner);
    return TRUE;
}

// ---- state ----

BOOL WINAPI IsWindow(HWND h) { return find_window(h) ? TRUE : FALSE; }

BOOL WINAPI IsWindowEnabled(HWND h) {
    auto w = find_window(h);
    if (!w) return FALSE;
    MutexLock lock(window_mutex);
    return (w->style & WS_DISABLED) ? FALSE : TRUE;
}

BOOL WINAPI IsWindowVisible(HWND h) {
    MutexLock lock(window_mutex);
    auto w = find_locked(h);
    if (!w) return FALSE;
    // Visible only when it and every ancestor are.
    for (;;) {
        if (!(w->style & WS_VISIBLE)) return FALSE;
        if (!w->parent) return TRUE;
        w = find_locked(w->parent);
        if (!w) return TRUE;
    }
}

// Both change the state at once and tell the window with a message that
// does not wait for another thread (Win32 sends it): the change is what
// callers rely on, and the message box re-enables its owner this way while
// its thread may be unwinding.
namespace {

// Sets or clears a style bit; when that changes it, the window hears msg
// with wParam wp, and the display of the change. TRUE when it was set.
BOOL change_style_bit(HWND h, DWORD bit, bool set, UINT msg, WPARAM wp) {
    auto w = find_or_fail(h);
    if (!w) return FALSE;
    bool was_set;
    {
        MutexLock lock(window_mutex);
        was_set = (w->style & bit) != 0;
        if (set)
            w->style |= bit;
        else
            w->style &= ~bit;
    }
    if (was_set != set) {
        send_notify(w, msg, wp, 0);
        display::changed(h, display::Change::State);
    }
    return was_set ? TRUE : FALSE;
}

}  // namespace

BOOL WINAPI EnableWindow(HWND h, BOOL enable) {
    return change_style_bit(h, WS_DISABLED, !enable, WM_ENABLE, enable ? TRUE : FALSE);
}

BOOL WINAPI ShowWindow(HWND h, int cmd) {
    const bool show = cmd != SW_HIDE;
    return change_style_bit(h, WS_VISIBLE, show, WM_SHOWWINDOW, show ? TRUE : FALSE);
}

// ---- relations ----

HWND WINAPI GetDlgItem(HWND dlg, int id) {
    MutexLock lock(window_mutex);
    auto d = find_locked_or_fail(dlg);
    if (!d) return nullptr;
    for (HWND c : d->children) {
        auto child = find_locked(c);
        if (child && child->id == static_cast<LONG_PTR>(id)) return c;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int WINAPI GetDlgCtrlID(HWND h) {
    MutexLock lock(window_mutex);
    auto w = find_locked_or_fail(h);
    if (!w) return 0;
    return w->parent ? static_cast<int>(w->id) : 0;
}

// A child's parent, or a pop-up's owner, as on Win32.
HWND WINAPI GetParent(HWND h) {
    MutexLock lock(window_mutex);
    auto w = find_locked_or_fail(h);
    if (!w) return nullptr;
    if (w->style & WS_CHILD) return w->parent;
    if (w->style & WS_POPUP) return w->owner;
    return nullptr;
}

// The layer's screen is in dialog units (window.h).
BOOL WINAPI ClientToScreen(HWND h, LPPOINT point) {
    MutexLock lock(window_mutex);
    POINT origin;
    if (!client_origin(h, &origin)) return FALSE;
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    point->x += origin.x;
    point->y += origin.y;
    return TRUE;
}

HWND WINAPI GetWindow(HWND h, UINT cmd) {
    std::vector<HWND> siblings;
    {
        MutexLock lock(window_mutex);
        auto w = find_locked_or_fail(h);
        if (!w) return nullptr;
        if (cmd == GW_OWNER) return w->owner;
        if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
        if (cmd > GW_HWNDPREV) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (w->parent) {
            auto p = find_locked(w->parent);
            if (p) siblings = p->children;
        }
    }
    if (siblings.empty()) siblings = child_handles(nullptr);
    auto it = std::find(siblings.begin(), siblings.end(), h);
    if (it == siblings.end()) return nullptr;
    switch (cmd) {
    case GW_HWNDFIRST: return siblings.front();
    case GW_HWNDLAST: return siblings.back();
    case GW_HWNDNEXT: return it + 1 == siblings.end() ? nullptr : *(it + 1);
    default: return it == siblings.begin() ? nullptr : *(it - 1);
    }
}

DWORD WINAPI GetWindowThreadProcessId(HWND h, LPDWORD process_id) {
    auto w = find_or_fail(h);
    if (!w) return 0;
    if (process_id) *process_id = static_cast<DWORD>(getpid());
    return w->thread_id;
}

// ---- window longs ----

LONG_PTR WINAPI GetWindowLongPtrA(HWND h, int index) {
    auto w = find_or_fail(h);
    if (!w) return 0;
    if (index == GWLP_WNDPROC)
        return reinterpret_cast<LONG_PTR>(w->proc.load(std::memory_order_acquire));
    MutexLock lock(window_mutex);
    switch (index) {
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->ex_style));
    case GWLP_ID: return w->id;
    case GWLP_USERDATA: return w->user_data;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
    }
}

namespace {

// Sets a style; the old one, and whether the window looks different now.
bool exchange_style(DWORD &style, LONG_PTR value, LONG_PTR *old) {
    *old = static_cast<LONG>(style);
    style = static_cast<DWORD>(value);
    return *old != static_cast<LONG>(style);
}

// Sets the guarded long at index: the old value, and whether the change
// shows. False for an index that names none.
bool exchange_long(Window &w, int index, LONG_PTR value, LONG_PTR *old, bool *shows)
    REQUIRES(window_mutex) {
    switch (index) {
    case GWL_STYLE: *shows = exchange_style(w.style, value, old); return true;
    case GWL_EXSTYLE: *shows = exchange_style(w.ex_style, value, old); return true;
    case GWLP_ID: *old = std::exchange(w.id, value); return true;
    case GWLP_USERDATA: *old = std::exchange(w.user_data, value); return true;
    default: return false;
    }
}

}  // namespace

LONG_PTR WINAPI SetWindowLongPtrA(HWND h, int index, LONG_PTR value) {
    auto w = find_or_fail(h);
    if (!w) return 0;
    if (index == GWLP_WNDPROC) {
        if (!value) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        return reinterpret_cast<LONG_PTR>(
            w->proc.exchange(reinterpret_cast<WNDPROC>(value), std::memory_order_acq_rel));
    }
    LONG_PTR old = 0;
    bool shows = false;
    {
        MutexLock lock(window_mutex);
        if (!exchange_long(*w, index, value, &old, &shows)) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
    }
    if (shows) display::changed(h, display::Change::State);
    return old;
}

LONG WINAPI GetWindowLongA(HWND h, int index) {
    if (index == GWLP_WNDPROC) {  // does not fit in 32 bits on this host
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return static_cast<LONG>(GetWindowLongPtrA(h, index));
}

LONG WINAPI SetWindowLongA(HWND h, int index, LONG value) {
    if (index == GWLP_WNDPROC) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return static_cast<LONG>(SetWindowLongPtrA(h, index, value));
}

int WINAPI GetClassNameA(HWND h, LPSTR out, int size) {
    auto w = find_or_fail(h);
    if (!w) return 0;
    return copy_text(w->cls->name, out, size);
}

// ---- text, through the window's own messages as on Win32 ----

int WINAPI GetWindowTextA(HWND h, LPSTR out, int size) {
    if (!out || size <= 0) return 0;
    out[0] = '\0';
    auto w = find_or_fail(h);
    if (!w) return 0;
    return static_cast<int>(
        send_message(w, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(out)));
}

int WINAPI GetWindowTextLengthA(HWND h) {
    auto w = find_or_fail(h);
    if (!w) return 0;
    return static_cast<int>(send_message(w, WM_GETTEXTLENGTH, 0, 0));
}

BOOL WINAPI SetWindowTextA(HWND h, LPCSTR text) {
    auto w = find_or_fail(h);
    if (!w) return FALSE;
    return send_message(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND dlg, int id, LPSTR out, int size) {
    if (out && size > 0) out[0] = '\0';
    HWND item = GetDlgItem(dlg, id);
    if (!item) return 0;
    return static_cast<UINT>(GetWindowTextA(item, out, size));
}

BOOL WINAPI SetDlgItemTextA(HWND dlg, int id, LPCSTR text) {
    HWND item = GetDlgItem(dlg, id);
    return item ? SetWindowTextA(item, text) : FALSE;
}

// ---- enumeration: on a snapshot, skipping windows destroyed meanwhile ----

namespace {

BOOL enumerate(const std::vector<HWND> &handles, WNDENUMPROC fn, LPARAM lp) {
    for (HWND h : handles) {
        if (!IsWindow(h)) continue;
        if (!fn(h, lp)) return FALSE;
    }
    return TRUE;
}

void collect_descendants(HWND parent, std::vector<HWND> *out) {
    for (HWND c : child_handles(parent)) {
        out->push_back(c);
        collect_descendants(c, out);
    }
}

}  // namespace

// Win32 gives top-level windows from the top of the Z order down. A new
// window goes on top and the layer never raises one, so its Z order is
// the reverse of creation.
BOOL WINAPI EnumWindows(WNDENUMPROC fn, LPARAM lp) {
    if (!fn) return FALSE;
    std::vector<HWND> top = child_handles(nullptr);
    std::reverse(top.begin(), top.end());
    return enumerate(top, fn, lp);
}

BOOL WINAPI EnumThreadWindows(DWORD thread_id, WNDENUMPROC fn, LPARAM lp) {
    if (!fn) return FALSE;
    std::vector<HWND> mine;
    {
        MutexLock lock(window_mutex);
        for (auto &entry : registry)
            if (!entry.second->parent && entry.second->thread_id == thread_id)
                mine.push_back(entry.second->handle);
    }
    if (mine.empty()) return FALSE;
    std::reverse(mine.begin(), mine.end());
    return enumerate(mine, fn, lp);
}

BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lp) {
    if (!parent) return EnumWindows(fn, lp);
    if (!fn) return FALSE;
    std::vector<HWND> all;
    collect_descendants(parent, &all);
    return enumerate(all, fn, lp);
}

// ---- window procedures ----

LRESULT WINAPI DefWindowProcA(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto w = find_window(h);
    return w ? def_window_proc(*w, msg, wp, lp) : 0;
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return proc ? proc(h, msg, wp, lp) : 0;
}

void CompatRefuseWindowsTitled(const char *title) {
    compat::MutexLock lock(compat::refused_mutex);
    compat::refusing = title != nullptr;
    compat::refused_title = title ? title : "";
}
