// user32 messages: the per-thread queues, sent and posted messages, and the
// calls that take them.
#include "user32/queue.h"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/exit_hooks.h"
#include "core/out_of_memory.h"
#include "core/thread_record.h"
#include "user32/dialog.h"
#include "user32/input.h"

namespace compat {

namespace {

// A send fails with ERROR_INVALID_WINDOW_HANDLE when there is no window to
// send to, and with ERROR_ACCESS_DENIED when the window went while the
// send waited for it, as Win32 reports them.
DWORD send_error(SendEnd end) {
    return end == SendEnd::Released ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE;
}

DWORD tick_ms() { return static_cast<DWORD>(monotonic_ms()); }

// Unlocked: the last reference to the thread's record is going, and every
// thread that could reach the queue (a sender, a poster) holds one.
void delete_queue(MessageQueue *q) NO_THREAD_SAFETY_ANALYSIS {
    for (SentMessage *m = q->sent_head; m;) {
        SentMessage *next = m->next;
        QV_ASSERT(!m->sender, "no sender still waits on a queue that goes");
        if (!m->sender) delete m;  // a sender's message is in its frame
        m = next;
    }
    delete q;
}

void link(MessageQueue &q, SentMessage *m) REQUIRES(q.mutex) {
    m->prev = q.sent_tail;
    m->next = nullptr;
    if (q.sent_tail)
        q.sent_tail->next = m;
    else
        q.sent_head = m;
    q.sent_tail = m;
    q.sent_count.fetch_add(1, std::memory_order_release);
    q.arrived.fetch_or(QS_SENDMESSAGE, std::memory_order_release);
}

void unlink(MessageQueue &q, SentMessage *m) REQUIRES(q.mutex) {
    if (m->prev)
        m->prev->next = m->next;
    else
        q.sent_head = m->next;
    if (m->next)
        m->next->prev = m->prev;
    else
        q.sent_tail = m->prev;
    m->prev = m->next = nullptr;
    q.sent_count.fetch_sub(1, std::memory_order_release);
}

// Hands a finished message back. After the store the sender may return
// and its frame, which holds m, be gone: nothing touches m afterwards.
void finish(SentMessage *m, LRESULT result, bool failed = false) {
    if (!m->sender) {
        delete m;
        return;
    }
    std::shared_ptr<ThreadRecord> sender = std::move(m->sender);
    m->result = result;
    m->failed = failed;
    m->state.store(SentMessage::Done, std::memory_order_release);
    notify(*sender);
}

// Takes a message out of the queue to run or fail it. Once out of the
// queue it counts as running, so that a sender that gives up meanwhile
// waits for finish() rather than unlinking it again.
void take_out(MessageQueue &q, SentMessage *m) REQUIRES(q.mutex) {
    unlink(q, m);
    m->state.store(SentMessage::Running, std::memory_order_relaxed);
}

// Fails the sends waiting in the queue for hwnd (null: for any window) and
// releases their senders with 0, one message at a time, which allocates
// nothing: it runs as a window is destroyed and as a thread ends.
void fail_sends(MessageQueue &q, HWND hwnd) EXCLUDES(q.mutex) {
    for (;;) {
        SentMessage *failed = nullptr;
        {
            MutexLock lock(q.mutex);
            for (SentMessage *m = q.sent_head; m && !failed; m = m->next)
                if (!hwnd || m->hwnd == hwnd) failed = m;
            if (!failed) return;
            take_out(q, failed);
        }
        finish(failed, 0, true);
    }
}

// Closed first, so that no message comes in any more; then the messages
// waiting are failed.
void close_queue(MessageQueue &q) EXCLUDES(q.mutex) {
    {
        MutexLock lock(q.mutex);
        if (q.closed) return;
        q.closed = true;
        q.posted.clear();
        q.quit = false;
        q.posted_count.store(0, std::memory_order_release);
    }
    fail_sends(q, nullptr);
}

// The end of a thread: its windows go first, on the thread itself, then
// its queue closes and whoever still waits on it is released.
void end_thread_messages(ThreadRecord &t) {
    destroy_thread_windows(t.id);
    if (t.queue) close_queue(*t.queue);
}

// Threads the layer did not create (the main thread, std::threads of a
// test) end without the layer's trampoline; a thread-local object ends
// their windows and queue instead.
struct ForeignThreadEnd {
    std::shared_ptr<ThreadRecord> record;
    ~ForeignThreadEnd() {
        if (record) end_thread_messages(*record);
    }
};
thread_local ForeignThreadEnd foreign_thread_end;

struct HookInstaller {
    HookInstaller() { add_thread_exit_hook(end_thread_messages); }
} hook_installer;

// A filter's hwnd that matches thread messages only.
HWND thread_messages_only() { return reinterpret_cast<HWND>(static_cast<intptr_t>(-1)); }

bool in_range(UINT message, MessageFilter f) {
    return (f.lo == 0 && f.hi == 0) || (message >= f.lo && message <= f.hi);
}

bool matches(const MSG &m, MessageFilter f) {
    if (f.hwnd == thread_messages_only()) {
        if (m.hwnd) return false;
    } else if (f.hwnd && m.hwnd != f.hwnd) {
        return false;
    }
    return in_range(m.message, f);
}

// The first posted message that matches, else WM_QUIT when it is set and
// matches: copied to out, and taken out of the queue with Take::Remove.
Got find_posted(MessageQueue &q, MessageFilter f, Take how, MSG *out) REQUIRES(q.mutex) {
    const bool remove = has(how, Take::Remove);
    Got got = Got::Message;
    auto it =
        std::find_if(q.posted.begin(), q.posted.end(), [&](const MSG &m) { return matches(m, f); });
    if (it != q.posted.end()) {
        *out = *it;
        if (remove) q.posted.erase(it);
    } else if (q.quit && in_range(WM_QUIT, f)) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = static_cast<WPARAM>(q.quit_code);
        out->time = tick_ms();
        if (remove) q.quit = false;
        got = Got::Quit;
    } else {
        return Got::Nothing;
    }
    if (remove) q.posted_count.fetch_sub(1, std::memory_order_release);
    return got;
}

bool has_match(MessageQueue &q, MessageFilter f) EXCLUDES(q.mutex) {
    if (q.posted_count.load(std::memory_order_acquire) == 0) return false;
    MutexLock lock(q.mutex);
    MSG unused;
    return find_posted(q, f, Take::Look, &unused) != Got::Nothing;
}

// Posts at the end of the queue, or at its front: next to be taken.
bool post_to(MessageQueue &q, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, bool front = false)
    EXCLUDES(q.mutex) {
    {
        MutexLock lock(q.mutex);
        if (q.closed) return false;
        MSG m{};
        m.hwnd = hwnd;
        m.message = msg;
        m.wParam = wp;
        m.lParam = lp;
        m.time = tick_ms();
        if (front)
            q.posted.push_front(m);
        else
            q.posted.push_back(m);
        q.posted_count.fetch_add(1, std::memory_order_release);
        q.arrived.fetch_or(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE, std::memory_order_release);
    }
    notify(q.owner);
    return true;
}

thread_local MessageQueue *this_queue = nullptr;
thread_local bool keys_down[256];

void note_key(const MSG &m) {
    if ((m.message == WM_KEYDOWN || m.message == WM_KEYUP) && m.wParam < 256)
        keys_down[m.wParam] = m.message == WM_KEYDOWN;
}

int64_t now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A thread waiting for its next message spins first only while messages
// have been coming close together, and only while the thread that sent the
// last of them runs elsewhere, since that thread is the one likely to send
// the next. Spinning through a long gap (a worker's network exchange between
// two list lines) wastes a core and, on these virtual machines, makes the
// wake-up that follows it slower still.
constexpr int64_t kBriefWaitUs = 30;

template <class Pred>
WaitEnd idle_wait(MessageQueue &q, Pred ready, int timeout_ms = kForever) {
    QV_ASSERT_OWNER(q.owner);
    const int spins = q.spin_idle ? spin_iterations.load(std::memory_order_relaxed) : 0;
    const std::shared_ptr<ThreadRecord> partner = spins > 0 ? q.last_sender.lock() : nullptr;
    const int64_t start = now_us();
    WaitEnd end = wait_until_spinning(spins, partner.get(), ready, timeout_ms);
    q.spin_idle = now_us() - start < kBriefWaitUs;
    return end;
}

}  // namespace

