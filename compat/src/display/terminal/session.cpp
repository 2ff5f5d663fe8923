// The terminal display's thread: it waits for the terminal's input, for a
// change of the windows, or for the next frame, whichever comes first;
// turns input into the display seam's input calls; and paints a frame when
// something changed and the last frame is at least kFrameMs old, so a run
// that adds thousands of lines a second costs thirty frames a second. For a
// short while after the person's input the frames may come every
// kInputFrameMs instead, so that what the input changed shows at once and
// not behind the next list redraw. Each handler returns what it changed and
// the loop alone decides on frames; other threads reach only its Mailbox.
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

// What a handler changed (a set of these), which the loop adds up to
// decide on the next frame.
using Changes = unsigned;
enum : Changes {
    kNothing = 0,
    kRedraw = 1,     // what the screen shows: a frame is due
    kRedrawAll = 2,  // the terminal's picture may be spoilt: the frame draws every cell
    kInput = 4,      // the person's input: frames come every kInputFrameMs for a while
    kResized = 8,    // the terminal's size: its frame waits for the size to settle
};

// The back end as the core sees it, and all that other threads do to the
// display's thread: tell it that the windows, the clipboard or the
// terminal's size changed (the last from a signal handler), or ask it to
// stop, each waking it once. Safe from any thread and post from a signal
// handler; everything else of the display is its thread's own (Loop).
class Mailbox final : public display::Backend {
public:
    enum Notice : unsigned { kWindows = 1, kClipboard = 2, kTerminalSize = 4 };

    // Any thread, no lock held: only posts the notice.
    void window_changed(HWND, display::Change change) override {
        post(change == display::Change::Clipboard ? kClipboard : kWindows);
    }

    // The display's thread, as it starts: the one a notice wakes, held
    // after it ends (until the next start) for a late notice.
    void open(std::shared_ptr<display::Thread> thread) {
        thread_ = std::move(thread);
        waker_ = thread_.get();
    }
    void post(Notice notice) {
        if (!(notices_.fetch_or(notice) & notice)) wake();
    }
    void stop() {
        stop_ = true;
        wake();
    }
    bool stopping() const { return stop_; }
    bool has(unsigned notices) const { return (notices_ & notices) != 0; }
    unsigned take() { return notices_.exchange(0); }

private:
    void wake() {
        if (display::Thread *t = waker_.load()) display::wake(*t);
    }

    std::atomic<bool> stop_{false};
    std::atomic<unsigned> notices_{kWindows};  // the first frame, whatever came before
    std::atomic<display::Thread *> waker_{nullptr};
    std::shared_ptr<display::Thread> thread_;  // set by the display's thread alone
};

// Kept for the life of the process: the program's threads may still be in
// window_changed when the display stops.
Mailbox &mailbox() {
    static Mailbox *m = new Mailbox();
    return *m;
}

// The display's thread: made on that thread, so that its state (the
// picture, the input, the frame times) is reachable from there alone.
class Loop {
public:
    Loop();
    void run();

private:
    void wait_for_work();
    void work();  // what a wake-up found to do: a resize, input, the clipboard, a frame
    void note(Changes changes);
    Changes resize();
    Changes read_input();
    Changes take_events();
    void frame();
    Changes refresh_scene();
    Changes activate(HWND h);
    Changes cycle_active(int direction);
    void send_clipboard();

    Changes on_event(const InputEvent &e);
    Changes on_key(const InputEvent &e);
    Changes on_menu_key(const WindowView &menu, const InputEvent &e);
    Changes on_mouse(const InputEvent &e);
    void on_menu_mouse(const WindowView &menu, const InputEvent &e);
    Changes on_wheel(const WindowView &w, const InputEvent &e);
    void on_left_click(const WindowView &w, const InputEvent &e);
    void on_paste(const std::wstring &text);

    Mailbox &mailbox_ = mailbox();
    TextCodec codec_;
    InputDecoder decoder_;
    Scene scene_;
    FrameInput frame_input_;
    EditScrolls edits_;
    int rows_ = 24, cols_ = 80;
    std::set<HWND> seen_;
    std::map<HWND, size_t> pages_sent_;
    Changes pending_ = kNothing;  // kRedraw, kRedrawAll: what the next frame is for
    int64_t next_frame_ms_ = 0;
    int64_t last_input_ms_ = 0;
    int64_t input_shows_until_ms_ = 0;  // frames come every kInputFrameMs until then
};

