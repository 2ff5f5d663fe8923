// A person's input, as the display back ends hand it over (display.h): the
// messages Win32 gives a window for each thing a person does, posted to the
// window's thread, and the one rule for which windows take input: the back
// ends ask it before they give input, and the controls and modal loops ask
// its half on enabled windows again as they take it.
#include "user32/input.h"

#include <map>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "display/display.h"
#include "user32/window.h"

namespace compat {

namespace {

// Pasted texts on their way to a window's thread, each under the number its
// kPaste message carries; the window that takes the message takes the text
// out. A paste whose message is never taken (its window went first) stays
// here, held until the process ends.
Mutex paste_mutex{"paste_mutex"};
std::map<WPARAM, std::string> *pastes GUARDED_BY(paste_mutex) = nullptr;
WPARAM next_paste GUARDED_BY(paste_mutex) = 0;

WPARAM hold_paste(const std::string &gbk) {
    MutexLock lock(paste_mutex);
    if (!pastes) pastes = new std::map<WPARAM, std::string>();
    const WPARAM id = ++next_paste;
    pastes->emplace(id, gbk);
    return id;
}

// The way up from a window to its top-level window: the first window on it
// that is hidden (where that counts) or disabled is why input does not
// reach it, the window's own state before its parent's.
display::Input way_up(HWND hwnd, bool hidden_counts) {
    std::shared_ptr<Window> w = find_window(hwnd);
    if (!w) return display::Input::NoWindow;
    for (;;) {
        DWORD style;
        HWND parent;
        {
            MutexLock lock(window_mutex);
            style = w->style;
            parent = w->parent;
        }
        if (hidden_counts && !(style & WS_VISIBLE)) return display::Input::Hidden;
        if (style & WS_DISABLED) return display::Input::Disabled;
        if (!parent) return display::Input::Taken;
        // A parent goes after its children, so this child is going too.
        if (!(w = find_window(parent))) return display::Input::NoWindow;
    }
}

}  // namespace

bool is_input(UINT msg) {
    return (msg >= WM_KEYDOWN && msg <= WM_CHAR) || (msg >= WM_LBUTTONDOWN && msg <= WM_RBUTTONUP);
}

bool takes_input(HWND h) { return way_up(h, false) == display::Input::Taken; }

bool undeliverable(const MSG &m) { return is_input(m.message) && m.hwnd && !takes_input(m.hwnd); }

bool take_paste(WPARAM id, std::string *text) {
    MutexLock lock(paste_mutex);
    if (!pastes) return false;
    auto it = pastes->find(id);
    if (it == pastes->end()) return false;
    if (text) text->swap(it->second);
    pastes->erase(it);
    return true;
}

namespace display {

namespace {

struct Message {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
};

// A key's down and its up, each a repeat count of one; the up also says
// that the key was down before (bit 30) and is let go (bit 31).
constexpr LPARAM kKeyDown = 1;
constexpr LPARAM kKeyUp = static_cast<LPARAM>(0xC0000001u);

LPARAM position(POINT at) { return MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)); }

Input post_input(HWND hwnd, const std::vector<Message> &messages) {
    const Input can = takes_input(hwnd);
    if (can != Input::Taken) return can;
    for (size_t i = 0; i < messages.size(); ++i) {
        const Message &m = messages[i];
        if (!PostMessageA(hwnd, m.msg, m.wp, m.lp)) return i == 0 ? Input::NoWindow : Input::Taken;
    }
    return Input::Taken;
}

}  // namespace

Input takes_input(HWND hwnd) { return way_up(hwnd, true); }

Input key(HWND window, WPARAM vk, Modifiers held) {
    std::vector<Message> m;
    if (held.shift) m.push_back({WM_KEYDOWN, VK_SHIFT, kKeyDown});
    if (held.ctrl) m.push_back({WM_KEYDOWN, VK_CONTROL, kKeyDown});
    m.push_back({WM_KEYDOWN, vk, kKeyDown});
    m.push_back({WM_KEYUP, vk, kKeyUp});
    if (held.ctrl) m.push_back({WM_KEYUP, VK_CONTROL, kKeyUp});
    if (held.shift) m.push_back({WM_KEYUP, VK_SHIFT, kKeyUp});
    return post_input(window, m);
}

Input type_text(HWND window, const std::string &gbk) {
    std::vector<Message> m;
    for (char byte : gbk) m.push_back({WM_CHAR, static_cast<unsigned char>(byte), 1});
    return post_input(window, m);
}

Input paste(HWND window, const std::string &gbk) {
    const Input can = takes_input(window);
    if (can != Input::Taken) return can;
    const WPARAM id = hold_paste(gbk);
    if (PostMessageA(window, kPaste, id, 0)) return Input::Taken;
    take_paste(id, nullptr);
    return Input::NoWindow;
}

Input click(HWND control, POINT at, Modifiers held) {
    WPARAM flags = (held.shift ? MK_SHIFT : 0) | (held.ctrl ? MK_CONTROL : 0);
    return post_input(control, {{WM_LBUTTONDOWN, flags | MK_LBUTTON, position(at)},
                                {WM_LBUTTONUP, flags, position(at)}});
}

Input place_caret(HWND edit, size_t offset) {
    return post_input(edit, {{EM_SETSEL, offset, static_cast<LPARAM>(offset)}});
}

Input wheel(HWND list, POINT at, int notches) {
    const short delta = static_cast<short>(notches * WHEEL_DELTA);
    return post_input(list,
                      {{WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), position(at)}});
}

Input context_menu(HWND window, POINT at) {
    return post_input(window, {{WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), position(at)}});
}

Input activate(HWND top_level) { return post_input(top_level, {{kActivate, 0, 0}}); }

Input close_window(HWND top_level) { return post_input(top_level, {{WM_CLOSE, 0, 0}}); }

Input press_button(HWND button) { return post_input(button, {{BM_CLICK, 0, 0}}); }

Input select_line(HWND list, int line, bool on) {
    return post_input(list, {{LB_SETSEL, on ? 1u : 0u, static_cast<LPARAM>(line)}});
}

Input choose_menu(HWND popup, size_t line) { return post_input(popup, {{kMenuChoose, line, 0}}); }

Input cancel_menu(HWND popup) { return post_input(popup, {{WM_KEYDOWN, VK_ESCAPE, kKeyDown}}); }

bool show_list_page(HWND list, size_t lines) {
    return list && PostMessageA(list, kListPage, lines, 0);
}

}  // namespace display
}  // namespace compat
