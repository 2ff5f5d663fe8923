// MessageBoxA: a "#32770" window with a STATIC child for the text and one
// button child per answer, run by its own modal loop on the calling thread,
// which also takes the box's keys.
// Pressing a button is WM_COMMAND(id) reaching the box, which a display
// back end or a test posts. With an owner, the owner is disabled while the
// box shows and enabled once it is gone, whatever its state before.
#include <compat_seams.h>
#include <windows.h>

#include <ctype.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <vector>

#include "core/out_of_memory.h"
#include "core/thread_record.h"
#include "display/display.h"
#include "user32/dialog.h"
#include "user32/modal_loop.h"
#include "user32/queue.h"
#include "user32/window.h"

namespace compat {

namespace {

struct MessageBoxState final : Control {
    explicit MessageBoxState(UINT t) : type(t) {}

    // A command ends the box with its id: a button's press, or one posted
    // to the box (Win32 takes any, even one the box has no button for).
    void end(int id) {
        result = id;
        ended = true;
    }

    // The Esc key: Cancel where the box has it; a box whose one button is
    // OK takes Esc as OK; any other box ignores it.
    void escape() {
        for (int b : buttons)
            if (b == IDCANCEL) return end(IDCANCEL);
        if (buttons.size() == 1 && buttons[0] == IDOK) end(IDOK);
    }

    // Made the active window again, the box gives the focus back to the
    // button that had it last, as a dialog does: whatever took the focus
    // meanwhile, the box's keys act once it is active.
    void take_focus_back(HWND box) {
        const HWND now = GetFocus();
        if (now == box || (now && GetParent(now) == box)) return;
        if (focused && IsWindow(focused)) SetFocus(focused);
    }

    LRESULT handle(Window &w, UINT msg, WPARAM wp, LPARAM lp) override {
        QV_ASSERT_OWNER(*w.thread);
        switch (msg) {
        case WM_COMMAND: end(LOWORD(wp)); return 0;
        case WM_CLOSE: end(IDCANCEL); return 0;
        case WM_ACTIVATE:
            if (LOWORD(wp) != WA_INACTIVE) take_focus_back(w.handle);
            return 0;
        default: return def_window_proc(w, msg, wp, lp);
        }
    }