MessageQueue &current_queue() {
    if (this_queue) return *this_queue;
    std::shared_ptr<ThreadRecord> t = current_thread_shared();
    if (!t->queue) t->queue = {new MessageQueue(*t), delete_queue};
    if (!t->created_by_layer) foreign_thread_end.record = t;
    this_queue = t->queue.get();
    return *this_queue;
}

MessageQueue *current_queue_if_any() { return this_queue; }

bool key_down(WPARAM vk) { return vk < 256 && keys_down[vk]; }

namespace {

// Keystrokes posted to a dialog (a top-level "#32770" window: a dialog
// or a message box) go to whichever window of the thread has the keyboard
// focus when the thread takes them, as typed keys do on Win32: keys typed
// ahead follow the focus that the keys before them moved, and reach a
// window that opened meanwhile. A paste goes the same way. A pop-up menu
// takes its keys itself.
void to_focus(MSG *m) {
    const bool key = m->message >= WM_KEYDOWN && m->message <= WM_CHAR;
    if ((!key && m->message != display::kPaste) || !m->hwnd) return;
    const std::shared_ptr<Window> w = find_window(m->hwnd);
    if (!w || strcmp(w->cls->name, "#32770") != 0) return;
    {
        MutexLock lock(window_mutex);
        if (w->style & WS_CHILD) return;
    }
    const HWND focus = GetFocus();
    if (focus) m->hwnd = focus;
}

}  // namespace