// ---- the loop ----

// From here on a notice wakes the thread; one that came before waits in
// the mailbox for its first look.
Loop::Loop() {
    mailbox_.open(display::this_thread());
    tty_on_resize([] { mailbox().post(Mailbox::kTerminalSize); });
    tty_size(&rows_, &cols_);
}

void Loop::run() {
    while (!mailbox_.stopping()) {
        wait_for_work();
        if (mailbox_.stopping()) break;
        // Memory that runs out while the thread draws or reads costs that
        // frame (and perhaps the keys being read), never the program: the
        // whole screen is drawn again a moment later, when there may be
        // memory again.
        try {
            work();
        } catch (const std::bad_alloc &) {
            display::out_of_memory();
            note(kRedrawAll);
            next_frame_ms_ = display::now_ms() + kNoMemoryRetryMs;
        }
    }
}

void Loop::work() {
    const unsigned notices = mailbox_.take();
    if (notices & Mailbox::kWindows) note(kRedraw);
    if (notices & Mailbox::kTerminalSize) note(resize());
    note(read_input());
    if (decoder_.pending() && display::now_ms() - last_input_ms_ >= kEscapeWaitMs) {
        decoder_.flush();
        note(take_events());
    }
    if (notices & Mailbox::kClipboard) send_clipboard();
    if (pending_ && display::now_ms() >= next_frame_ms_) frame();
}

// What the frame pacing makes of a handler's changes.
void Loop::note(Changes changes) {
    const int64_t now = display::now_ms();
    if (changes & kResized) next_frame_ms_ = std::max(next_frame_ms_, now + kResizeSettleMs);
    if (changes & kInput) {
        input_shows_until_ms_ = now + kInputWindowMs;
        next_frame_ms_ = std::min(next_frame_ms_, now + kInputFrameMs);
    }
    pending_ |= changes & (kRedraw | kRedrawAll);
}

// Until the terminal has input, a frame is due (for a change that waits to
// be shown), a lone ESC has waited long enough, a notice comes, or the
// display is stopped. A change of the windows wakes it only when no frame
// waits already.
void Loop::wait_for_work() {
    const int64_t now = display::now_ms();
    const bool dirty = pending_ || mailbox_.has(Mailbox::kWindows);
    int timeout =
        dirty ? static_cast<int>(std::max<int64_t>(0, next_frame_ms_ - now)) : display::kForever;
    if (decoder_.pending()) {
        const int escape =
            static_cast<int>(std::max<int64_t>(0, last_input_ms_ + kEscapeWaitMs - now));
        timeout = timeout < 0 ? escape : std::min(timeout, escape);
    }
    const unsigned wakes = dirty ? ~unsigned{Mailbox::kWindows} : ~0u;
    display::wait_for([&] { return mailbox_.stopping() || mailbox_.has(wakes); },
                      display::Descriptor{STDIN_FILENO, POLLIN}, timeout);
}

// The whole screen once the size has settled: a terminal may clear or
// reflow what it showed after it told of the change.
Changes Loop::resize() {
    tty_size(&rows_, &cols_);
    tty_resize(rows_, cols_);
    return kRedrawAll | kResized;
}

Changes Loop::read_input() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return kNothing;
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return kNothing;
    if (n <= 0) tty_lost();
    decoder_.feed(buffer, static_cast<size_t>(n));
    last_input_ms_ = display::now_ms();
    return take_events();
}

Changes Loop::take_events() {
    InputEvent e;
    Changes changes = kNothing;
    while (decoder_.next(&e)) {
        // Input goes to what is there now, even between two frames.
        if (!(changes & kInput) && pending_) changes |= refresh_scene();
        changes |= kInput | on_event(e);
    }
    return changes;
}

