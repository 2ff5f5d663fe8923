// Arbitrary input text through the check run: the line walk, the wildcard
// split and expansion, and the per-address step, with the blacklist exchange
// in memory and a small database. The worker runs as in the program; message
// boxes (the refusal of a large range) are pressed by a stand-in user.
//
// A range of two wildcard parts is 65,536 exchanges, which would make such
// an input cost seconds, and the exchanges after the first few hundred only
// repeat the same steps. So once the network has answered
// kExchangesPerInput requests, the target stops the worker the way the
// results window's Close does, and checks that the clean-up Close runs
// leaves nothing behind, as after a run that ended by itself.
#include <winsock2.h>
#include <windows.h>
#include <compat_seams.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "blacklist/blacklist_query.h"
#include "engine/check_run.h"
#include "memory_network.h"
#include "qqwry_builder.h"
#include "run_state.h"
#include "user_stand_in.h"

namespace {

// Longer texts only repeat what shorter ones reach, at a higher cost.
const size_t kLongestText = 200;
// Two whole ranges of one wildcard part (256 addresses each), or one with
// the lines around it: every step of the walk and of the expansion, the
// end of a range and the lines after it included, is still reached.
const size_t kExchangesPerInput = 512;
// Posted to the waker window by the kExchangesPerInput-th answer.
const UINT kEnoughExchanges = WM_USER + 1;

void Check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "fuzz_engine: %s\n", what);
        abort();
    }
}

// A window of the fuzzing thread that the worker's exchanges post to, so
// the thread's wait on the worker also ends when enough have been answered.
HWND Waker() {
    static HWND waker =
        CreateWindowExA(0, "Static", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    Check(waker != nullptr, "no waker window");
    return waker;
}

// The layer reports a thread ended before the thread has let go of its
// thread-locals and its record. Freed after this input's end, they would
// count for libFuzzer as memory this input kept, and each such input would
// cost a run again and a scan of the whole heap for leaks. So the worker
// marks its thread, and the input ends only once the thread is gone: a
// thread's key destructors run after its procedure has returned and its
// C++ thread-locals have been destroyed.
sem_t worker_gone;
pthread_key_t gone_key;
std::atomic<bool> worker_ran{false};

void MarkGone(void *) { sem_post(&worker_gone); }

// CheckWorker as the program starts it, on a thread marked as above. A stop
// or ExitThread unwinds through here as through the program's worker.
DWORD WINAPI MarkedWorker(LPVOID results_window) {
    pthread_setspecific(gone_key, &worker_gone);
    worker_ran = true;
    return CheckWorker(results_window);
}

void WaitUntilWorkerGone() {
    if (!worker_ran.exchange(false)) return;  // stopped before it began
    while (sem_wait(&worker_gone) != 0) Check(errno == EINTR, "sem_wait failed");
}

void DropMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// As the results window's Close: a worker that still runs is stopped and
// waited for, the connection it may have had open is closed, and the
// wildcard list it may have held is freed.
void StopWorker(HANDLE worker) {
    DWORD code = 0;
    Check(GetExitCodeThread(worker, &code) != 0, "no exit code");
    if (code == STILL_ACTIVE && TerminateThread(worker, STILL_ACTIVE)) {
        Check(WaitForSingleObject(worker, INFINITE) == WAIT_OBJECT_0, "stopped worker did not end");
        CloseStoppedQuery();
    }
    if (Run.wildcardList != nullptr) {
        GlobalFree(Run.wildcardList);
        Run.wildcardList = nullptr;
    }
}

// Waits for the worker's end; true when it was stopped on the way.
bool RunToEndOrStop(HANDLE worker) {
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) return false;
        Check(woke == WAIT_OBJECT_0 + 1, "the wait on the worker failed");
        MSG msg;
        bool enough = false;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            enough = enough || msg.message == kEnoughExchanges;
        if (enough) {
            StopWorker(worker);
            return true;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static char dir[] = "/tmp/qv-fuzz-engine-XXXXXX";
    Check(mkdtemp(dir) != nullptr, "no temporary directory");
    Check(chdir(dir) == 0, "cannot enter the temporary directory");
    QqwryBuilder db;
    db.Add(Ip(0, 0, 0, 0), Ip(127, 255, 255, 255), "中国", "北京");
    db.Add(Ip(128, 0, 0, 0), Ip(255, 255, 255, 255), "美国", "", CountryForm::Mode1Then2,
           AreaForm::Unknown);
    db.Write();
    Check(sem_init(&worker_gone, 0, 0) == 0, "no semaphore");
    Check(pthread_key_create(&gone_key, MarkGone) == 0, "no thread key");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The stand-in user keeps every box it has seen, so one per input:
    // kept from input to input, it would grow by each box shown, which
    // libFuzzer takes for memory each such input holds on to, until it
    // stops looking for leaks after every input.
    AutoDismisser user;
    const HWND waker = Waker();
    MemoryNetwork net;
    net.SetOnAnswer([waker](size_t answered) {
        if (answered == kExchangesPerInput) PostMessageA(waker, kEnoughExchanges, 0, 0);
    });
    if (size > kLongestText) size = kLongestText;
    CompatResourceCounts before = CompatGetResourceCounts();

    char *copy = static_cast<char *>(GlobalAlloc(GMEM_ZEROINIT, size + 2));
    memcpy(copy, data, size);
    Run.inputCopy = copy;
    HANDLE worker = CreateThread(nullptr, 0, MarkedWorker, nullptr, 0, nullptr);
    Check(worker != nullptr, "no worker");
    const bool stopped = RunToEndOrStop(worker);
    DropMessages();  // the post of a worker that ended before this thread woke for it
    DWORD code = 0;
    GetExitCodeThread(worker, &code);
    CloseHandle(worker);
    WaitUntilWorkerGone();
    // A worker that returned holds no list; one that ended itself may hold
    // one only when the failure rule ended it, which cannot happen here.
    if (!stopped) Check(Run.wildcardList == nullptr, "a wildcard list was left behind");
    Check(code == 0 || code == STILL_ACTIVE, "unexpected exit code");
    Run.inputCopy = nullptr;
    GlobalFree(copy);

    CompatResourceCounts after = CompatGetResourceCounts();
    Check(after.global_blocks == before.global_blocks, "global memory leaked");
    Check(after.sockets == before.sockets, "sockets leaked");
    Check(after.threads == before.threads, "threads left running");
    Check(after.handles == before.handles, "handles left open");
    Check(after.windows == before.windows, "windows left behind");
    return 0;
}