int run_sent_messages(MessageQueue &q) {
    QV_ASSERT_OWNER(q.owner);
    int ran = 0;
    while (q.sent_count.load(std::memory_order_acquire) > 0) {
        SentMessage *m;
        {
            MutexLock lock(q.mutex);
            m = q.sent_head;
            if (!m) break;
            take_out(q, m);
        }
        ++ran;
        if (m->sender) q.last_sender = m->sender;
        // Hands the message back however the call ends: a stop request on
        // this thread unwinds through here, and the sender must not wait on.
        struct Finisher {
            SentMessage *m;
            LRESULT result = 0;
            ~Finisher() { finish(m, result); }
        } finisher{m};
        if (auto w = find_window(m->hwnd))
            finisher.result = call_window(*w, m->msg, m->wp, m->lp);
        else
            m->failed = true;  // read by the sender only after finish()'s store
    }
    return ran;
}

void release_sends_to(const Window &w) {
    if (MessageQueue *q = w.thread->queue.get()) fail_sends(*q, w.handle);
}

namespace {

// The steps of a send to another thread's window. The message, m, lives in
// the sender's frame; target is the window's queue.

// Queues m, unless the window or its thread has gone already: false then.
bool queue_send(MessageQueue &target, const Window &w, SentMessage &m) EXCLUDES(target.mutex) {
    {
        MutexLock lock(target.mutex);
        if (target.closed || w.gone.load(std::memory_order_acquire)) return false;
        link(target, &m);
    }
    notify(target.owner);
    return true;
}

bool answered(const SentMessage &m) {
    return m.state.load(std::memory_order_acquire) == SentMessage::Done;
}

// Takes m back if it still waits in the queue; false when the receiver
// has taken it (to run or to fail it) and will finish it.
bool withdraw(MessageQueue &target, SentMessage &m) EXCLUDES(target.mutex) {
    MutexLock lock(target.mutex);
    if (m.state.load(std::memory_order_relaxed) != SentMessage::Queued) return false;
    unlink(target, &m);
    return true;
}

// The time left until deadline (-1: none), for a wait's time-out.
int time_left(int64_t deadline) {
    if (deadline < 0) return kForever;
    return static_cast<int>(std::max<int64_t>(0, deadline - monotonic_ms()));
}

// Waits for the answer, carrying out what other threads send to this one
// meanwhile (mine; null: nothing). False when the time was up while m
// still waited in the queue, and it was withdrawn; once running, m is
// waited for to its end.
bool await_answer(MessageQueue &target, SentMessage &m, MessageQueue *mine, int timeout_ms) {
    int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
    auto ready = [&] {
        return answered(m) || (mine && mine->sent_count.load(std::memory_order_acquire) > 0);
    };
    for (;;) {
        // The receiver answers soonest while it runs: spin for it then.
        const WaitEnd end = wait_until_spinning(spin_iterations.load(std::memory_order_relaxed),
                                                &target.owner, ready, time_left(deadline));
        if (answered(m)) return true;
        if (end != WaitEnd::Timeout) {
            run_sent_messages(*mine);
        } else if (withdraw(target, m)) {
            return false;
        } else {
            deadline = -1;  // running: waited for, as any send is
        }
    }
}

// A sender stopped while m runs waits, not to be stopped, until the
// receiver has finished with it, since lParam may point into its frame.
void wait_out(const SentMessage &m) {
    ThreadRecord &me = current_thread();
    for (;;) {
        const uint32_t seen = me.wake_seq.load(std::memory_order_acquire);
        if (answered(m)) return;
        sleep_once(me, seen, kNoDescriptor, kForever);
    }
}

SendEnd take_answer(const SentMessage &m, LRESULT *result) {
    if (m.failed) return SendEnd::Released;
    *result = m.result;
    return SendEnd::Answered;
}

}  // namespace

