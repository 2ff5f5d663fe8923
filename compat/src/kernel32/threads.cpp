// kernel32 threads on POSIX threads.
//
// A thread handle refers to the thread's ThreadRecord. TerminateThread asks
// the target to stop, wakes it from whatever layer wait it is in, and returns
// once it has ended, so the caller may release what the target was using.
#include <windows.h>
#include <errno.h>
#include <pthread.h>

#include "core/counters.h"
#include "core/handles.h"
#include "core/out_of_memory.h"
#include "core/thread_record.h"

namespace compat {

void (*thread_exit_hook)(ThreadRecord &) = nullptr;

namespace {

const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

struct ThreadObject final : KernelObject {
    std::shared_ptr<ThreadRecord> record;
};

struct StartBlock {
    std::shared_ptr<ThreadRecord> record;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
};

void finish_thread(ThreadRecord &t, DWORD code) {
    {
        // Set first for the exit hooks to read; GetExitCodeThread shows it
        // only once the thread has ended.
        MutexLock lock(t.exit_mutex);
        t.exit_code = code;
    }
    if (thread_exit_hook) thread_exit_hook(t);
    // Counted out before the end is announced, so whoever sees the end (a
    // TerminateThread or a wait that returns) also sees the count drop.
    live().threads.fetch_sub(1);
    std::vector<std::weak_ptr<ThreadRecord>> watchers;
    {
        MutexLock lock(t.exit_mutex);
        t.ended = true;
        watchers.swap(t.exit_watchers);
    }
    t.exit_cv.notify_all();
    for (auto &w : watchers)
        if (auto r = w.lock()) notify(*r);
}

void *trampoline(void *arg) {
    StartBlock *start = static_cast<StartBlock *>(arg);
    std::shared_ptr<ThreadRecord> record = start->record;
    LPTHREAD_START_ROUTINE routine = start->routine;
    LPVOID parameter = start->parameter;
    delete start;
    adopt_thread_record(record);
    DWORD code;
    try {
        stop_point("thread start");  // a thread stopped before it ran never runs
        code = routine(parameter);
    } catch (const ThreadExit &e) {
        code = e.code;
    }
    finish_thread(*record, code);
    release_thread_record();
    return nullptr;
}

std::shared_ptr<ThreadRecord> thread_of(HANDLE h) {
    if (h == kCurrentThreadPseudoHandle) return current_thread_shared();
    auto obj = lookup_handle(h);
    auto *thread = dynamic_cast<ThreadObject *>(obj.get());
    return thread ? thread->record : nullptr;
}

}  // namespace

// Registers the calling thread to be woken when `target` ends. Returns false
// when it has ended already.
bool watch_thread_exit(ThreadRecord &target) {
    // No reference to a record is made under the lock: the last one could
    // go there, and a record's end takes the registry's lock, which is
    // never taken under another.
    const std::shared_ptr<ThreadRecord> self = current_thread_shared();
    MutexLock lock(target.exit_mutex);
    if (target.ended) return false;
    // A thread that waits again and again (a message loop) is listed once;
    // entries of threads that have gone are dropped on the way.
    auto &watchers = target.exit_watchers;
    bool listed = false;
    for (size_t i = 0; i < watchers.size();) {
        if (watchers[i].expired()) {
            watchers[i] = watchers.back();
            watchers.pop_back();
            continue;
        }
        listed = listed || (!watchers[i].owner_before(self) && !self.owner_before(watchers[i]));
        ++i;
    }
    if (!listed) watchers.push_back(self);
    return true;
}

bool thread_has_ended(ThreadRecord &target) {
    MutexLock lock(target.exit_mutex);
    return target.ended;
}

std::shared_ptr<ThreadRecord> thread_from_handle(HANDLE h) { return thread_of(h); }

}  // namespace compat

using namespace compat;

// The new thread's record, wake channel, handle and start block are made
// here, on the calling thread, and the thread counts as live only once all
// of them exist: a failure of any leaves nothing behind and is reported as
// Win32 reports a thread that cannot be made.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE routine,
                           LPVOID parameter, DWORD flags, LPDWORD thread_id) {
    if (!routine || (flags & CREATE_SUSPENDED)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return or_out_of_memory<HANDLE>(nullptr, ERROR_NOT_ENOUGH_MEMORY, [&]() -> HANDLE {
        std::shared_ptr<ThreadRecord> record = make_thread_record();
        if (!record) {
            SetLastError(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES
                                                            : ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        record->created_by_layer = true;
        auto object = std::make_shared<ThreadObject>();
        object->record = record;
        auto start = std::make_unique<StartBlock>(StartBlock{record, routine, parameter});
        register_thread(record);  // the record's end takes it out again
        allocation_point();
        HANDLE handle = insert_handle(object);

        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (stack_size >= 65536) pthread_attr_setstacksize(&attr, stack_size);
        record->park_at = take_park_request();
        live().threads.fetch_add(1);
        pthread_t tid;
        const int rc = pthread_create(&tid, &attr, trampoline, start.get());
        pthread_attr_destroy(&attr);
        if (rc != 0) {  // no memory for its stack, or no thread to be had
            live().threads.fetch_sub(1);
            CloseHandle(handle);
            out_of_memory();
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        start.release();  // the new thread's now
        if (thread_id) *thread_id = record->id;
        return handle;
    });
}

void WINAPI ExitThread(DWORD code) {
    if (!current_thread().created_by_layer) {
        // Only layer threads have a trampoline to unwind to; ending any other
        // thread this way is a programming error.
        abort();
    }
    throw ThreadExit{code};
}

BOOL WINAPI TerminateThread(HANDLE h, DWORD code) {
    auto target = thread_of(h);
    if (!target) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (target.get() == &current_thread()) ExitThread(code);
    {
        MutexLock lock(target->exit_mutex);
        if (target->ended) return TRUE;
        if (!target->stop_requested.exchange(true)) target->stop_code.store(code);
    }
    notify(*target);
    MutexLock lock(target->exit_mutex);
    while (!target->ended) target->exit_cv.wait(target->exit_mutex);
    return TRUE;
}

BOOL WINAPI GetExitCodeThread(HANDLE h, LPDWORD code) {
    auto target = thread_of(h);
    if (!target || !code) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    MutexLock lock(target->exit_mutex);
    *code = target->ended ? target->exit_code : STILL_ACTIVE;
    return TRUE;
}

HANDLE WINAPI GetCurrentThread(void) { return kCurrentThreadPseudoHandle; }

DWORD WINAPI GetCurrentThreadId(void) { return current_thread().id; }

DWORD WINAPI GetThreadId(HANDLE h) {
    auto target = thread_of(h);
    return target ? target->id : 0;
}

DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD ms) {
    auto target = thread_of(h);
    if (!target || target.get() == &current_thread()) return WAIT_FAILED;
    note_site("WaitForSingleObject");
    // Without memory to be listed as a watcher the wait fails, as Win32's
    // does, rather than wait for an end it would not hear of.
    if (!or_out_of_memory(false, ERROR_NOT_ENOUGH_MEMORY, [&] {
            watch_thread_exit(*target);
            return true;
        }))
        return WAIT_FAILED;
    WaitEnd end = wait_until([&] { return thread_has_ended(*target); }, kNoDescriptor,
                             ms == INFINITE ? kForever : static_cast<int>(ms));
    return end == WaitEnd::Timeout ? WAIT_TIMEOUT : WAIT_OBJECT_0;
}
