// The batch display's thread plays the person in four steps: wait for the
// main window, type the text and press Query, see the run through (its
// message boxes answered, a stop asked for by a signal carried out as the
// results window's Close), then write the lines and close the windows.
//
// The end of the run is the end of its worker, the one thread of the
// program that ends while the display runs: the layer tells of it on that
// thread (on_thread_end) before anyone can see it ended, so the lines are
// taken there. Then the list holds exactly what the run added, also when
// Close is stopping the worker, since Close waits for that end before it
// destroys the window.
#include "display/batch/batch.h"

#include <compat_seams.h>
#include <windows.h>

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "display/batch/report.h"
#include "display/display.h"
#include "display/shared/locale_text.h"
#include "display/shared/write_all.h"

namespace compat {
namespace batch {

namespace {

constexpr int kProgressMs = 250;  // the progress line's pace, on a terminal

// What wakes the display's thread: windows came, went or changed state, a
// signal asked for a stop, or the run's worker ended.
enum Notice : unsigned { kWindows = 1, kSignal = 2, kRunEnded = 4 };

// The back end as the core sees it, and all that other threads do to the
// display's thread: the core, the worker's end and the signal handler
// post notices, each waking it once. Safe from a signal handler.
class Mailbox final : public display::Backend {
public:
    void window_changed(HWND, display::Change change) override {
        // A line added, a key typed: nothing the player waits for.
        if (change != display::Change::Content && change != display::Change::Text &&
            change != display::Change::Focus)
            post(kWindows);
    }
    // The display's thread, as it starts: the one a notice wakes, held
    // after it ends for a late notice.
    void open(std::shared_ptr<display::Thread> thread) {
        thread_ = std::move(thread);
        waker_ = thread_.get();
    }
    void post(Notice notice) {
        if (!(notices_.fetch_or(notice) & notice))
            if (display::Thread *t = waker_.load()) display::wake(*t);
    }
    bool pending() const { return notices_.load() != 0; }
    unsigned take() { return notices_.exchange(0); }

private:
    std::atomic<unsigned> notices_{kWindows};
    std::atomic<display::Thread *> waker_{nullptr};
    std::shared_ptr<display::Thread> thread_;  // set once, by the display's thread
};

// Kept for the life of the process: the program's threads may still be in
// window_changed when the display stops.
Mailbox &mailbox() {
    static Mailbox *m = new Mailbox();
    return *m;
}

// The run's end, as its worker's end hook saw it.
struct RunEnd {
    std::mutex mutex;
    bool ended = false;
    bool lines_lost = false;  // no memory to copy them
    DWORD exit_code = 0;
    std::vector<std::string> lines;
};
RunEnd &run_end() {
    static RunEnd *r = new RunEnd();
    return *r;
}

// Lock-free, so the signal handler may set it.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");
thread_local bool is_display_thread = false;

// ---- finding windows by their parts ----

bool is_class(const display::WindowSnapshot &s, const char *name) {
    return strcasecmp(s.class_name.c_str(), name) == 0;
}

// The first child of a window that passes test, or null.
template <typename Test>
HWND child_where(const display::WindowSnapshot &parent, Test test) {
    for (HWND h : parent.children) {
        display::WindowSnapshot c;
        if (display::snapshot(h, &c) && test(c)) return h;
    }
    return nullptr;
}

// The first top-level window that passes test, or null.
template <typename Test>
HWND top_level_where(Test test) {
    for (HWND h : display::windows_under(nullptr)) {
        display::WindowSnapshot s;
        if (display::snapshot(h, &s) && test(h, s)) return h;
    }
    return nullptr;
}

struct MainWindow {
    HWND window = nullptr;
    HWND edit = nullptr;
    HWND query = nullptr;  // the default push button
};

MainWindow find_main_window() {
    MainWindow m;
    m.window = top_level_where([&](HWND h, const display::WindowSnapshot &s) {
        if (display::takes_input(h) != display::Input::Taken) return false;
        m.edit =
            child_where(s, [](const display::WindowSnapshot &c) { return is_class(c, "Edit"); });
        m.query = child_where(s, [](const display::WindowSnapshot &c) {
            return is_class(c, "Button") && (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
        });
        return m.edit && m.query;
    });
    return m;
}

HWND list_of(const display::WindowSnapshot &s) {
    return child_where(s, [](const display::WindowSnapshot &c) { return is_class(c, "ListBox"); });
}

// The results window: the top-level window with a list box.
HWND find_results_window() {
    return top_level_where(
        [](HWND, const display::WindowSnapshot &s) { return list_of(s) != nullptr; });
}

std::vector<std::string> read_results(HWND results) {
    display::WindowSnapshot s;
    std::vector<display::ListLine> lines;
    size_t count = 0;
    std::vector<std::string> out;
    if (!display::snapshot(results, &s) ||
        !display::read_list_box(list_of(s), 0, static_cast<size_t>(-1), &lines, &count))
        return out;
    out.reserve(lines.size());
    for (display::ListLine &l : lines) out.push_back(std::move(l.text));
    return out;
}

size_t results_done(HWND results) {
    display::WindowSnapshot s;
    display::ListView view;
    return display::snapshot(results, &s) && display::read_list_view(list_of(s), &view) ? view.count
                                                                                        : 0;
}

// ---- the hooks ----

// On the ending thread: the worker (the display's own thread aside, no
// other thread of the program ends while it runs).
void on_thread_end(DWORD exit_code) {
    if (is_display_thread) return;
    std::vector<std::string> lines;
    bool lost = false;
    try {
        if (HWND results = find_results_window()) lines = read_results(results);
    } catch (const std::bad_alloc &) {
        display::out_of_memory();
        lost = true;
    }
    RunEnd &r = run_end();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.ended = true;
        r.lines_lost = lost;
        r.exit_code = exit_code;
        r.lines.swap(lines);
    }
    mailbox().post(kRunEnded);
}

void on_stop_signal(int signal) {
    int none = 0;
    stop_signal.compare_exchange_strong(none, signal);
    mailbox().post(kSignal);
}

// ---- the player ----

class Player {
public:
    explicit Player(const Request &request) : request_(request), progress_(codec_) {}
    // Plays the run through to its end and the results window's close;
    // the main window is left open, for the caller to close.
    int run(HWND *main_window);

private:
    void wait();
    MainWindow await_main_window();
    bool enter_text(const MainWindow &main, const std::string &typed);
    bool see_run_through();
    void answer_message_boxes();
    bool write_lines();
    void close_and_await(HWND window);