SendEnd send_and_wait(const std::shared_ptr<Window> &w, UINT msg, WPARAM wp, LPARAM lp,
                      WhileWaiting while_waiting, int timeout_ms, LRESULT *result) {
    *result = 0;
    if (w->thread.get() == &current_thread()) {
        *result = call_window(*w, msg, wp, lp);
        return SendEnd::Answered;
    }
    MessageQueue &target = *w->thread->queue;  // made before the window was
    SentMessage m(w->handle, msg, wp, lp);
    m.sender = current_thread_shared();
    if (!queue_send(target, *w, m)) return SendEnd::Failed;
    MessageQueue *mine = while_waiting == WhileWaiting::RunSent ? current_queue_if_any() : nullptr;
    note_site("SendMessage");
    try {
        if (!await_answer(target, m, mine, timeout_ms)) return SendEnd::TimedOut;
    } catch (...) {  // stopped: m leaves the queue, or is waited out
        if (!withdraw(target, m)) wait_out(m);
        throw;
    }
    return take_answer(m, result);
}

LRESULT send_message(const std::shared_ptr<Window> &w, UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT result;
    send_and_wait(w, msg, wp, lp, WhileWaiting::RunSent, kForever, &result);
    return result;
}

bool send_notify(const std::shared_ptr<Window> &w, UINT msg, WPARAM wp, LPARAM lp) {
    if (w->thread.get() == &current_thread()) {
        call_window(*w, msg, wp, lp);
        return true;
    }
    QV_ASSERT(w->thread->queue, "a window's queue was made before the window");
    MessageQueue &target = *w->thread->queue;
    auto *m = new (std::nothrow) SentMessage(w->handle, msg, wp, lp);
    if (!m) return false;  // lost, as a notification to an ended thread is
    {
        MutexLock lock(target.mutex);
        if (target.closed) {
            delete m;
            return false;
        }
        link(target, m);
    }
    notify(target.owner);
    return true;
}

Got take_message(MSG *out, MessageFilter filter, Take how) {
    MessageQueue &q = current_queue();
    for (;;) {
        const bool ran = run_sent_messages(q) > 0;
        Got got;
        {
            MutexLock lock(q.mutex);
            q.arrived.store(0, std::memory_order_relaxed);
            got = find_posted(q, filter, how, out);
        }
        if (got == Got::Message && has(how, Take::Remove)) {
            note_key(*out);
            to_focus(out);
        }
        if (got != Got::Nothing) return got;
        if (!has(how, Take::Wait) || (ran && has(how, Take::UntilSent))) return Got::Nothing;
        idle_wait(q, [&] {
            return q.sent_count.load(std::memory_order_acquire) > 0 || has_match(q, filter);
        });
    }
}

}  // namespace compat

using namespace compat;

