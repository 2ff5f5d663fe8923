// Per-thread state of the compatibility layer: the stop request that
// TerminateThread raises, the wake-up channel every blocking wait listens on,
// and the thread's exit state.
//
// Stopping a thread is cooperative. TerminateThread sets stop_requested and
// wakes the target; the target notices at its next call into the layer (every
// wait goes through wait_until) and unwinds with ThreadExit, which the thread
// trampoline catches. RAII in the layer releases whatever the wait held.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/invariant.h"
#include "core/mutex.h"

namespace compat {

struct MessageQueue;  // user32; created on the first window or message call

// The exit code of a process that cannot go on: a thread the layer did not
// create cannot have its record (see current_thread). EX_OSERR of
// sysexits.h: the system refused what any program needs; distinct from the
// program's own codes (1 for a closed main window, 2 when the automation
// channel ends).
constexpr int kCannotGoOnExitCode = 71;

// Thrown to end a thread (ExitThread, or a stop request seen at a stop point).
// Never catch it except in the thread trampoline; catch (...) must rethrow.
struct ThreadExit {
    DWORD code;
};

struct ThreadRecord : std::enable_shared_from_this<ThreadRecord> {
    ThreadRecord();  // without a wake channel yet: see make_thread_record
    ~ThreadRecord();
    ThreadRecord(const ThreadRecord &) = delete;
    ThreadRecord &operator=(const ThreadRecord &) = delete;

    DWORD id = 0;
    bool created_by_layer = false;  // CreateThread made it; ExitThread may unwind it

    // Stop request (TerminateThread).
    std::atomic<bool> stop_requested{false};
    std::atomic<DWORD> stop_code{0};

    // Wake-up: a counter that notify() bumps, plus the wake channel for
    // sleeping (compat_os.h): wake[0] is polled and drained, wake[1]
    // signalled.
    std::atomic<uint32_t> wake_seq{0};
    std::atomic<bool> sleeping{false};
    int wake[2] = {-1, -1};
    // The CPU the thread last woke up or began to spin on (-1: not known),
    // for a partner deciding whether spinning could see it answer.
    std::atomic<int> cpu{-1};

    // Exit state.
    Mutex exit_mutex{"ThreadRecord::exit_mutex"};
    CondVar exit_cv;
    bool ended GUARDED_BY(exit_mutex) = false;
    DWORD exit_code GUARDED_BY(exit_mutex) = STILL_ACTIVE;

    // Threads blocked in WaitForSingleObject and the like on this one; each
    // is notified when this thread ends.
    std::vector<std::weak_ptr<ThreadRecord>> exit_watchers GUARDED_BY(exit_mutex);

    // The thread's message queue, made by user32 on first use.
    std::unique_ptr<MessageQueue, void (*)(MessageQueue *)> queue{nullptr, nullptr};

