#include "core/thread_record.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include <compat_seams.h>

#include "core/out_of_memory.h"
#include "os/host.h"
#include "os/os_calls.h"

namespace compat {

std::atomic<int> spin_iterations{2000};

namespace {

Mutex registry_mutex{"registry_mutex"};
std::unordered_map<DWORD, std::weak_ptr<ThreadRecord>> &registry() REQUIRES(registry_mutex) {
    static auto *map = new std::unordered_map<DWORD, std::weak_ptr<ThreadRecord>>();
    return *map;
}
std::atomic<DWORD> next_thread_id{0x100};

// The calling thread's record. A plain pointer, so that a thread the layer
// starts touches no thread-local with a destructor, whose registration
// could fail for want of memory and end the process (the C library gives
// up then): a layer thread's record is held by its trampoline.
thread_local ThreadRecord *this_thread_record = nullptr;

// A foreign thread's reference to its record, let go as the thread ends.
struct ForeignRecord {
    std::shared_ptr<ThreadRecord> record;
    ~ForeignRecord() { this_thread_record = nullptr; }
};
thread_local ForeignRecord foreign_record;

}  // namespace

ThreadRecord::ThreadRecord() { id = next_thread_id.fetch_add(4); }

ThreadRecord::~ThreadRecord() {
    {
        MutexLock lock(registry_mutex);
        registry().erase(id);
    }
    if (wake[0] >= 0) os().wake_close(wake);
}

std::shared_ptr<ThreadRecord> make_thread_record() {
    std::shared_ptr<ThreadRecord> t;
    try {
        allocation_point();
        t = std::make_shared<ThreadRecord>();
    } catch (const std::bad_alloc &) {
        out_of_memory();
        errno = ENOMEM;
        return nullptr;
    }
    // Without a wake channel no wait of the thread could be stopped.
    if (CompatInjectedFailure(COMPAT_CALL_WAKE_MAKE) || os().wake_make(t->wake) != 0) {
        const int error = errno;
        t->wake[0] = t->wake[1] = -1;  // wake_make leaves nothing open when it fails
        if (error == ENOMEM) out_of_memory();
        errno = error;
        return nullptr;  // errno: why
    }
    return t;
}

void register_thread(const std::shared_ptr<ThreadRecord> &t) {
    MutexLock lock(registry_mutex);
    registry()[t->id] = t;
}

namespace {

// The end of a process one of whose own threads cannot have a record. The
// text is fixed, as there may be no memory to build one; the program's main
// thread makes its record before it opens a display (compat_main.cpp), so
// no terminal is taken yet that would hide the line or need putting back.
[[noreturn]] void cannot_go_on(int error) {
    static const char kNoDescriptor[] =
        "quorvane: too many open files: no descriptor is left for a thread to wait on\n";
    static const char kNoMemory[] = "quorvane: out of memory: a thread cannot be given its state\n";
    const bool descriptors = error == EMFILE || error == ENFILE;
    const char *text = descriptors ? kNoDescriptor : kNoMemory;
    const size_t length = descriptors ? sizeof kNoDescriptor - 1 : sizeof kNoMemory - 1;
    ssize_t written = write(STDERR_FILENO, text, length);
    (void)written;  // nothing more can be done if standard error is gone
    _exit(kCannotGoOnExitCode);
}

}  // namespace

std::shared_ptr<ThreadRecord> current_thread_shared() {
    if (this_thread_record) return this_thread_record->shared_from_this();
    std::shared_ptr<ThreadRecord> t = make_thread_record();
    if (!t) cannot_go_on(errno);
    try {
        register_thread(t);
    } catch (const std::bad_alloc &) {
        cannot_go_on(ENOMEM);
    }
    foreign_record.record = t;
    this_thread_record = t.get();
    return t;
}

ThreadRecord &current_thread() {
    return this_thread_record ? *this_thread_record : *current_thread_shared();
}

void assert_owner(const ThreadRecord &owner, const char *file, int line) {
    const ThreadRecord &me = current_thread();
    if (&me == &owner) return;
    fprintf(stderr, "%s:%d: thread %lu is not the owner, thread %lu\n", file, line,
            static_cast<unsigned long>(me.id), static_cast<unsigned long>(owner.id));
    abort();
}

// Used by CreateThread's trampoline: the new thread adopts the record that
// its creator made (so the handle exists before the thread runs).
// The record is registered already and its caller holds it for as long as
// the thread runs.
void adopt_thread_record(const std::shared_ptr<ThreadRecord> &t) { this_thread_record = t.get(); }

void release_thread_record() { this_thread_record = nullptr; }

std::shared_ptr<ThreadRecord> find_thread(DWORD id) {
    MutexLock lock(registry_mutex);
    auto it = registry().find(id);
    return it == registry().end() ? nullptr : it->second.lock();
}

void notify(ThreadRecord &t) {
    t.wake_seq.fetch_add(1, std::memory_order_seq_cst);
    if (t.sleeping.load(std::memory_order_seq_cst)) os().wake_signal(t.wake[1]);
}

void stop_point() {
    ThreadRecord &t = current_thread();
    if (t.stop_requested.load(std::memory_order_acquire))
        throw ThreadExit{t.stop_code.load(std::memory_order_relaxed)};
}

namespace {

std::atomic<unsigned long> park_next_thread{0};
Mutex parked_mutex{"parked_mutex"};
std::string &parked_point() REQUIRES(parked_mutex) {
    static auto *point = new std::string();
    return *point;
}

// The seam's parking: the thread stays at this point, taking nothing, until
// it is asked to stop, and then ends from here as a stop at this point would.
void park(ThreadRecord &t, const std::string &point) {
    {
        MutexLock lock(parked_mutex);
        parked_point() = point;
    }
    for (;;) {
        uint32_t seen = t.wake_seq.load(std::memory_order_acquire);
        if (t.stop_requested.load(std::memory_order_acquire)) break;
        sleep_once(t, seen, kNoDescriptor, kForever);
    }
    {
        MutexLock lock(parked_mutex);
        parked_point().clear();
    }
    stop_point();
}

void count_point(ThreadRecord &t, bool waiting) {
    QV_ASSERT_OWNER(t);  // its stop points are the thread's alone once it runs
    if (t.park_at == 0 || ++t.points_passed != t.park_at) return;
    park(t, waiting ? std::string(t.site) + ", waiting" : std::string(t.site));
}

}  // namespace

void stop_point(const char *site) {
    ThreadRecord &t = current_thread();
    t.site = site;
    t.site_waited = false;
    count_point(t, false);
    stop_point();
}

void note_site(const char *site) {
    ThreadRecord &t = current_thread();
    t.site = site;
    t.site_waited = false;
}

void wait_point() {
    ThreadRecord &t = current_thread();
    if (t.site_waited) return;
    t.site_waited = true;
    count_point(t, true);
}

// CreateThread hands the armed count to the thread it makes.
unsigned long take_park_request() { return park_next_thread.exchange(0); }

}  // namespace compat

