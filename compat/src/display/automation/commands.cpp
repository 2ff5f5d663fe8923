// The automation server's commands.
//
// Every read goes through the display seam (snapshot, read_list_box) or a
// cross-thread message that the window's own thread carries out; every
// input is one of the seam's input calls, which refuse a window that takes
// no input. The server never runs a window procedure itself.
#include "display/automation/automation_server.h"

#include <compat_seams.h>
#include <pthread.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/key_names.h"
#include "protocol/protocol_core.h"
#include "protocol/wire_text.h"
#include "display/display.h"

namespace compat {
namespace automation {

namespace {

uintptr_t handle_of(HWND h) { return reinterpret_cast<uintptr_t>(h); }
std::string handle_text(HWND h) { return format_handle(handle_of(h)); }

// The window named by args[index], which must exist; otherwise the reply
// says why and the result is false.
bool window_arg(const Args &args, size_t index, HWND *hwnd, display::WindowSnapshot *snap,
                Reply *reply) {
    uintptr_t h;
    if (!handle_arg(args, index, &h, reply)) return false;
    *hwnd = reinterpret_cast<HWND>(h);
    if (!display::snapshot(*hwnd, snap)) {
        reply->error("no-window");
        return false;
    }
    return true;
}

// A window and the text to give it (type, settext).
bool window_text_args(const Args &args, HWND *hwnd, display::WindowSnapshot *snap,
                      std::string *text, Reply *reply) {
    return window_arg(args, 1, hwnd, snap, reply) && text_arg(args, 2, text, reply);
}

// The reply to input the core took or refused.
void reply_input(display::Input result, Reply *reply) {
    switch (result) {
    case display::Input::Taken: reply->ok(); break;
    case display::Input::NoWindow: reply->error("no-window"); break;
    case display::Input::Hidden: reply->error("hidden"); break;
    case display::Input::Disabled: reply->error("disabled"); break;
    }
}

// ---- reading ----

// A record per window of the list that is still there, in order.
template <typename Line>
void window_records(const std::vector<HWND> &windows, Line line, Reply *reply) {
    std::vector<std::string> lines;
    for (HWND h : windows) {
        display::WindowSnapshot s;
        if (display::snapshot(h, &s)) lines.push_back(line(h, s));  // else gone meanwhile
    }
    reply->records(lines);
}

void cmd_windows(const Args &, Reply *reply) {
    window_records(
        display::windows_under(nullptr),
        [](HWND h, const display::WindowSnapshot &s) {
            return record_line(WindowRecord{handle_of(h), s.class_name, handle_of(s.owner),
                                            s.thread_id, !(s.style & WS_DISABLED),
                                            (s.style & WS_VISIBLE) != 0, s.text});
        },
        reply);
}

void cmd_children(const Args &args, Reply *reply) {
    HWND hwnd;
    display::WindowSnapshot parent;
    if (!window_arg(args, 1, &hwnd, &parent, reply)) return;
    window_records(
        parent.children,
        [](HWND h, const display::WindowSnapshot &s) {
            return record_line(ChildRecord{handle_of(h), static_cast<long long>(s.id), s.class_name,
                                           !(s.style & WS_DISABLED), (s.style & WS_VISIBLE) != 0,
                                           s.text});
        },
        reply);
}

void cmd_text(const Args &args, Reply *reply) {
    HWND hwnd;
    display::WindowSnapshot s;
    if (!window_arg(args, 1, &hwnd, &s, reply)) return;
    reply->ok(escape_text(s.text));
}

void cmd_focus(const Args &args, Reply *reply) {
    HWND hwnd;
    display::WindowSnapshot s;
    if (!window_arg(args, 1, &hwnd, &s, reply)) return;
    reply->ok(handle_text(display::focus_of(s.thread_id)));
}

void cmd_list(const Args &args, Reply *reply) {
    HWND hwnd;
    display::WindowSnapshot s;
    if (!window_arg(args, 1, &hwnd, &s, reply)) return;
    std::vector<display::ListLine> lines;
    size_t count = 0;
    if (!display::read_list_box(hwnd, 0, static_cast<size_t>(-1), &lines, &count)) {
        reply->error("not-a-list");
        return;
    }
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const display::ListLine &l : lines)
        out.push_back(record_line(ListRecord{l.selected, l.text}));
    reply->records(out);
}

void cmd_msgboxstyle(const Args &args, Reply *reply) {
    HWND hwnd;
    display::WindowSnapshot s;
    if (!window_arg(args, 1, &hwnd, &s, reply)) return;
    UINT style = CompatGetMessageBoxStyle(hwnd);
    if (style == COMPAT_NO_MESSAGE_BOX) {
        reply->error("not-a-message-box");
        return;
    }
    reply->ok(format_handle(style));
}

// Set while `holdclipboard 1` keeps the clipboard open on the server's
// thread, as another program that holds it would.
bool clipboard_held = false;

void cmd_clipboard(const Args &, Reply *reply) {
    if (!clipboard_held && !OpenClipboard(nullptr)) {
        reply->error("busy");
        return;
    }
    HANDLE block = GetClipboardData(CF_TEXT);
    std::string text;
    if (block) {
        const SIZE_T size = GlobalSize(block);
        const char *data = static_cast<const char *>(GlobalLock(block));
        if (data && size > 0) text.assign(data, strnlen(data, size));
        if (data) GlobalUnlock(block);
    }
    if (!clipboard_held) CloseClipboard();
    reply->ok(std::string(block ? "1" : "0") + " " + escape_text(text));
}

// Opens or closes the clipboard so that it is held as asked; false when
// another thread holds it.
bool hold_clipboard(bool hold) {
    if (hold == clipboard_held) return true;
    if (!(hold ? OpenClipboard(nullptr) : CloseClipboard())) return false;
    clipboard_held = hold;
    return true;
}

void cmd_holdclipboard(const Args &args, Reply *reply) {
    bool hold;
    if (!flag_arg(args, 1, &hold, reply)) return;
    if (hold_clipboard(hold))
        reply->ok();
    else
        reply->error("busy");
}

void cmd_counts(const Args &, Reply *reply) {
    CompatResourceCounts c = CompatGetResourceCounts();
    reply->ok(std::to_string(c.global_blocks) + " " + std::to_string(c.windows) + " " +
              std::to_string(c.threads) + " " + std::to_string(c.handles) + " " +
              std::to_string(c.sockets));
}

// ---- waiting ----

void cmd_wait(const Args &args, Reply *reply) {
    long long seen, timeout;
    if (!int_arg(args, 1, 0, INT64_MAX, &seen, reply) ||
        !int_arg(args, 2, 0, INT32_MAX, &timeout, reply))
        return;
    CompatWaitWindowChange(static_cast<unsigned long>(seen), static_cast<int>(timeout));
    reply->ok(std::to_string(CompatWindowChangeCount()));
}

// Whether the thread is idle, or becomes so within timeout_ms. It says
// nothing when it goes to sleep, so this looks again every millisecond.
bool becomes_idle(const display::Thread &t, long long timeout_ms) {
    const int64_t deadline = display::now_ms() + timeout_ms;
    for (;;) {
        // Two looks a little apart, so a thread caught between taking a
        // message and sleeping again is not taken for idle.
        if (display::is_idle(t)) {
            display::wait_for(nullptr, display::kNoDescriptor, 1);
            if (display::is_idle(t)) return true;
        }
        if (display::now_ms() >= deadline) return false;
        display::wait_for(nullptr, display::kNoDescriptor, 1);
    }
}

// The thread of a window waits for input: it sleeps in a layer wait with
// no posted or sent message in its queue.
void cmd_idle(const Args &args, Reply *reply) {
    HWND hwnd;
    display::WindowSnapshot s;
    long long timeout;
    if (!window_arg(args, 1, &hwnd, &s, reply) || !int_arg(args, 2, 0, INT32_MAX, &timeout, reply))
        return;
    const std::shared_ptr<display::Thread> t = display::thread_of(hwnd);
    if (!t) {
        reply->error("no-window");
        return;
    }
    if (becomes_idle(*t, timeout))
        reply->ok();
    else
        reply->error("timeout");
}

// ---- input ----

// A press of a button as a whole, not a click at a point.
void cmd_click(const Args &args, Reply *reply) {
    HWND hwnd;
    display::WindowSnapshot s;
    if (!window_arg(args, 1, &hwnd, &s, reply)) return;
    if (s.class_name != "Button") {
        reply->error("not-a-button");
        return;
    }
    reply_input(display::press_button(hwnd), reply);
}

void cmd_rclick(const Args &args, Reply *reply) {
    HWND hwnd;
    display::WindowSnapshot s;
    long long x, y;
    if (!window_arg(args, 1, &hwnd, &s, reply) || !int_arg(args, 2, -32768, 32767, &x, reply) ||
        !int_arg(args, 3, -32768, 32767, &y, reply))
        return;
    reply_input(display::context_menu(hwnd, POINT{static_cast<LONG>(x), static_cast<LONG>(y)}),
                reply);
}

void cmd_type(const Args &args, Reply *reply) {
    HWND hwnd;
    display::WindowSnapshot s;
    std::string text;
    if (!window_text_args(args, &hwnd, &s, &text, reply)) return;
    reply_input(display::type_text(hwnd, text), reply);
}

// A keystroke as the window with the keyboard focus receives it; the
// context-menu keys (APPS, SHIFT-F10) ask the window for its context menu
// at the position (-1, -1) instead.
void cmd_key(const Args &args, Reply *reply) {
    HWND hwnd;
    display::WindowSnapshot s;
    if (!window_arg(args, 1, &hwnd, &s, reply)) return;
    const KeyName *key = find_key(args[2]);
    if (!key) {
        reply->error("unknown-key");
        return;
    }
    reply_input(key->context_menu ? display::context_menu(hwnd, POINT{-1, -1})
                                  : display::key(hwnd, key->vk, display::Modifiers{key->shift}),
                reply);
}

// WM_SETTEXT carries a pointer, so it is sent: the window's thread sets
// the text while the server waits.
void cmd_settext(const Args &args, Reply *reply) {
    HWND hwnd;
    display::WindowSnapshot s;
    std::string text;
    if (!window_text_args(args, &hwnd, &s, &text, reply)) return;
    if (!SetWindowTextA(hwnd, text.c_str())) {
        reply->error("refused");
        return;
    }
    reply->ok();
}

void cmd_select(const Args &args, Reply *reply) {
    HWND hwnd;
    display::WindowSnapshot s;
    long long index, on;
    if (!window_arg(args, 1, &hwnd, &s, reply) || !int_arg(args, 2, -1, INT32_MAX, &index, reply) ||
        !int_arg(args, 3, 0, 1, &on, reply))
        return;
    std::vector<display::ListLine> unused;
    size_t count = 0;
    if (!display::read_list_box(hwnd, 0, 0, &unused, &count)) {
        reply->error("not-a-list");
        return;
    }
    if (index >= static_cast<long long>(count)) {
        reply->error("no-line");
        return;
    }
    reply_input(display::select_line(hwnd, static_cast<int>(index), on != 0), reply);
}

// The close box of the title bar.
void cmd_close(const Args &args, Reply *reply) {
    HWND hwnd;
    display::WindowSnapshot s;
    if (!window_arg(args, 1, &hwnd, &s, reply)) return;
    if (s.parent || !(s.style & WS_SYSMENU)) {
        reply->error("no-close-box");
        return;
    }
    reply_input(display::close_window(hwnd), reply);
}

// ---- the open popup menu ----

// The open pop-up menu (the newest, should menus nest) and its lines.
struct OpenMenu {
    HWND popup = nullptr;
    display::WindowSnapshot snap;
    std::vector<display::MenuLine> lines;
};

// Finds the open menu; when there is none the reply says so.
bool find_open_menu(OpenMenu *menu, Reply *reply) {
    for (HWND h : display::windows_under(nullptr)) {
        display::WindowSnapshot s;
        std::vector<display::MenuLine> l;
        if (display::snapshot(h, &s) && s.class_name == "#32768" && (s.style & WS_VISIBLE) &&
            display::read_menu(h, &l)) {
            menu->popup = h;
            menu->snap = s;
            menu->lines = std::move(l);
        }
    }
    if (!menu->popup) reply->error("no-menu");
    return menu->popup != nullptr;
}

void cmd_menu(const Args &, Reply *reply) {
    OpenMenu menu;
    if (!find_open_menu(&menu, reply)) return;
    std::vector<MenuRecord> items;
    for (const display::MenuLine &l : menu.lines) items.push_back({l.id, l.text});
    menu_reply(items, menu.snap.rect.left, menu.snap.rect.top, reply);
}

void cmd_choose(const Args &args, Reply *reply) {
    long long id;
    OpenMenu menu;
    if (!int_arg(args, 1, 0, 0xFFFF, &id, reply) || !find_open_menu(&menu, reply)) return;
    for (size_t i = 0; i < menu.lines.size(); ++i) {
        if (menu.lines[i].popup || menu.lines[i].id != static_cast<UINT>(id)) continue;
        reply_input(display::choose_menu(menu.popup, i), reply);
        return;
    }
    reply->error("no-item");
}

void cmd_menucancel(const Args &, Reply *reply) {
    OpenMenu menu;
    if (!find_open_menu(&menu, reply)) return;
    reply_input(display::cancel_menu(menu.popup), reply);
}

// ---- the network ----

void cmd_route(const Args &args, Reply *reply) {
    uint32_t from, to;
    long long from_port, to_port;
    if (!ipv4_arg(args, 1, &from, reply) || !ipv4_arg(args, 3, &to, reply) ||
        !int_arg(args, 2, 0, 65535, &from_port, reply) ||
        !int_arg(args, 4, 0, 65535, &to_port, reply))
        return;
    CompatRouteConnect(from, htons(static_cast<u_short>(from_port)), to,
                       htons(static_cast<u_short>(to_port)));
    reply->ok();
}

// ---- dispatch ----

const Command kCommands[] = {
    {"hello", 1, hello},
    {"windows", 1, cmd_windows},
    {"children", 2, cmd_children},
    {"text", 2, cmd_text},
    {"focus", 2, cmd_focus},
    {"list", 2, cmd_list},
    {"type", 3, cmd_type},
    {"key", 3, cmd_key},
    {"settext", 3, cmd_settext},
    {"click", 2, cmd_click},
    {"rclick", 4, cmd_rclick},
    {"select", 4, cmd_select},
    {"menu", 1, cmd_menu},
    {"choose", 2, cmd_choose},
    {"menucancel", 1, cmd_menucancel},
    {"msgboxstyle", 2, cmd_msgboxstyle},
    {"clipboard", 1, cmd_clipboard},
    {"holdclipboard", 2, cmd_holdclipboard},
    {"route", 5, cmd_route},
    {"close", 2, cmd_close},
    {"wait", 3, cmd_wait},
    {"idle", 3, cmd_idle},
    {"counts", 1, cmd_counts},
};

// A thread's end is no window change, but a driver waits for it too (the
// end of a run's worker, seen in `counts`). The layer counts a thread out
// only after its exit hooks have run, so the hook arms a thread-specific
// value whose destructor, run as the thread itself ends, later still,
// moves the count on. A key made once, not a thread_local object: arming
// one of those registers its destructor, which takes memory, and the C
// library ends the process when there is none.
pthread_key_t thread_end_key;

void on_thread_end(void *) { CompatSignalWindowChange(); }

char armed_marker;
void arm_thread_end_signal(DWORD) { pthread_setspecific(thread_end_key, &armed_marker); }

}  // namespace

void signal_thread_ends() {
    static const bool added = pthread_key_create(&thread_end_key, on_thread_end) == 0 &&
                              display::on_thread_end(arm_thread_end_signal);
    (void)added;
}

std::string answer_request(const std::string &line) { return answer(line, kCommands); }

}  // namespace automation
}  // namespace compat