void Loop::frame() {
    const bool redraw_all = (pending_ & kRedrawAll) != 0;
    pending_ = kNothing;
    refresh_scene();  // a new active window shows in this very frame
    Canvas canvas(rows_, cols_);
    const FrameResult painted = paint(scene_, frame_input_, edits_, codec_, canvas);
    tty_present(canvas, painted.cursor_on, painted.cursor_row, painted.cursor_col, redraw_all);
    for (const auto &page : painted.list_pages) {
        size_t &sent = pages_sent_[page.first];
        if (sent == page.second) continue;
        sent = page.second;
        display::show_list_page(page.first, page.second);
    }
    for (auto it = pages_sent_.begin(); it != pages_sent_.end();)
        it = IsWindow(it->first) ? std::next(it) : pages_sent_.erase(it);
    for (auto it = edits_.begin(); it != edits_.end();)
        it = IsWindow(it->first) ? std::next(it) : edits_.erase(it);
    const int64_t now = display::now_ms();
    next_frame_ms_ = now + (now < input_shows_until_ms_ ? kInputFrameMs : kFrameMs);
}

// ---- the scene and its active window ----

// Reads the windows again, and which is active now.
Changes Loop::refresh_scene() {
    scene_ = build_scene(rows_, cols_, codec_);
    HWND newest = nullptr;
    std::set<HWND> now;
    for (const WindowView &w : scene_.windows) {
        now.insert(w.hwnd);
        if (w.can_be_active() && !seen_.count(w.hwnd)) newest = w.hwnd;
    }
    seen_ = now;
    HWND active = frame_input_.active;
    if (newest) active = newest;
    const WindowView *a = scene_.find(active);
    if (!a || !a->can_be_active()) {
        active = nullptr;
        for (const WindowView &w : scene_.windows)
            if (w.can_be_active()) active = w.hwnd;
    }
    return activate(active);
}

Changes Loop::activate(HWND h) {
    if (frame_input_.active == h) return kNothing;
    frame_input_.active = h;
    if (h) display::activate(h);
    return kRedraw;
}

Changes Loop::cycle_active(int direction) {
    std::vector<HWND> order;
    for (const WindowView &w : scene_.windows)
        if (w.can_be_active()) order.push_back(w.hwnd);
    if (order.empty()) return kNothing;
    size_t at = 0;
    while (at < order.size() && order[at] != frame_input_.active) ++at;
    const size_t n = order.size();
    return activate(order[at == n ? 0 : (at + n + static_cast<size_t>(direction)) % n]);
}

// ---- the clipboard ----

// Copy puts the text on the terminal's own clipboard too (OSC 52), in the
// terminal's character set (as its screen) with the line ends of the
// terminal's system.
void Loop::send_clipboard() {
    std::string gbk;
    if (!display::read_clipboard_text(&gbk)) gbk.clear();
    std::string text = to_locale(codec_.from_gbk(gbk));
    std::string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    if (lf.size() > kClipboardMax) return;
    tty_write("\x1b]52;c;" + base64(lf) + "\x07");
}

// ---- input ----