    const UINT type;
    std::vector<int> buttons;
    std::atomic<bool> shown{false};
    // The box's own thread only (debug builds check its procedure's).
    bool ended = false;
    int result = 0;
    HWND focused = nullptr;  // the button that had the focus last
};

std::vector<int> buttons_for(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
    }
}

// A button's words are the layer's own, in the user interface's language.
const char *button_text(int id) {
    switch (id) {
    case IDOK: return display::own_text(display::OwnText::Ok);
    case IDCANCEL: return display::own_text(display::OwnText::Cancel);
    case IDABORT: return display::own_text(display::OwnText::Abort);
    case IDRETRY: return display::own_text(display::OwnText::Retry);
    case IDIGNORE: return display::own_text(display::OwnText::Ignore);
    case IDYES: return display::own_text(display::OwnText::Yes);
    default: return display::own_text(display::OwnText::No);
    }
}

HWND create_child(HWND parent, const char *cls, const char *text, DWORD style, int id) {
    return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

// The box's window, which owns its state; null when it cannot be made.
HWND create_box(HWND owner, LPCSTR caption, std::unique_ptr<MessageBoxState> state) {
    CREATESTRUCTA cs{};
    cs.hwndParent = owner;
    cs.style = static_cast<LONG>(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
    cs.lpszName = caption ? caption : "Error";
    cs.lpszClass = "#32770";
    return create_window(cs, find_class("#32770"), std::move(state));
}

// The text, then a button per answer; the first is the default one. False
// when one of them cannot be made: a box that cannot say its text or take
// its answer is not shown.
bool add_box_items(HWND box, LPCSTR text, const std::vector<int> &buttons) {
    if (!create_child(box, "Static", text ? text : "", SS_LEFT, COMPAT_MESSAGE_BOX_TEXT_ID))
        return false;
    bool first = true;
    for (int id : buttons) {
        if (!create_child(box, "Button", button_text(id),
                          WS_TABSTOP | (first ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), id))
            return false;
        first = false;
    }
    return true;
}

// However the box ends (a button, or its thread being stopped while it
// waits), the owner takes input again, even one that was disabled before
// the box, as on Win32, and the box disappears. Neither step waits, so
// both are safe while the thread unwinds. Holding the box keeps its state
// alive even if something else destroys the box.
struct BoxTeardown {
    std::shared_ptr<Window> box;
    HWND owner = nullptr;
    ~BoxTeardown() {
        if (owner) EnableWindow(owner, TRUE);
        destroy_window(box, Destroy::WithMessages);
        activate_owner(owner);
    }
};

// The button whose text marks the character as its mnemonic ("&Y"), ASCII
// letters in either case; 0 when none does.
int mnemonic_button(HWND box, const MessageBoxState *state, WPARAM ch) {
    if (ch >= 0x80) return 0;
    const int wanted = tolower(static_cast<int>(ch));
    for (int id : state->buttons) {
        char text[64] = "";
        GetWindowTextA(GetDlgItem(box, id), text, sizeof text);
        for (const char *at = strchr(text, '&'); at && at[1]; at = strchr(at + 2, '&'))
            if (at[1] != '&' && tolower(static_cast<unsigned char>(at[1])) == wanted) return id;
    }
    return 0;
}

// A key down at the box: Tab and the arrows move the focus between the
// buttons, Enter presses the focused one, Esc means Cancel.
void box_key_down(HWND box, MessageBoxState *state, WPARAM vk) {
    std::vector<HWND> buttons;
    for (int id : state->buttons) buttons.push_back(GetDlgItem(box, id));
    size_t at = 0;
    while (at < buttons.size() && buttons[at] != GetFocus()) ++at;
    if (at == buttons.size()) at = 0;
    const size_t n = buttons.size();
    switch (vk) {
    case VK_TAB: at = key_down(VK_SHIFT) ? (at + n - 1) % n : (at + 1) % n; break;
    case VK_LEFT:
    case VK_UP: at = (at + n - 1) % n; break;
    case VK_RIGHT:
    case VK_DOWN: at = (at + 1) % n; break;
    case VK_RETURN: state->end(state->buttons[at]); return;
    case VK_ESCAPE: state->escape(); return;
    default: return;
    }
    SetFocus(buttons[at]);
}

// The box's keys, for keystrokes at the box or one of its buttons: a key
// down as above, a button's mnemonic character presses it; Space reaches
// the button, which it presses. True when the box used the message.
bool box_key(HWND box, MessageBoxState *state, const MSG &m) {
    if (m.message != WM_KEYDOWN && m.message != WM_KEYUP && m.message != WM_CHAR) return false;
    if (m.hwnd != box && GetParent(m.hwnd) != box) return false;
    if (m.wParam == VK_SPACE && m.message != WM_CHAR) return false;
    if (m.message == WM_CHAR) {
        if (const int id = mnemonic_button(box, state, m.wParam)) state->end(id);
        return true;
    }
    if (m.message != WM_KEYDOWN) return true;
    box_key_down(box, state, m.wParam);
    return true;
}

// The box's modal loop: what the box's keys do not use is dispatched.
class BoxLoop final : public ModalFilter {
public:
    BoxLoop(HWND box, MessageBoxState *state)
        : ModalFilter(MSGF_DIALOGBOX), box_(box), state_(state) {}
    bool ended() const override { return state_->ended; }
    // WM_QUIT ends the box as OK would.
    void quit() override { state_->end(IDOK); }
    bool uses(MSG &m) override { return box_key(box_, state_, m); }

private:
    const HWND box_;
    MessageBoxState *const state_;
};

int show_message_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    allocation_point();
    auto owned_state = std::make_unique<MessageBoxState>(type);
    MessageBoxState *state = owned_state.get();
    state->buttons = buttons_for(type);
    HWND box = create_box(owner, caption, std::move(owned_state));
    if (!box) return 0;
    BoxTeardown teardown{find_window(box)};
    if (!add_box_items(box, text, state->buttons)) return 0;
    teardown.owner = GetWindow(box, GW_OWNER);
    if (teardown.owner) EnableWindow(teardown.owner, FALSE);
    // The first button, the default one, has the focus; once the box is
    // gone its owner is activated and takes the focus back.
    SetFocus(GetDlgItem(box, state->buttons.front()));
    ShowWindow(box, SW_SHOW);
    wait_point();  // the box waits for its answer from here, even one given already
    state->shown.store(true, std::memory_order_release);
    display::changed(box, display::Change::MessageBoxShown);

    BoxLoop loop(box, state);
    run_modal_loop(box, loop);
    return state->ended ? state->result : 0;
}

}  // namespace

void note_message_box_focus(HWND h) {
    const HWND box = top_level_of(h);
    if (box == h) return;
    auto w = find_window(box);
    auto *state = w ? dynamic_cast<MessageBoxState *>(w->control.get()) : nullptr;
    if (!state) return;
    QV_ASSERT_OWNER(*w->thread);
    state->focused = h;
}

}  // namespace compat

using namespace compat;

// A box that cannot be made for want of memory is never shown, and the
// call returns 0 as Win32's does; one that fails while it shows is taken
// down, and its owner enabled again, as one answered would be.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    note_site("MessageBoxA");
    if (owner && !find_or_fail(owner)) return 0;
    return or_out_of_memory(0, ERROR_NOT_ENOUGH_MEMORY,
                            [&] { return show_message_box(owner, text, caption, type); });
}

UINT CompatGetMessageBoxStyle(HWND box) {
    auto w = find_window(box);
    auto *state = w ? dynamic_cast<MessageBoxState *>(w->control.get()) : nullptr;
    if (!state || !state->shown.load(std::memory_order_acquire)) return COMPAT_NO_MESSAGE_BOX;
    return state->type;
}
