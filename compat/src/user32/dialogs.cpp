// Dialogs: windows made from templates, their procedure, the modal loop,
// the dialog keys and the focus a dialog gives back, and the icons a
// dialog keeps.
#include "user32/dialog.h"

#include <strings.h>

#include <exception>
#include <memory>
#include <vector>

#include "core/out_of_memory.h"
#include "display/display.h"
#include "user32/input.h"
#include "user32/modal_loop.h"
#include "user32/queue.h"

namespace compat {

namespace {

void restore_focus(HWND dlg, HWND saved);

struct DialogState final : Control {
    DLGPROC proc = nullptr;
    // The dialog's own thread only (debug builds check the calls from
    // outside its procedure, EndDialog and SetFocus).
    bool ended = false;
    INT_PTR result = -1;
    HWND saved_focus = nullptr;  // its control that had the focus last
    HICON icons[2] = {nullptr, nullptr};

    LRESULT handle(Window &w, UINT msg, WPARAM wp, LPARAM lp) override {
        if (proc && msg != WM_CREATE && proc(w.handle, msg, wp, lp)) return TRUE;
        switch (msg) {
        case WM_CLOSE: PostMessageA(w.handle, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0); return 0;
        case WM_ACTIVATE:
            // Made the active window again (a display back end says so):
            // the focus goes back to the control that had it.
            if (LOWORD(wp) != WA_INACTIVE) restore_focus(w.handle, saved_focus);
            return 0;
        case WM_SETICON: {
            int which = wp == ICON_BIG ? 1 : 0;
            HICON old = icons[which];
            icons[which] = reinterpret_cast<HICON>(lp);
            return reinterpret_cast<LRESULT>(old);
        }
        case DM_GETDEFID: return 0;
        default: return def_window_proc(w, msg, wp, lp);
        }
    }
};

DialogState *dialog_state(HWND h) {
    auto w = find_window(h);
    return w ? dynamic_cast<DialogState *>(w->control.get()) : nullptr;
}

// The state of a dialog, for a change that its own thread alone makes.
DialogState *own_dialog_state(HWND h) {
    auto w = find_window(h);
    auto *state = w ? dynamic_cast<DialogState *>(w->control.get()) : nullptr;
    if (state) QV_ASSERT_OWNER(*w->thread);
    return state;
}

DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)); }

bool class_is(HWND h, const char *name) {
    char cls[32] = "";
    GetClassNameA(h, cls, sizeof cls);
    return strcasecmp(cls, name) == 0;
}

// The controls Tab can reach, in tab order.
std::vector<HWND> tab_stops(HWND dlg) {
    std::vector<HWND> out;
    for (HWND c : child_handles(dlg)) {
        DWORD s = style_of(c);
        if ((s & WS_TABSTOP) && (s & WS_VISIBLE) && !(s & WS_DISABLED)) out.push_back(c);
    }
    return out;
}

bool is_child_of(HWND child, HWND dlg) {
    return child && IsWindow(child) && (style_of(child) & WS_CHILD) && GetParent(child) == dlg;
}

void restore_focus(HWND dlg, HWND saved) {
    HWND now = GetFocus();
    if (now && (now == dlg || is_child_of(now, dlg))) return;
    if (is_child_of(saved, dlg) && takes_input(saved) && (style_of(saved) & WS_VISIBLE)) {
        SetFocus(saved);
        return;
    }
    std::vector<HWND> stops = tab_stops(dlg);
    if (!stops.empty()) SetFocus(stops.front());
}

void move_focus(HWND dlg, bool backwards) {
    std::vector<HWND> stops = tab_stops(dlg);
    if (stops.empty()) return;
    HWND now = GetFocus();
    size_t i = 0;
    for (; i < stops.size() && stops[i] != now; ++i) {
    }
    size_t n = stops.size();
    size_t next = i == n ? (backwards ? n - 1 : 0) : (backwards ? (i + n - 1) % n : (i + 1) % n);
    SetFocus(stops[next]);
}

