// The terminal display's thread: it waits for the terminal's input, for a
// change of the windows, or for the next frame, whichever comes first;
// turns input into the display seam's input calls; and paints a frame when
// something changed and the last frame is at least kFrameMs old, so a run
// that adds thousands of lines a second costs thirty frames a second. For a
// short while after the person's input the frames may come every
// kInputFrameMs instead, so that what the input changed shows at once and
// not behind the next list redraw.
//
// Which window the keys go to: the active one, the window the person works
// in. A window that appears takes it; so does one the person clicks, or
// reaches with F6; when the active window goes, is hidden or disabled, the
// frontmost window that takes input has it.
#include <compat_seams.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/terminal/canvas.h"
#include "display/terminal/codec.h"
#include "display/terminal/input_decoder.h"
#include "display/terminal/painter.h"
#include "display/terminal/scene.h"
#include "display/terminal/terminal.h"
#include "display/terminal/tty.h"

namespace compat {
namespace terminal {

namespace {

constexpr int kFrameMs = 33;               // about 30 frames a second at most
constexpr int kInputFrameMs = 4;           // the frames just after input
constexpr int kInputWindowMs = 100;        // how long after input they come that often
constexpr int kEscapeWaitMs = 40;          // a lone ESC waits this long for the rest of a sequence
constexpr size_t kClipboardMax = 1 << 20;  // larger texts are not sent to the terminal
constexpr int kResizeSettleMs = 50;        // the first frame after a size change waits this long
constexpr int kNoMemoryRetryMs = 200;  // a frame that ran out of memory is tried again after this

class Session final : public display::Backend {
public:
    bool start(std::string *error);
    void stop();
    void window_changed(HWND hwnd, display::Change change) override;

private:
    static DWORD WINAPI thread_main(LPVOID self);
    void run();
    void wait_for_work();
    void work();  // what a wake-up found to do: a resize, input, the clipboard, a frame
    void read_input();
    void take_events();
    void frame();
    void refresh_scene();
    void update_active();
    void activate(HWND h);
    void cycle_active(int direction);
    void send_clipboard();

    void on_event(const InputEvent &e);
    void on_key(const InputEvent &e);
    void on_menu_key(const WindowView &menu, const InputEvent &e);
    void on_mouse(const InputEvent &e);
    void on_menu_mouse(const WindowView &menu, const InputEvent &e);
    void on_wheel(const WindowView &w, const InputEvent &e);
    void on_left_click(const WindowView &w, const InputEvent &e);
    void on_paste(const std::wstring &text);
    HWND key_target() const;

    // Shared with the program's threads.
    std::atomic<bool> stop_{false};
    std::atomic<bool> dirty_{true};
    std::atomic<bool> clipboard_{false};
    std::atomic<display::Thread *> waker_{nullptr};  // owner_, once it runs
    HANDLE thread_ = nullptr;

    // The display's thread, which sets it as it starts; kept after it ends
    // (until the next start) for a late wake.
    std::shared_ptr<display::Thread> owner_;