    // Stop points passed, for the test seam that parks a thread at its k-th
    // (CompatParkNextThreadAt). Touched by the thread alone once it runs.
    const char *site = "thread start";  // the call the thread is in
    bool site_waited = false;           // its wait has been counted already
    unsigned long park_at = 0;          // 0: never parks
    unsigned long points_passed = 0;
};

// Called on a layer thread after its procedure has returned or unwound, before
// it counts as ended: user32 destroys the thread's windows and releases the
// senders that still wait on its queue.
extern void (*thread_exit_hook)(ThreadRecord &);

// A new thread's record with its wake channel, made on the calling thread
// (CreateThread makes the new thread's here, so that a failure is the
// caller's to report). Null, with errno set, when either cannot be made:
// EMFILE or ENFILE when no descriptor is left for the channel, ENOMEM when
// memory is short. Nothing is left behind then.
std::shared_ptr<ThreadRecord> make_thread_record();

// For CreateThread: make the record findable by id, then adopt it on the new thread.
void register_thread(const std::shared_ptr<ThreadRecord> &t);
void adopt_thread_record(const std::shared_ptr<ThreadRecord> &t);
void release_thread_record();

// The record of the calling thread; made on first use for threads the layer
// did not create (the main thread, test threads). A thread whose record
// cannot be made could not wait for anything, nor be woken: the process
// ends then, saying why on standard error ("quorvane: ..."), with exit code
// kCannotGoOnExitCode.
ThreadRecord &current_thread();
std::shared_ptr<ThreadRecord> current_thread_shared();

// Debug builds check the rules that give state to one thread alone (a
// queue's owner, a window's thread): QV_ASSERT_OWNER(t) ends the program,
// saying where, when the calling thread is not t, a ThreadRecord. Builds
// with NDEBUG leave the check out and, as assert does, never evaluate the
// argument (sizeof only keeps what it names in use).
#ifdef NDEBUG
#define QV_ASSERT_OWNER(owner) static_cast<void>(sizeof(owner))
#else
#define QV_ASSERT_OWNER(owner) ::compat::assert_owner((owner), __FILE__, __LINE__)
#endif
void assert_owner(const ThreadRecord &owner, const char *file, int line);

// Looks up a thread by id (for GetWindowThreadProcessId users and queues).
std::shared_ptr<ThreadRecord> find_thread(DWORD id);

// Wakes the thread from a wait; safe from any thread.
void notify(ThreadRecord &t);

// Unwinds the calling thread if it has been asked to stop.
//
// Stop points are the only places where a stop takes effect: the entry of a
// call that starts something (a socket call), the start of a thread, and
// every blocking wait. A call that releases something (closesocket,
// GlobalFree) is never one: its caller has already let go of what it
// releases, so a stop there would lose it.
//
// stop_point(site) is a call's entry, named for the seam that parks a thread
// at a chosen point; the plain form re-tests inside a wait and is not counted.
void stop_point();
void stop_point(const char *site);
// Names the call the thread is in, for the waits that follow it, where the
// call has no stop point of its own at its entry.
void note_site(const char *site);
// The first blocking wait of a call: counted as a point of its own, once a
// call however often the call waits, so that a run's points are the same
// every time. A call that may find its answer without waiting (a message box
// already answered) calls it itself, so that the point is there either way.
void wait_point();
// The count CompatParkNextThreadAt armed, taken by the next CreateThread.
unsigned long take_park_request();

// Thread handles (kernel32): the record a handle names (the pseudo handle of
// GetCurrentThread included), and waiting for a thread's end.
std::shared_ptr<ThreadRecord> thread_from_handle(HANDLE h);
bool watch_thread_exit(ThreadRecord &target)  // false: it has ended already
    EXCLUDES(target.exit_mutex);
bool thread_has_ended(ThreadRecord &target) EXCLUDES(target.exit_mutex);

// A descriptor that also ends a wait, once poll finds it ready for events.
struct Descriptor {
    int fd;
    short events;
};
constexpr Descriptor kNoDescriptor{-1, 0};
// The time-out of a wait that has no deadline.
constexpr int kForever = -1;

// Blocks the calling thread until ready() is true, the descriptor becomes
// ready, or timeout_ms pass. Every wake-up re-tests ready(). A stop request
// unwinds the thread from inside the wait. Returns the reason the wait
// ended.
enum class WaitEnd { Ready, Descriptor, Timeout };
template <class Pred>
WaitEnd wait_until(Pred ready, Descriptor descriptor = kNoDescriptor, int timeout_ms = kForever);

// wait_until for a waiter that knows which thread will end its wait: it
// spins up to `spins` times before it sleeps, but only while that partner
// can run beside it. Waking a sleeping thread costs tens of microseconds on
// these virtual machines, a spinning one well under one; but a partner that
// waits for the very CPU the spinner holds cannot answer until the spinner
// lets go, so spinning then only delays both. (A partner that sleeps has
// usually just been woken by the spinner, and wakes on a CPU of its own.)
template <class Pred>
WaitEnd wait_until_spinning(int spins, const ThreadRecord *partner, Pred ready,
                            int timeout_ms = kForever);

// Non-template core of wait_until: one sleep on the wake channel (and the
// descriptor). Returns true when the descriptor became ready. `seen` is the
// wake_seq value observed before ready() was last tested, so a notify after
// that test is never lost.
bool sleep_once(ThreadRecord &t, uint32_t seen, Descriptor descriptor, int timeout_ms);
int64_t monotonic_ms();

// How long a waiter spins at most before it sleeps.
extern std::atomic<int> spin_iterations;

// The CPU the calling thread runs on, -1 where the host cannot say.
int current_cpu();
// Whether the machine has more than one CPU online.
bool several_cpus();

// Whether the partner can run beside a thread on my_cpu: it was last seen on
// another CPU, or either CPU is not known (a host that cannot say, a partner
// not yet seen) and the machine has another CPU it may be on.
inline bool partner_can_run(const ThreadRecord &partner, int my_cpu) {
    const int cpu = partner.cpu.load(std::memory_order_relaxed);
    if (cpu < 0 || my_cpu < 0) return several_cpus();
    return cpu != my_cpu;
}

// One step of a spin: tells the CPU that this is a busy wait.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield" ::: "memory");
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}

namespace detail {

// Spins while the partner can run, until the wake count moves from seen or the
// spins are used up; true when it moved.
bool spin_for_wake(ThreadRecord &t, uint32_t seen, int spins, const ThreadRecord &partner);

template <class Pred>
WaitEnd wait(Pred ready, Descriptor descriptor, int timeout_ms, int spins,
             const ThreadRecord *partner) {
    QV_ASSERT(!holds_a_lock(), "no lock is held across a wait");
    ThreadRecord &t = current_thread();
    const int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
    wait_point();
    for (;;) {
        stop_point();
        uint32_t seen = t.wake_seq.load(std::memory_order_acquire);
        if (ready()) return WaitEnd::Ready;
        if (partner && spins > 0 && spin_for_wake(t, seen, spins, *partner)) continue;
        int left = kForever;
        if (deadline >= 0) {
            int64_t now = monotonic_ms();
            if (now >= deadline) return WaitEnd::Timeout;
            left = static_cast<int>(deadline - now);
        }
        if (sleep_once(t, seen, descriptor, left)) return WaitEnd::Descriptor;
    }
}

}  // namespace detail

template <class Pred>
WaitEnd wait_until(Pred ready, Descriptor descriptor, int timeout_ms) {
    return detail::wait(ready, descriptor, timeout_ms, 0, nullptr);
}

template <class Pred>
WaitEnd wait_until_spinning(int spins, const ThreadRecord *partner, Pred ready, int timeout_ms) {
    return detail::wait(ready, kNoDescriptor, timeout_ms, spins, partner);
}

}  // namespace compat