HWND default_button(HWND dlg) {
    for (HWND c : child_handles(dlg))
        if (class_is(c, "Button") && (style_of(c) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return c;
    return nullptr;
}

bool wants_return(HWND h) {
    const DWORD s = style_of(h);
    return h && class_is(h, "Edit") && (s & ES_MULTILINE) && (s & ES_WANTRETURN);
}

void press_default(HWND dlg) {
    HWND focus = GetFocus();
    HWND button =
        focus && GetParent(focus) == dlg && class_is(focus, "Button") ? focus : default_button(dlg);
    if (button && takes_input(button))
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
    else if (!button)
        SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// A key meant for the dialog itself. True when the dialog manager used it.
bool dialog_key(HWND dlg, const MSG &m) {
    switch (m.wParam) {
    case VK_TAB: move_focus(dlg, key_down(VK_SHIFT)); return true;
    case VK_RETURN:
        if (wants_return(m.hwnd)) return false;
        press_default(dlg);
        return true;
    case VK_ESCAPE: SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0); return true;
    case VK_APPS:
    case VK_F10:
        if (m.wParam == VK_F10 && !key_down(VK_SHIFT)) return false;
        SendMessageA(m.hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m.hwnd), MAKELPARAM(-1, -1));
        return true;
    default: return false;
    }
}

// DialogBox's loop until EndDialog. The dialog's keys are its own: another
// dialog of the thread gets them only through a message filter hook that
// passes them on.
class DialogLoop final : public ModalFilter {
public:
    DialogLoop(HWND dlg, const DialogState &state)
        : ModalFilter(MSGF_DIALOGBOX), dlg_(dlg), state_(state) {}
    bool ended() const override { return state_.ended; }
    bool uses(MSG &m) override { return IsDialogMessageA(dlg_, &m); }

private:
    const HWND dlg_;
    const DialogState &state_;
};

HWND create_item(HWND dlg, const res::DialogItem &item) {
    const char *text = item.text.present && !item.text.is_ordinal ? item.text.text.c_str() : "";
    return CreateWindowExA(item.ex_style, item.class_name.c_str(), text, item.style | WS_CHILD,
                           item.x, item.y, item.cx, item.cy, dlg,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(item.id)), nullptr,
                           nullptr);
}

// Dialog units are kept as the window's rect; DS_CENTER centres the dialog
// on a 1024x768 screen.
CREATESTRUCTA dialog_create_struct(const res::DialogTemplate &t, HWND owner) {
    CREATESTRUCTA cs{};
    cs.hwndParent = owner;
    cs.style = static_cast<LONG>(t.style & ~static_cast<DWORD>(WS_VISIBLE));
    cs.lpszName = t.title.c_str();
    cs.lpszClass = "#32770";
    cs.x = t.x;
    cs.y = t.y;
    cs.cx = t.cx;
    cs.cy = t.cy;
    if (t.style & DS_CENTER) {
        cs.x = (1024 - t.cx) / 2;
        cs.y = (768 - t.cy) / 2;
    }
    return cs;
}

}  // namespace

void activate_owner(HWND owner) {
    // A window being unwound by a stop request sends nothing more.
    if (!owner || GetFocus() || std::uncaught_exceptions() > 0) return;
    if (GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId()) return;
    if (display::takes_input(owner) != display::Input::Taken) return;
    SendMessageA(owner, WM_ACTIVATE, WA_ACTIVE, 0);
}

void note_dialog_focus(HWND h) {
    if (DialogState *state = own_dialog_state(top_level_of(h))) state->saved_focus = h;
}

HWND top_level_of(HWND h) {
    while (h && (style_of(h) & WS_CHILD)) h = GetParent(h);
    return h;
}

