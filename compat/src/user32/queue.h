// Message queues: one per thread, made on the thread's first window or
// message call and kept in its ThreadRecord.
//
// A queue holds posted messages (PostMessageA, WM_QUIT) and messages sent
// from other threads. A cross-thread SendMessageA puts a SentMessage that
// lives in the sender's own frame into the receiver's queue and waits; the
// receiver carries it out whenever it takes messages (GetMessageA,
// PeekMessageA, its own waiting SendMessageA and every modal loop) and
// hands back the result. MsgWaitForMultipleObjects carries out none: it
// returns when one has arrived and its mask asks for QS_SENDMESSAGE, and
// the caller's next take runs it. A sender that is stopped
// while its message is still queued withdraws it; one whose message is
// already running waits, without taking messages, until the receiver has
// finished with it, since lParam may point into the sender's frame.
//
// A send fails, and its sender is released with 0, when the window it
// names is destroyed before the message ran: at once if the window is gone
// already, else as the window is destroyed, even if its thread never takes
// messages again. When a thread ends its windows are destroyed, its queue
// is closed and the senders still waiting on it are released the same way.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>

#include "core/mutex.h"
#include "core/thread_record.h"
#include "user32/window.h"

namespace compat {

struct SentMessage {
    enum State { Queued, Running, Done };
    SentMessage(HWND h, UINT m, WPARAM w, LPARAM l) : hwnd(h), msg(m), wp(w), lp(l) {}

    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wp = 0;
    LPARAM lp = 0;
    LRESULT result = 0;
    bool failed = false;  // the window went, or its thread ended, before it ran
    std::atomic<int> state{Queued};
    // The waiting sender; null for a message that nobody waits for
    // (SendNotifyMessageA), which the queue allocates and frees.
    std::shared_ptr<ThreadRecord> sender;
    SentMessage *prev = nullptr;
    SentMessage *next = nullptr;
};

struct MessageQueue {
    explicit MessageQueue(ThreadRecord &t) : owner(t) {}

    ThreadRecord &owner;
    // A leaf: no other lock is taken while it is held. Also guards the
    // links (prev, next) of the sent messages in the queue.
    Mutex mutex{"MessageQueue::mutex"};
    std::deque<MSG> posted GUARDED_BY(mutex);
    SentMessage *sent_head GUARDED_BY(mutex) = nullptr;
    SentMessage *sent_tail GUARDED_BY(mutex) = nullptr;
    bool quit GUARDED_BY(mutex) = false;
    int quit_code GUARDED_BY(mutex) = 0;
    bool closed GUARDED_BY(mutex) = false;

    // The owner thread only (debug builds check it): whether its next wait
    // for a message spins before it sleeps, and the thread whose send it
    // ran last, which it spins for (see idle_wait in messages.cpp).
    bool spin_idle = true;
    std::weak_ptr<ThreadRecord> last_sender;  // weak: two queues never hold each other

    // Lock-free hints for the wait predicates; exact values under mutex.
    std::atomic<int> sent_count{0};
    std::atomic<int> posted_count{0};  // posted.size(), plus 1 while quit is set
    // QS_ bits of what arrived since the thread last looked at its queue
    // (GetQueueStatus, a take, MsgWaitForMultipleObjects): only that is new.
    // Set under mutex, read by wait predicates without it.
    std::atomic<UINT> arrived{0};
};

// The calling thread's queue, made on first use.
MessageQueue &current_queue();
// The calling thread's queue, or null when it has none yet.
MessageQueue *current_queue_if_any();

// SendMessageA to a window in hand: a direct call on the window's own
// thread, a queued call that waits for its result from any other thread.
// 0 when the send failed.
LRESULT send_message(const std::shared_ptr<Window> &w, UINT msg, WPARAM wp, LPARAM lp)
    EXCLUDES(window_mutex);

// What a sender does, while it waits, with the messages that other threads
// send to it: carries them out, or leaves them queued (SMTO_BLOCK).
enum class WhileWaiting { RunSent, Block };

// The send behind SendMessageA and SendMessageTimeoutA. From another
// thread it waits for the answer. timeout_ms is kForever or a time after
// which a message still queued is withdrawn. One that the receiver has
// begun by then is waited for, since lParam may point into the sender's
// frame, and counts as answered. Failed: the window or its thread was gone
// before the message could be queued; Released: they went while it waited.
enum class SendEnd { Answered, Failed, Released, TimedOut };
SendEnd send_and_wait(const std::shared_ptr<Window> &w, UINT msg, WPARAM wp, LPARAM lp,
                      WhileWaiting while_waiting, int timeout_ms, LRESULT *result)
    EXCLUDES(window_mutex);

// Fails the sends still queued to a window that has just been destroyed
// and releases their senders with 0.
void release_sends_to(const Window &w);

// Queues a call to the window's procedure on its thread without waiting
// (SendNotifyMessageA); a direct call on the window's own thread. Never
// waits, so it is safe where a thread unwinds. False when the window's
// thread has ended.
bool send_notify(const std::shared_ptr<Window> &w, UINT msg, WPARAM wp, LPARAM lp)
    EXCLUDES(window_mutex);

// Carries out the messages other threads have sent to the calling thread.
// Returns how many ran.
int run_sent_messages(MessageQueue &q) EXCLUDES(q.mutex, window_mutex);

// Whether a key is down on the calling thread (GetKeyState's answer): the
// key messages the thread has taken from its queue say so, WM_KEYDOWN(vk)
// setting it and WM_KEYUP(vk) clearing it. Controls read the Shift and Ctrl
// keys this way, as the display back ends wrap a keystroke in theirs.
bool key_down(WPARAM vk);

// Which posted messages a take matches, as GetMessageA's arguments say:
// hwnd null for any window's, (HWND)-1 for thread messages only; lo = hi =
// 0 for every message.
struct MessageFilter {
    HWND hwnd;
    UINT lo;
    UINT hi;
};
constexpr MessageFilter kAnyMessage{nullptr, 0, 0};

// How a take takes, as PeekMessageA's PM_ flags say it; combined with |.
enum class Take : unsigned {
    Look = 0,             // returns at once, leaving the message queued
    Remove = 1u << 0,     // takes the message out of the queue (PM_REMOVE)
    Wait = 1u << 1,       // waits until a message comes (GetMessageA)
    UntilSent = 1u << 2,  // with Wait: also returns after carrying out sent messages
};
constexpr Take operator|(Take a, Take b) {
    return static_cast<Take>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has(Take set, Take flag) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

// Takes the next posted message that matches the filter, carrying out sent
// messages first. WM_QUIT comes only when no other posted message matches.
// Got::Nothing: no message came (Take::Wait left out), or sent messages
// were carried out (Take::UntilSent), so that a modal loop can look at its
// own state again.
enum class Got { Message, Quit, Nothing };
Got take_message(MSG *out, MessageFilter filter, Take how) EXCLUDES(window_mutex);

// The next message of a modal loop (dialog box, message box, menu) on the
// calling thread, waiting for one. Got::Nothing after sent messages were
// carried out, so the loop can look at its own state again. On WM_QUIT the
// message is posted again for the enclosing loop, and the modal loop ends.
inline Got take_modal_message(MSG *m) {
    Got got = take_message(m, kAnyMessage, Take::Remove | Take::Wait | Take::UntilSent);
    if (got == Got::Quit) PostQuitMessage(static_cast<int>(m->wParam));
    return got;
}

}  // namespace compat