    const Request &request_;
    text::TextCodec codec_;
    Progress progress_;
    std::map<HWND, bool> boxes_;  // the message boxes seen: answered?
    HWND results_ = nullptr;
    bool closing_ = false;
};

// Sleeps until a notice comes, or the progress line is due, and takes it.
void Player::wait() {
    display::wait_for([] { return mailbox().pending(); }, display::kNoDescriptor, kProgressMs);
    mailbox().take();
}

MainWindow Player::await_main_window() {
    for (;;) {
        MainWindow m = find_main_window();
        if (m.window) return m;
        wait();
    }
}

// A click in the input box, the text pasted, and Query.
bool Player::enter_text(const MainWindow &main, const std::string &pasted) {
    return display::click(main.edit, POINT{0, 0}) == display::Input::Taken &&
           display::paste(main.window, pasted) == display::Input::Taken &&
           display::press_button(main.query) == display::Input::Taken;
}

// Each message box that is up: its text to standard error once, then OK
// (again, until the box takes it), as a person reads and dismisses it.
void Player::answer_message_boxes() {
    for (auto it = boxes_.begin(); it != boxes_.end();)
        it = IsWindow(it->first) ? std::next(it) : boxes_.erase(it);
    for (HWND h : display::windows_under(nullptr)) {
        display::WindowSnapshot s;
        if (CompatGetMessageBoxStyle(h) == COMPAT_NO_MESSAGE_BOX || !display::snapshot(h, &s))
            continue;
        auto seen = boxes_.emplace(h, false);
        if (seen.first->second) continue;  // answered, on its way out
        HWND ok = nullptr;
        std::string text;
        for (HWND c : s.children) {
            display::WindowSnapshot child;
            if (!display::snapshot(c, &child)) continue;
            if (child.id == COMPAT_MESSAGE_BOX_TEXT_ID) text = child.text;
            if (is_class(child, "Button") && (!ok || child.id == IDOK)) ok = c;
        }
        if (seen.second) {
            progress_.clear();
            note_gbk(text, codec_);
        }
        seen.first->second = ok && display::press_button(ok) == display::Input::Taken;
    }
}

// Until the run has ended: by itself (its worker's end), stopped by the
// results window's Close after a signal, or never begun (the results
// window went without a worker's end). True when it went through its text.
bool Player::see_run_through() {
    RunEnd &r = run_end();
    for (;;) {
        answer_message_boxes();
        HWND results = find_results_window();
        if (results) results_ = results;
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            if (r.ended) return r.exit_code != STILL_ACTIVE;
        }
        if (results_ && !results) return false;
        if (stop_signal && results && !closing_)
            closing_ = display::close_window(results) == display::Input::Taken;
        if (results) progress_.show(results_done(results), display::now_ms());
        wait();
    }
}

bool Player::write_lines() {
    progress_.clear();
    std::vector<std::string> lines;
    bool lost;
    {
        RunEnd &r = run_end();
        std::lock_guard<std::mutex> lock(r.mutex);
        lines.swap(r.lines);
        lost = r.lines_lost;
    }
    if (lost) {
        note("out of memory: the results cannot be written");
        return false;
    }
    if (io::write_all(STDOUT_FILENO, format_lines(lines, request_.gbk, codec_))) return true;
    note(std::string("the results cannot be written: ") + strerror(errno));
    return false;
}

void Player::close_and_await(HWND window) {
    if (!IsWindow(window)) return;
    if (!closing_ || window != results_) display::close_window(window);
    while (IsWindow(window) && display::takes_input(window) != display::Input::NoWindow) wait();
}

int Player::run(HWND *main_window) {
    const MainWindow main = await_main_window();
    *main_window = main.window;
    const std::string pasted = codec_.to_gbk(text::pasted_text(text::from_locale(request_.text)));
    if (pasted.empty() || stop_signal) return kWholeText;
    progress_.start(count_addresses(pasted), display::now_ms());
    if (!enter_text(main, pasted)) {
        note("the main window takes no input");
        return kNotWritten;
    }
    int code = see_run_through() ? kWholeText : kEndedEarly;
    if (!write_lines()) code = kNotWritten;
    if (results_) close_and_await(results_);
    return code;
}

// ---- the display's thread ----

struct Display {
    Request request;
    HANDLE thread = nullptr;
    std::atomic<int> exit_code{kNotWritten};
};
Display display_state;

// After the player gave up: the results window closed as Close closes it,
// so that the main window takes input again and can be closed.
void close_results_window() {
    bool asked = false;
    while (HWND results = find_results_window()) {
        if (!asked) asked = display::close_window(results) == display::Input::Taken;
        display::wait_for([] { return mailbox().pending(); }, display::kNoDescriptor, kProgressMs);
        mailbox().take();
    }
}

DWORD WINAPI play(LPVOID) {
    is_display_thread = true;
    mailbox().open(display::this_thread());
    HWND main_window = nullptr;
    try {
        display_state.exit_code = Player(display_state.request).run(&main_window);
    } catch (const std::bad_alloc &) {
        display::out_of_memory();
        note("out of memory: the run cannot be seen through");
        close_results_window();
    }
    // The last thing done: once the main window has gone, WinMain returns
    // and the display is stopped.
    display::close_window(main_window);
    return 0;
}

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

bool start_batch(const Request &request, std::string *error) {
    if (!setlocale(LC_CTYPE, "")) setlocale(LC_CTYPE, "C");
    display_state.request = request;
    display::set_backend(&mailbox());
    display::on_thread_end(on_thread_end);
    catch_stop_signals();
    display_state.thread = CreateThread(nullptr, 0, play, nullptr, 0, nullptr);
    if (!display_state.thread) {
        display::set_backend(nullptr);
        *error = "the batch display's thread cannot start";
        return false;
    }
    return true;
}

Outcome stop_batch() {
    Outcome outcome;
    if (display_state.thread) {
        TerminateThread(display_state.thread, 0);
        CloseHandle(display_state.thread);
        display_state.thread = nullptr;
    }
    display::set_backend(nullptr);
    outcome.exit_code = display_state.exit_code;
    outcome.signal = stop_signal;
    return outcome;
}

}  // namespace batch
}  // namespace compat