HWND create_dialog(const res::DialogTemplate &t, HWND owner, DLGPROC proc, LPARAM param) {
    auto owned = std::make_unique<DialogState>();
    DialogState *state = owned.get();
    CREATESTRUCTA cs = dialog_create_struct(t, owner);
    HWND dlg = create_window(cs, find_class("#32770"), std::move(owned));
    if (!dlg) return nullptr;
    // A dialog that cannot be made whole is not made at all: what failed has
    // set the last error, and the half-made dialog goes before its
    // procedure has heard of it.
    std::vector<HWND> stops;
    try {
        for (const res::DialogItem &item : t.items) {
            if (!create_item(dlg, item)) {
                const DWORD error = GetLastError();
                DestroyWindow(dlg);
                SetLastError(error);
                return nullptr;
            }
        }
        stops = tab_stops(dlg);
    } catch (const std::bad_alloc &) {
        DestroyWindow(dlg);
        throw;
    }
    state->proc = proc;
    HWND first = stops.empty() ? nullptr : stops.front();
    if (proc && proc(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first &&
        IsWindow(first))
        SetFocus(first);
    if (IsWindow(dlg) && (t.style & WS_VISIBLE)) ShowWindow(dlg, SW_SHOW);
    return IsWindow(dlg) ? dlg : nullptr;
}

INT_PTR run_dialog(HWND dlg) {
    std::shared_ptr<Window> held = find_window(dlg);
    DialogState *state = held ? dynamic_cast<DialogState *>(held->control.get()) : nullptr;
    if (!state) return -1;
    DialogLoop loop(dlg, *state);
    run_modal_loop(dlg, loop);
    return state->ended ? state->result : -1;
}

}  // namespace compat

using namespace compat;

namespace {

const res::Entry *find_template(LPCSTR name, res::DialogTemplate *t) {
    const res::Entry *e = res::find_resource(res::kTypeDialog, name);
    if (!e || !res::parse_dialog(e->data, e->size, *t) || t->extended) return nullptr;
    return e;
}

}  // namespace

HWND WINAPI CreateDialogParamA(HINSTANCE, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    return or_out_of_memory<HWND>(nullptr, ERROR_NOT_ENOUGH_MEMORY, [&]() -> HWND {
        res::DialogTemplate t;
        if (!find_template(name, &t)) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        return create_dialog(t, parent, proc, param);
    });
}

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    res::DialogTemplate t;
    const bool found = or_out_of_memory(false, ERROR_NOT_ENOUGH_MEMORY, [&] {
        if (find_template(name, &t)) return true;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    });
    if (!found) return -1;
    t.style |= WS_VISIBLE;
    HWND owner = top_level_of(parent);
    bool disabled_owner = owner && IsWindowEnabled(owner);
    if (disabled_owner) EnableWindow(owner, FALSE);
    HWND dlg = or_out_of_memory<HWND>(nullptr, ERROR_NOT_ENOUGH_MEMORY,
                                      [&] { return create_dialog(t, parent, proc, param); });
    INT_PTR result = dlg ? run_dialog(dlg) : -1;
    if (disabled_owner) EnableWindow(owner, TRUE);
    if (dlg && IsWindow(dlg)) DestroyWindow(dlg);
    return result;
}

BOOL WINAPI EndDialog(HWND dlg, INT_PTR result) {
    DialogState *state = own_dialog_state(dlg);
    if (!state) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    state->ended = true;
    state->result = result;
    ShowWindow(dlg, SW_HIDE);
    return TRUE;
}

namespace {

BOOL dialog_message(HWND dlg, LPMSG m) {
    if (!m || !dlg || !dialog_state(dlg)) return FALSE;
    if (m->hwnd != dlg && top_level_of(m->hwnd) != dlg) return FALSE;
    if (!is_input(m->message)) return FALSE;
    if (!takes_input(m->hwnd)) return TRUE;  // swallowed: a disabled window takes no input
    if (m->message == WM_KEYDOWN || m->message == WM_KEYUP) {
        if (m->wParam == VK_SHIFT || m->wParam == VK_CONTROL) return TRUE;
        if (m->message == WM_KEYDOWN && dialog_key(dlg, *m)) return TRUE;
    }
    if (m->message == WM_CHAR && (m->wParam == '\t' || m->wParam == 0x1B)) return TRUE;
    if (m->message == WM_CHAR && m->wParam == '\r' && !wants_return(m->hwnd)) return TRUE;
    TranslateMessage(m);
    DispatchMessageA(m);
    return TRUE;
}

}  // namespace

// A message whose handling runs out of memory counts as used: it is dropped
// rather than handled a second time by the caller.
BOOL WINAPI IsDialogMessageA(HWND dlg, LPMSG m) {
    return or_out_of_memory(TRUE, 0, [&] { return dialog_message(dlg, m); });
}