// What the display itself changed for the event; what the window's thread
// changes comes as the core's notice.
Changes Loop::on_event(const InputEvent &e) {
    switch (e.kind) {
    case InputEvent::KeyPress: return on_key(e);
    case InputEvent::Mouse: return on_mouse(e);
    case InputEvent::Paste: on_paste(e.paste); break;
    }
    return kNothing;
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

// Keys go to the active window; its thread hands each to its focus when
// it takes it, so keys typed ahead follow the focus the keys before them
// moved.
Changes Loop::on_key(const InputEvent &e) {
    if (e.key == Key::CtrlC) {
        raise(SIGINT);  // puts the terminal back and ends the program
        return kNothing;
    }
    if (e.key == Key::CtrlL) return kRedrawAll;
    if (const WindowView *menu = scene_.open_menu()) return on_menu_key(*menu, e);
    if (e.key == Key::F6) return cycle_active((e.modifiers & kShift) ? -1 : 1);
    const HWND target = frame_input_.active;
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
    return kNothing;
}

// An open menu takes every key, as Win32's takes the keyboard: each goes
// to it as the key it is, and the menu moves its highlight, chooses or
// closes (the arrows, Enter or Space, Esc or F10); the frame shows the
// line the menu says is highlighted.
Changes Loop::on_menu_key(const WindowView &menu, const InputEvent &e) {
    if (e.key == Key::Char) {
        if (e.ch == L' ') display::key(menu.hwnd, VK_SPACE, held(e.modifiers));
    } else if (const WPARAM vk = virtual_key(e.key)) {
        display::key(menu.hwnd, vk, held(e.modifiers));
    }
    return kNothing;
}

Changes Loop::on_mouse(const InputEvent &e) {
    const MouseEvent &m = e.mouse;
    if (!m.press || m.button == MouseEvent::Other || m.button == MouseEvent::Middle)
        return kNothing;
    if (scene_.too_small) return kNothing;  // no window is shown to click
    if (const WindowView *menu = scene_.open_menu()) {
        on_menu_mouse(*menu, e);
        return kNothing;
    }
    const WindowView *w = scene_.window_at(m.row, m.col);
    if (!w) return kNothing;
    if (m.button == MouseEvent::WheelUp || m.button == MouseEvent::WheelDown)
        return on_wheel(*w, e);
    if (!w->can_be_active()) return kNothing;  // a disabled window takes no clicks
    const Changes changes = activate(w->hwnd);
    if (m.button == MouseEvent::Right) {
        // Wherever it is in the window, a right click asks for the context
        // menu at the pointer: the control under it hands the request up,
        // and a control that takes no input leaves it to its window, as
        // Win32 gives such a control's clicks to its parent.
        const ControlView *c = w->control_at(m.row, m.col);
        const HWND target =
            c && display::takes_input(c->hwnd) == display::Input::Taken ? c->hwnd : w->hwnd;
        display::context_menu(target, w->screen_point(m.row, m.col));
        return changes;
    }
    on_left_click(*w, e);
    return changes;
}

// A click on a line chooses it; anywhere else closes the menu unchosen.
void Loop::on_menu_mouse(const WindowView &menu, const InputEvent &e) {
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

Changes Loop::on_wheel(const WindowView &w, const InputEvent &e) {
    const ControlView *c = w.control_at(e.mouse.row, e.mouse.col);
    if (!c) return kNothing;
    const bool up = e.mouse.button == MouseEvent::WheelUp;
    if (c->kind == ControlKind::List) {
        display::wheel(c->hwnd, POINT{e.mouse.col, e.mouse.row}, up ? 1 : -1);
    } else if (c->kind == ControlKind::Edit &&
               display::takes_input(c->hwnd) == display::Input::Taken) {
        // The edit's view is this display's own: it scrolls here.
        EditScroll &s = edits_[c->hwnd];
        const size_t lines = display::kWheelLines;
        s.top = up ? (s.top > lines ? s.top - lines : 0) : s.top + lines;
        return kRedraw;
    }
    return kNothing;
}

void Loop::on_left_click(const WindowView &w, const InputEvent &e) {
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
        const size_t offset = edit_offset_at(text, edits_[c->hwnd], row, m.col - inner.col, codec_);
        display::place_caret(c->hwnd, offset);
    }
}

// Pasted text goes to the focused window as a paste, not as keys: a tab in
// it is text, not a move to the next control.
void Loop::on_paste(const std::wstring &text) {
    display::paste(frame_input_.active, codec_.to_gbk(text::pasted_text(text)));
}

// ---- the start-up's side ----

// The display's thread, which start_terminal and stop_terminal alone touch.
HANDLE display_thread = nullptr;

// Its state is made here, on the thread, and lives on its stack.
DWORD WINAPI display_main(LPVOID) {
    Loop().run();
    return 0;
}

}  // namespace

bool start_terminal(std::string *error) {
    if (!open_tty(error)) return false;
    display::set_backend(&mailbox());
    display_thread = CreateThread(nullptr, 0, display_main, nullptr, 0, nullptr);
    if (!display_thread) {
        display::set_backend(nullptr);
        close_tty();
        *error = "no terminal: the display's thread cannot start";
        return false;
    }
    return true;
}

void stop_terminal() {
    if (!display_thread) return;
    mailbox().stop();
    WaitForSingleObject(display_thread, INFINITE);
    CloseHandle(display_thread);
    display_thread = nullptr;
    display::set_backend(nullptr);
    close_tty();
}

}  // namespace terminal
}  // namespace compat