void CompatParkNextThreadAt(unsigned long k) { compat::park_next_thread.store(k); }

int CompatParkedPoint(char *buffer, size_t size) {
    compat::MutexLock lock(compat::parked_mutex);
    const std::string &point = compat::parked_point();
    if (buffer && size > 0) {
        size_t n = point.size() < size - 1 ? point.size() : size - 1;
        memcpy(buffer, point.data(), n);
        buffer[n] = '\0';
    }
    return point.empty() ? 0 : 1;
}

namespace compat {

int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int current_cpu() { return host::current_cpu(); }
bool several_cpus() { return host::several_cpus(); }

namespace detail {

bool spin_for_wake(ThreadRecord &t, uint32_t seen, int spins, const ThreadRecord &partner) {
    const int me = current_cpu();
    t.cpu.store(me, std::memory_order_relaxed);
    for (int i = 0; i < spins; ++i) {
        if (t.wake_seq.load(std::memory_order_acquire) != seen) return true;
        // Checked now and then: a partner put on this CPU meanwhile cannot
        // answer while this thread spins.
        if (i % 64 == 0 && !partner_can_run(partner, me)) break;
        cpu_relax();
    }
    return t.wake_seq.load(std::memory_order_acquire) != seen;
}

}  // namespace detail

bool sleep_once(ThreadRecord &t, uint32_t seen, Descriptor descriptor, int timeout_ms) {
    // Either this thread sees notify's new wake_seq below, or notify sees
    // sleeping set and signals the channel: the store must not pass the
    // load. An exchange rather than a plain store, since a read-modify-write
    // keeps that order also where a store-release and a later load-acquire
    // are given only release and acquire order: qemu-user on an x86 host
    // runs Arm's STLR and LDAR so, and the thread slept through its wake-up.
    // On x86 the two are the same instruction.
    t.sleeping.exchange(true, std::memory_order_seq_cst);
    if (t.wake_seq.load(std::memory_order_seq_cst) != seen) {
        t.sleeping.store(false, std::memory_order_relaxed);
        return false;
    }
    pollfd fds[2] = {{t.wake[0], POLLIN, 0}, {descriptor.fd, descriptor.events, 0}};
    int r = poll(fds, descriptor.fd >= 0 ? 2 : 1, timeout_ms);
    t.sleeping.store(false, std::memory_order_relaxed);
    t.cpu.store(current_cpu(), std::memory_order_relaxed);
    os().wake_drain(t.wake[0]);
    if (r < 0) return false;  // EINTR: the caller re-tests and sleeps again
    return descriptor.fd >= 0 && (fds[1].revents != 0);
}

}  // namespace compat