    // The display's thread only: each function that touches these checks
    // it in debug builds (QV_ASSERT_DISPLAY_OWNER(*owner_)).
    TextCodec codec_;
    InputDecoder decoder_;
    Scene scene_;
    PaintState paint_;
    int rows_ = 24, cols_ = 80;
    std::set<HWND> seen_;
    HWND menu_ = nullptr;
    std::map<HWND, size_t> pages_sent_;
    int64_t next_frame_ms_ = 0;
    int64_t last_input_ms_ = 0;
    int64_t input_shows_until_ms_ = 0;  // frames come every kInputFrameMs until then
    bool redraw_all_ = false;
};

// ---- start, stop, and the core's notices ----

bool Session::start(std::string *error) {
    if (!open_tty(error)) return false;
    display::set_backend(this);
    thread_ = CreateThread(nullptr, 0, thread_main, this, 0, nullptr);
    if (!thread_) {
        display::set_backend(nullptr);
        close_tty();
        *error = "no terminal: the display's thread cannot start";
        return false;
    }
    return true;
}

void Session::stop() {
    if (!thread_) return;
    stop_ = true;
    if (display::Thread *t = waker_.load()) display::wake(*t);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
    display::set_backend(nullptr);
    close_tty();
}

// Any thread, no lock held: notes what is to be done and wakes the
// display's thread once for it.
void Session::window_changed(HWND, display::Change change) {
    const bool wake =
        change == display::Change::Clipboard ? !clipboard_.exchange(true) : !dirty_.exchange(true);
    if (!wake) return;
    if (display::Thread *t = waker_.load()) display::wake(*t);
}

DWORD WINAPI Session::thread_main(LPVOID self) {
    static_cast<Session *>(self)->run();
    return 0;
}

// ---- the loop ----

void Session::run() {
    // The thread names itself the owner before anything checks for it.
    // From here on a change wakes it; one that came before is seen by the
    // first wait, as dirty_ starts set.
    owner_ = display::this_thread();
    waker_ = owner_.get();
    tty_wake_on_resize(owner_.get());
    tty_size(&rows_, &cols_);
    while (!stop_) {
        wait_for_work();
        if (stop_) break;
        // Memory that runs out while the thread draws or reads costs that
        // frame (and perhaps the keys being read), never the program: the
        // whole screen is drawn again a moment later, when there may be
        // memory again.
        try {
            work();
        } catch (const std::bad_alloc &) {
            display::out_of_memory();
            redraw_all_ = true;
            dirty_ = true;
            next_frame_ms_ = display::now_ms() + kNoMemoryRetryMs;
        }
    }
}

void Session::work() {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    if (tty_take_resize()) {
        tty_size(&rows_, &cols_);
        tty_resize(rows_, cols_);
        // The whole screen once the size has settled: a terminal may
        // clear or reflow what it showed after it told of the change.
        redraw_all_ = true;
        dirty_ = true;
        next_frame_ms_ = std::max(next_frame_ms_, display::now_ms() + kResizeSettleMs);
    }
    read_input();
    if (decoder_.pending() && display::now_ms() - last_input_ms_ >= kEscapeWaitMs) {
        decoder_.flush();
        take_events();
    }
    if (clipboard_.exchange(false)) send_clipboard();
    if (dirty_ && display::now_ms() >= next_frame_ms_) frame();
}

// Until the terminal has input, a change waits to be shown (and its frame
// is due), a lone ESC has waited long enough, or the display is stopped.
void Session::wait_for_work() {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    const int64_t now = display::now_ms();
    const bool frame_later = dirty_ && now < next_frame_ms_;
    int timeout = -1;
    if (frame_later) timeout = static_cast<int>(next_frame_ms_ - now);
    if (decoder_.pending()) {
        const int escape =
            static_cast<int>(std::max<int64_t>(0, last_input_ms_ + kEscapeWaitMs - now));
        timeout = timeout < 0 ? escape : std::min(timeout, escape);
    }
    display::wait_for(
        [&] { return stop_ || tty_resize_pending() || clipboard_ || (!frame_later && dirty_); },
        STDIN_FILENO, POLLIN, timeout);
}

void Session::read_input() {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) tty_lost();
    decoder_.feed(buffer, static_cast<size_t>(n));
    last_input_ms_ = display::now_ms();
    take_events();
}

void Session::take_events() {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    InputEvent e;
    bool refreshed = false;
    while (decoder_.next(&e)) {
        // Input goes to what is there now, even between two frames.
        if (!refreshed && dirty_) refresh_scene();
        refreshed = true;
        on_event(e);
    }
    if (!refreshed) return;
    const int64_t now = display::now_ms();
    input_shows_until_ms_ = now + kInputWindowMs;
    next_frame_ms_ = std::min(next_frame_ms_, now + kInputFrameMs);
}

void Session::frame() {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    dirty_ = false;
    refresh_scene();
    Canvas canvas(rows_, cols_);
    paint(scene_, paint_, codec_, canvas);
    tty_present(canvas, paint_.cursor_on, paint_.cursor_row, paint_.cursor_col, redraw_all_);
    redraw_all_ = false;
    for (const auto &page : paint_.list_pages) {
        size_t &sent = pages_sent_[page.first];
        if (sent == page.second) continue;
        sent = page.second;
        display::show_list_page(page.first, page.second);
    }
    for (auto it = pages_sent_.begin(); it != pages_sent_.end();)
        it = IsWindow(it->first) ? std::next(it) : pages_sent_.erase(it);
    for (auto it = paint_.edits.begin(); it != paint_.edits.end();)
        it = IsWindow(it->first) ? std::next(it) : paint_.edits.erase(it);
    const int64_t now = display::now_ms();
    next_frame_ms_ = now + (now < input_shows_until_ms_ ? kInputFrameMs : kFrameMs);
}

void Session::refresh_scene() {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    scene_ = build_scene(rows_, cols_, codec_);
    update_active();
}

// ---- the active window ----

void Session::update_active() {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    HWND newest = nullptr;
    std::set<HWND> now;
    for (const WindowView &w : scene_.windows) {
        now.insert(w.hwnd);
        if (w.can_be_active() && !seen_.count(w.hwnd)) newest = w.hwnd;
    }
    seen_ = now;
    HWND active = paint_.active;
    if (newest) active = newest;
    const WindowView *a = scene_.find(active);
    if (!a || !a->can_be_active()) {
        active = nullptr;
        for (const WindowView &w : scene_.windows)
            if (w.can_be_active()) active = w.hwnd;
    }
    activate(active);
    const WindowView *menu = scene_.open_menu();
    const HWND menu_hwnd = menu ? menu->hwnd : nullptr;
    if (menu_hwnd != menu_) paint_.menu_item = 0;
    menu_ = menu_hwnd;
}

void Session::activate(HWND h) {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    if (paint_.active == h) return;
    paint_.active = h;
    dirty_ = true;
    if (h) display::activate(h);
}

void Session::cycle_active(int direction) {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    std::vector<HWND> order;
    for (const WindowView &w : scene_.windows)
        if (w.can_be_active()) order.push_back(w.hwnd);
    if (order.empty()) return;
    size_t at = 0;
    while (at < order.size() && order[at] != paint_.active) ++at;
    const size_t n = order.size();
    activate(order[at == n ? 0 : (at + n + static_cast<size_t>(direction)) % n]);
}

// ---- the clipboard ----

// Copy puts the text on the terminal's own clipboard too (OSC 52), in the
// terminal's character set (as its screen) with the line ends of the
// terminal's system.
void Session::send_clipboard() {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    std::string gbk;
    if (!display::read_clipboard_text(&gbk)) gbk.clear();
    std::string text = to_terminal(codec_.from_gbk(gbk));
    std::string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    if (lf.size() > kClipboardMax) return;
    tty_write("\x1b]52;c;" + base64(lf) + "\x07");
}

// ---- input ----

void Session::on_event(const InputEvent &e) {
    switch (e.kind) {
    case InputEvent::KeyPress: on_key(e); break;
    case InputEvent::Mouse: on_mouse(e); break;
    case InputEvent::Paste: on_paste(e.paste); break;
    }
}

// Keys go to the active window; its thread hands each to its focus when
// it takes it, so keys typed ahead follow the focus the keys before them
// moved.
HWND Session::key_target() const {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    return paint_.active;
}

// The Win32 virtual key of a key the terminal reports; 0 for none.
WPARAM virtual_key(Key key) {
    static const struct {
        Key key;
        WPARAM vk;
    } kKeys[] = {
        {Key::Enter, VK_RETURN},   {Key::Tab, VK_TAB},       {Key::Escape, VK_ESCAPE},
        {Key::Backspace, VK_BACK}, {Key::Delete, VK_DELETE}, {Key::Up, VK_UP},
        {Key::Down, VK_DOWN},      {Key::Left, VK_LEFT},     {Key::Right, VK_RIGHT},
        {Key::Home, VK_HOME},      {Key::End, VK_END},       {Key::PageUp, VK_PRIOR},
        {Key::PageDown, VK_NEXT},  {Key::Menu, VK_APPS},     {Key::F10, VK_F10},
    };
    for (const auto &k : kKeys)
        if (k.key == key) return k.vk;
    return 0;
}

display::Modifiers held(unsigned modifiers) {
    return display::Modifiers{(modifiers & kShift) != 0, (modifiers & kCtrl) != 0};
}

void Session::on_key(const InputEvent &e) {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    if (e.key == Key::CtrlC) {
        raise(SIGINT);  // puts the terminal back and ends the program
        return;
    }
    if (e.key == Key::CtrlL) {
        redraw_all_ = true;
        dirty_ = true;
        return;
    }
    if (const WindowView *menu = scene_.open_menu()) {
        on_menu_key(*menu, e);
        return;
    }
    if (e.key == Key::F6) {
        cycle_active((e.modifiers & kShift) ? -1 : 1);
        return;
    }
    const HWND target = key_target();
    const unsigned mods = e.modifiers;
    if (e.key == Key::Char) {
        if (e.ch == L' ')
            display::key(target, VK_SPACE, held(mods));
        else if (!(mods & kCtrl))
            display::type_text(target, codec_.to_gbk(std::wstring(1, e.ch)));
    } else if (e.key == Key::BackTab) {
        display::key(target, VK_TAB, held(mods | kShift));
    } else if (const WPARAM vk = virtual_key(e.key)) {
        display::key(target, vk, held(mods));
    }
}

// An open menu takes every key: the arrows move the highlight, Enter or
// Space chooses, Esc (or the menu keys again) closes it.
void Session::on_menu_key(const WindowView &menu, const InputEvent &e) {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    const size_t n = menu.menu.size();
    size_t &item = paint_.menu_item;
    switch (e.key) {
    case Key::Up:
        if (n) item = (item + n - 1) % n;
        dirty_ = true;
        break;
    case Key::Down:
        if (n) item = (item + 1) % n;
        dirty_ = true;
        break;
    case Key::Home:
        item = 0;
        dirty_ = true;
        break;
    case Key::End:
        if (n) item = n - 1;
        dirty_ = true;
        break;
    case Key::Enter: display::choose_menu(menu.hwnd, item); break;
    case Key::Char:
        if (e.ch == L' ') display::choose_menu(menu.hwnd, item);
        break;
    case Key::Escape:
    case Key::Left:
    case Key::Menu:
    case Key::F10: display::cancel_menu(menu.hwnd); break;
    default: break;
    }
}

void Session::on_mouse(const InputEvent &e) {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    const MouseEvent &m = e.mouse;
    if (!m.press || m.button == MouseEvent::Other || m.button == MouseEvent::Middle) return;
    if (scene_.too_small) return;  // no window is shown to click
    if (const WindowView *menu = scene_.open_menu()) {
        on_menu_mouse(*menu, e);
        return;
    }
    const WindowView *w = scene_.window_at(m.row, m.col);
    if (!w) return;
    if (m.button == MouseEvent::WheelUp || m.button == MouseEvent::WheelDown) {
        on_wheel(*w, e);
        return;
    }
    if (!w->can_be_active()) return;  // a disabled window takes no clicks
    activate(w->hwnd);
    if (m.button == MouseEvent::Right) {
        // Wherever it is in the window, a right click asks for the context
        // menu at the pointer: the control under it hands the request up,
        // and a control that takes no input leaves it to its window, as
        // Win32 gives such a control's clicks to its parent.
        const ControlView *c = w->control_at(m.row, m.col);
        const HWND target =
            c && display::takes_input(c->hwnd) == display::Input::Taken ? c->hwnd : w->hwnd;
        display::context_menu(target, POINT{m.col, m.row});
        return;
    }
    on_left_click(*w, e);
}

// A click on a line chooses it; anywhere else closes the menu unchosen.
void Session::on_menu_mouse(const WindowView &menu, const InputEvent &e) {
    const MouseEvent &m = e.mouse;
    if (m.button == MouseEvent::WheelUp || m.button == MouseEvent::WheelDown) return;
    const int line = m.row - menu.frame.row - 1;
    if (menu.frame.contains(m.row, m.col) && line >= 0 &&
        static_cast<size_t>(line) < menu.menu.size()) {
        display::choose_menu(menu.hwnd, static_cast<size_t>(line));
        return;
    }
    if (!menu.frame.contains(m.row, m.col)) display::choose_menu(menu.hwnd, menu.menu.size());
}

void Session::on_wheel(const WindowView &w, const InputEvent &e) {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    const ControlView *c = w.control_at(e.mouse.row, e.mouse.col);
    if (!c) return;
    const bool up = e.mouse.button == MouseEvent::WheelUp;
    if (c->kind == ControlKind::List) {
        display::wheel(c->hwnd, POINT{e.mouse.col, e.mouse.row}, up ? 1 : -1);
    } else if (c->kind == ControlKind::Edit &&
               display::takes_input(c->hwnd) == display::Input::Taken) {
        // The edit's view is this display's own: it scrolls here.
        EditScroll &s = paint_.edits[c->hwnd];
        const size_t lines = display::kWheelLines;
        s.top = up ? (s.top > lines ? s.top - lines : 0) : s.top + lines;
        dirty_ = true;
    }
}

void Session::on_left_click(const WindowView &w, const InputEvent &e) {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    const MouseEvent &m = e.mouse;
    if (w.has_close_box() && close_box(w.frame).contains(m.row, m.col)) {
        display::close_window(w.hwnd);
        return;
    }
    const ControlView *c = w.control_at(m.row, m.col);
    if (!c || c->kind == ControlKind::Static || c->kind == ControlKind::Other) return;
    const Rect inner = inner_rect(*c);
    // Inside a list the position is the row of its view; on its edge the
    // click only focuses it.
    const int row = inner.contains(m.row, m.col) ? m.row - inner.row : -1;
    if (display::click(c->hwnd, POINT{m.col - inner.col, row}, held(e.modifiers)) !=
        display::Input::Taken)
        return;
    std::string text;
    size_t caret;
    if (c->kind == ControlKind::Edit && row >= 0 && display::read_edit(c->hwnd, &text, &caret)) {
        const size_t offset =
            edit_offset_at(text, paint_.edits[c->hwnd], row, m.col - inner.col, codec_);
        display::place_caret(c->hwnd, offset);
    }
}

// Pasted text is typed into the focused window as it came, its line ends
// (CR LF, LF or CR) each one Enter as the character it types; other
// control characters are left out, so nothing pasted acts as a key.
void Session::on_paste(const std::wstring &text) {
    QV_ASSERT_DISPLAY_OWNER(*owner_);
    std::wstring typed;
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'\r' || c == L'\n') {
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
            typed += L'\r';
        } else if (c == L'\t' || c >= 0x20) {
            typed += c;
        }
    }
    display::type_text(key_target(), codec_.to_gbk(typed));
}

Session *session() {
    // Kept for the life of the process: the program's threads may still be
    // in window_changed when the display stops.
    static Session *s = new Session();
    return s;
}

}  // namespace

bool start_terminal(std::string *error) { return session()->start(error); }

void stop_terminal() { session()->stop(); }

}  // namespace terminal
}  // namespace compat