namespace {

bool valid_filter(HWND hwnd) {
    if (!hwnd || hwnd == thread_messages_only()) return true;
    auto w = find_window(hwnd);
    return w && w->thread_id == GetCurrentThreadId();
}

}  // namespace

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
    if (!msg || !valid_filter(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    return take_message(msg, {hwnd, lo, hi}, Take::Remove | Take::Wait) == Got::Quit ? FALSE : TRUE;
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT flags) {
    if (!msg || !valid_filter(hwnd)) return FALSE;
    const Take how = (flags & PM_REMOVE) != 0 ? Take::Remove : Take::Look;
    return take_message(msg, {hwnd, lo, hi}, how) == Got::Nothing ? FALSE : TRUE;
}

// The character a key-down types, as Win32's loop makes it: the display
// back ends post only a key's down and up, and text as WM_CHAR. It comes
// next, before keystrokes queued behind the key, as a typed key's does.
BOOL WINAPI TranslateMessage(const MSG *m) {
    if (!m || m->message != WM_KEYDOWN || !m->hwnd) return FALSE;
    int ch = -1;
    switch (m->wParam) {
    case VK_RETURN: ch = '\r'; break;
    case VK_ESCAPE: ch = 0x1B; break;
    case VK_TAB: ch = key_down(VK_CONTROL) ? -1 : '\t'; break;
    case VK_SPACE: ch = ' '; break;
    case VK_BACK: ch = '\b'; break;
    default: break;
    }
    auto w = ch < 0 ? nullptr : find_window(m->hwnd);
    if (!w || w->thread.get() != &current_thread()) return FALSE;
    return post_to(*w->thread->queue, m->hwnd, WM_CHAR, static_cast<WPARAM>(ch), m->lParam, true)
               ? TRUE
               : FALSE;
}

namespace {

// A back end's paste reaches the focus as Win32's edit takes a paste: the
// text put in at the caret with EM_REPLACESEL, a single-line edit's up to
// its first line end. A window that is no edit, or takes no input now,
// drops it; no window procedure sees the back end's message itself.
LRESULT paste_into(Window &w, WPARAM id) {
    std::string text;
    if (!take_paste(id, &text)) return 0;
    if (strcmp(w.cls->name, "Edit") != 0 || !takes_input(w.handle)) return 0;
    DWORD style;
    {
        MutexLock lock(window_mutex);
        style = w.style;
    }
    if (!(style & ES_MULTILINE)) text.resize(std::min(text.find_first_of("\r\n"), text.size()));
    return call_window(w, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
}

}  // namespace

LRESULT WINAPI DispatchMessageA(const MSG *msg) {
    if (!msg || !msg->hwnd) return 0;
    auto w = find_window(msg->hwnd);
    if (!w || w->thread_id != GetCurrentThreadId()) return 0;
    // A back end's activation is the system's act, not the window's
    // message: the window hears of it only if it can still be active.
    if (msg->message == display::kActivate)
        return takes_input(msg->hwnd) ? call_window(*w, WM_ACTIVATE, WA_ACTIVE, 0) : 0;
    if (msg->message == display::kPaste) return paste_into(*w, msg->wParam);
    return call_window(*w, msg->message, msg->wParam, msg->lParam);
}

namespace {

BOOL post_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (!hwnd) return post_to(current_queue(), nullptr, msg, wp, lp) ? TRUE : FALSE;
    auto w = hwnd == HWND_BROADCAST ? nullptr : find_window(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    QV_ASSERT(w->thread->queue, "a window's queue was made before the window");
    if (!post_to(*w->thread->queue, hwnd, msg, wp, lp)) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// A message that finds no room in the queue is not posted.
BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return or_out_of_memory(FALSE, ERROR_NOT_ENOUGH_MEMORY,
                            [&] { return post_message(hwnd, msg, wp, lp); });
}

void WINAPI PostQuitMessage(int code) {
    MessageQueue &q = current_queue();
    MutexLock lock(q.mutex);
    if (!q.quit) q.posted_count.fetch_add(1, std::memory_order_release);
    q.quit = true;
    q.quit_code = code;
    q.arrived.fetch_or(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE, std::memory_order_release);
}

LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto w = find_or_fail(hwnd);
    if (!w) return 0;
    LRESULT result;
    const SendEnd end = send_and_wait(w, msg, wp, lp, WhileWaiting::RunSent, kForever, &result);
    if (end != SendEnd::Answered) SetLastError(send_error(end));
    return result;
}

// SMTO_BLOCK is honoured; the other flags, which concern hung receivers,
// change nothing here: the time-out alone bounds the wait.
LRESULT WINAPI SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT flags,
                                   UINT timeout_ms, PDWORD_PTR out) {
    auto w = find_or_fail(hwnd);
    if (!w) return 0;
    const int timeout = static_cast<int>(std::min<UINT>(timeout_ms, INT32_MAX));
    LRESULT result;
    const WhileWaiting while_waiting =
        (flags & SMTO_BLOCK) != 0 ? WhileWaiting::Block : WhileWaiting::RunSent;
    const SendEnd end = send_and_wait(w, msg, wp, lp, while_waiting, timeout, &result);
    if (end == SendEnd::Answered) {
        if (out) *out = static_cast<DWORD_PTR>(result);
        return 1;
    }
    SetLastError(end == SendEnd::TimedOut ? ERROR_TIMEOUT : send_error(end));
    return 0;
}

LRESULT WINAPI SendDlgItemMessageA(HWND dlg, int id, UINT msg, WPARAM wp, LPARAM lp) {
    HWND item = GetDlgItem(dlg, id);
    return item ? SendMessageA(item, msg, wp, lp) : 0;
}

BOOL WINAPI SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto w = find_or_fail(hwnd);
    if (!w) return FALSE;
    return send_notify(w, msg, wp, lp) ? TRUE : FALSE;
}

DWORD WINAPI GetQueueStatus(UINT flags) {
    MessageQueue &q = current_queue();
    MutexLock lock(q.mutex);
    UINT now = 0;
    if (!q.posted.empty() || q.quit) now |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (q.sent_head) now |= QS_SENDMESSAGE;
    const UINT arrived = q.arrived.fetch_and(~flags) & flags;
    return (static_cast<DWORD>(now & flags) << 16) | arrived;
}

namespace {

// Thread handles only, the one kind of object the program waits on. The
// call returns WAIT_OBJECT_0 + i when thread i has ended (fWaitAll: all of
// them), and WAIT_OBJECT_0 + count when a message of a kind the mask asks
// for (QS_SENDMESSAGE, QS_POSTMESSAGE, ...) has arrived since the thread
// last looked at its queue. It carries out no sent message: the caller's
// next take does.
DWORD wait_for_objects(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD ms, DWORD mask) {
    if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<ThreadRecord>> threads;
    threads.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto t = thread_from_handle(handles[i]);
        if (!t || t.get() == &current_thread()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        threads.push_back(std::move(t));
    }
    for (auto &t : threads) watch_thread_exit(*t);

    auto ended = [&](DWORD *which) {
        DWORD n_ended = 0;
        for (DWORD i = 0; i < count; ++i) {
            if (!thread_has_ended(*threads[i])) continue;
            if (!wait_all) {
                *which = i;
                return true;
            }
            ++n_ended;
        }
        *which = 0;
        return wait_all && count > 0 && n_ended == count;
    };
    MessageQueue &q = current_queue();
    const int64_t deadline = ms == INFINITE ? -1 : monotonic_ms() + ms;
    // Only what arrived since the thread last looked at its queue ends the
    // wait; what was there already does not, and this look makes what is
    // there now old too. Sent messages wait for a take to carry them out.
    auto fresh = [&] { return (q.arrived.load(std::memory_order_acquire) & mask) != 0; };
    for (;;) {
        DWORD which;
        if (ended(&which)) return WAIT_OBJECT_0 + which;
        if (q.arrived.fetch_and(~mask, std::memory_order_acq_rel) & mask)
            return WAIT_OBJECT_0 + count;
        if (deadline >= 0 && monotonic_ms() >= deadline) return WAIT_TIMEOUT;
        idle_wait(
            q,
            [&] {
                DWORD unused;
                return ended(&unused) || fresh();
            },
            time_left(deadline));
    }
}

}  // namespace

DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD ms,
                                       DWORD mask) {
    return or_out_of_memory<DWORD>(WAIT_FAILED, ERROR_NOT_ENOUGH_MEMORY, [&] {
        return wait_for_objects(count, handles, wait_all, ms, mask);
    });
}
