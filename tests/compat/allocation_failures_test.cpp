// What each Win32 call of the program does when memory or descriptors run
// out inside it: it fails as Win32 reports the lack (its failure value and
// last error), and leaves nothing it had begun behind: the layer's object
// counts, the open descriptors and the state it touched are as before, and
// the same call works again once the failure is lifted. The failures are
// the layer's seam (compat_os.h): its allocation points and the test
// programs' counted malloc and calloc (COMPAT_CALL_MEMORY), a thread's wake
// channel and the host's socket call.
//
// POSIX only: the allocation points are the layer's own, and Win32 has no
// way to make one of its own allocations fail.
#include <winsock2.h>
#include <windows.h>
#include <compat_os.h>
#include <compat_seams.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/out_of_memory.h"
#include "test_windows.h"

namespace {

constexpr int kResults = 101;  // the program's results dialog

// Lifts whatever a test armed, however it ends.
struct Disarm {
    ~Disarm() { CompatFailNothing(); }
};

std::set<int> OpenDescriptors() {
    std::set<int> open;
    for (int fd = 0; fd < 4096; ++fd)
        if (fcntl(fd, F_GETFD) != -1) open.insert(fd);
    return open;
}

// The descriptors open in now that were not in before. (Not the other way
// round: a thread of an earlier row that has ended may close its wake
// channel a moment later.)
std::string NewDescriptors(const std::set<int> &before, const std::set<int> &now) {
    std::string opened;
    for (int fd : now)
        if (!before.count(fd)) opened += std::to_string(fd) + " ";
    return opened;
}

std::string Describe(const CompatResourceCounts &c) {
    return "blocks " + std::to_string(c.global_blocks) + ", windows " + std::to_string(c.windows) +
           ", threads " + std::to_string(c.threads) + ", handles " + std::to_string(c.handles) +
           ", sockets " + std::to_string(c.sockets) + ", hooks " + std::to_string(c.hooks);
}

DWORD WINAPI Nothing(LPVOID) { return 0; }

INT_PTR CALLBACK CountInit(HWND, UINT msg, WPARAM, LPARAM count) {
    if (msg == WM_INITDIALOG) ++*reinterpret_cast<int *>(count);
    return msg == WM_INITDIALOG;
}

LRESULT Lines(HWND list) { return SendMessageA(list, LB_GETCOUNT, 0, 0); }

std::string LineText(HWND list, LRESULT i) {
    char text[64] = "";
    SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    return text;
}

// A thread of its own that adds lines to a list as the program's worker
// does, while the test's thread takes messages. It makes its record in the
// layer as it starts, so that a failure armed later meets the send alone.
class Sender {
public:
    Sender() : thread_([this] { Serve(); }) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return started_; });
    }
    ~Sender() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The add's answer; the calling thread carries out the send meanwhile.
    LRESULT Add(HWND list, const char *text) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            list_ = list;
            text_ = text;
            done_ = false;
        }
        changed_.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (done_) return answer_;
            }
            if (std::chrono::steady_clock::now() > deadline) return LB_ERR;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            Pump();
        }
    }

private:
    void Serve() {
        GetCurrentThreadId();
        std::unique_lock<std::mutex> lock(mutex_);
        started_ = true;
        changed_.notify_all();
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || text_ != nullptr; });
            if (stopping_) return;
            const HWND list = list_;
            const char *text = text_;
            text_ = nullptr;
            lock.unlock();
            const LRESULT answer =
                SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
            lock.lock();
            answer_ = answer;
            done_ = true;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool stopping_ = false;
    HWND list_ = nullptr;
    const char *text_ = nullptr;
    bool done_ = false;
    LRESULT answer_ = 0;
    std::thread thread_;
};

class AllocationFailures : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
        owner_ = Popup("owner");
        ASSERT_NE(owner_, nullptr);
        list_ = CreateWindowExA(0, "LISTBOX", "", WS_CHILD | LBS_SORT, 0, 0, 100, 100, owner_,
                                reinterpret_cast<HMENU>(7), nullptr, nullptr);
        ASSERT_NE(list_, nullptr);
        // A thread's first call into the layer makes its record; this
        // thread's is made, and the sender's below is made before the send.
        GetCurrentThreadId();
    }
    void TearDown() override {
        DestroyWindow(owner_);
        WSACleanup();
    }

    HWND owner_ = nullptr;
    HWND list_ = nullptr;
    int inits_ = 0;
    Sender sender_;  // WM_INITDIALOGs the dialog rows' procedure heard
};

TEST_F(AllocationFailures, EachCallFailsAsWin32DoesAndLeavesNothing) {
    auto handle = [](auto h) { return reinterpret_cast<LONG_PTR>(h); };
    struct Row {
        const char *name;
        CompatCallKind kind;  // the failure armed: the k-th call of kind fails with error
        unsigned long k;
        int error;
        std::function<LONG_PTR()> call;                // releases what it made when it succeeds
        LONG_PTR failed;                               // the call's answer when it fails
        DWORD last_error;                              // 0: the call sets none
        std::function<std::string()> state = nullptr;  // what else must be as before
        bool again = true;  // whether the same call is made again, unarmed
    };
    const Row rows[] = {
        {"GlobalAlloc: the block", COMPAT_CALL_MEMORY, 1, ENOMEM,
         [&] {
             HGLOBAL h = GlobalAlloc(GMEM_ZEROINIT, 64);
             if (h) GlobalFree(h);
             return handle(h);
         },
         0, ERROR_NOT_ENOUGH_MEMORY},
        {"GlobalAlloc: its record", COMPAT_CALL_MEMORY, 2, ENOMEM,
         [&] {
             HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 64);
             if (h) GlobalFree(h);
             return handle(h);
         },
         0, ERROR_NOT_ENOUGH_MEMORY},
        {"CreateThread: the thread's record", COMPAT_CALL_MEMORY, 1, ENOMEM,
         [&] {
             HANDLE h = CreateThread(nullptr, 0, Nothing, nullptr, 0, nullptr);
             if (h) {
                 WaitForSingleObject(h, INFINITE);
                 CloseHandle(h);
             }
             return handle(h);
         },
         0, ERROR_NOT_ENOUGH_MEMORY},
        {"CreateThread: its handle", COMPAT_CALL_MEMORY, 2, ENOMEM,
         [&] {
             HANDLE h = CreateThread(nullptr, 0, Nothing, nullptr, 0, nullptr);
             if (h) {
                 WaitForSingleObject(h, INFINITE);
                 CloseHandle(h);
             }
             return handle(h);
         },
         0, ERROR_NOT_ENOUGH_MEMORY},
        {"CreateThread: no descriptor for the wake channel", COMPAT_CALL_WAKE_MAKE, 1, EMFILE,
         [&] {
             HANDLE h = CreateThread(nullptr, 0, Nothing, nullptr, 0, nullptr);
             if (h) {
                 WaitForSingleObject(h, INFINITE);
                 CloseHandle(h);
             }
             return handle(h);
         },
         0, ERROR_TOO_MANY_OPEN_FILES},
        {"CreateThread: no descriptor in the system", COMPAT_CALL_WAKE_MAKE, 1, ENFILE,
         [&] {
             HANDLE h = CreateThread(nullptr, 0, Nothing, nullptr, 0, nullptr);
             if (h) {
                 WaitForSingleObject(h, INFINITE);
                 CloseHandle(h);
             }
             return handle(h);
         },
         0, ERROR_TOO_MANY_OPEN_FILES},
        {"CreateThread: no memory for the wake channel", COMPAT_CALL_WAKE_MAKE, 1, ENOMEM,
         [&] {
             HANDLE h = CreateThread(nullptr, 0, Nothing, nullptr, 0, nullptr);
             if (h) {
                 WaitForSingleObject(h, INFINITE);
                 CloseHandle(h);
             }
             return handle(h);
         },
         0, ERROR_NOT_ENOUGH_MEMORY},
        {"socket: its record", COMPAT_CALL_MEMORY, 1, ENOMEM,
         [&] {
             SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
             if (s != INVALID_SOCKET) closesocket(s);
             return static_cast<LONG_PTR>(s);
         },
         static_cast<LONG_PTR>(INVALID_SOCKET), WSAENOBUFS},
        {"socket: no descriptor left", COMPAT_CALL_SOCKET, 1, EMFILE,
         [&] {
             SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
             if (s != INVALID_SOCKET) closesocket(s);
             return static_cast<LONG_PTR>(s);
         },
         static_cast<LONG_PTR>(INVALID_SOCKET), WSAEMFILE},
        {"socket: no descriptor in the system", COMPAT_CALL_SOCKET, 1, ENFILE,
         [&] {
             SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
             if (s != INVALID_SOCKET) closesocket(s);
             return static_cast<LONG_PTR>(s);
         },
         static_cast<LONG_PTR>(INVALID_SOCKET), WSAEMFILE},
        {"socket: no buffer space in the host", COMPAT_CALL_SOCKET, 1, ENOBUFS,
         [&] {
             SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
             if (s != INVALID_SOCKET) closesocket(s);
             return static_cast<LONG_PTR>(s);
         },
         static_cast<LONG_PTR>(INVALID_SOCKET), WSAENOBUFS},
        {"CreateWindowExA: a top-level window", COMPAT_CALL_MEMORY, 1, ENOMEM,
         [&] {
             HWND h = Popup("top");
             if (h) DestroyWindow(h);
             return handle(h);
         },
         0, ERROR_NOT_ENOUGH_MEMORY},
        {"CreateWindowExA: a child", COMPAT_CALL_MEMORY, 1, ENOMEM,
         [&] {
             HWND h = CreateWindowExA(0, "BUTTON", "child", WS_CHILD, 0, 0, 10, 10, owner_,
                                      reinterpret_cast<HMENU>(8), nullptr, nullptr);
             if (h) DestroyWindow(h);
             return handle(h);
         },
         0, ERROR_NOT_ENOUGH_MEMORY,
         [&] {
             return GetDlgItem(owner_, 8) ? std::string("the parent lists the child")
                                          : std::string();
         }},
        {"CreateDialogParamA: the dialog", COMPAT_CALL_MEMORY, 1, ENOMEM,
         [&] {
             HWND h = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kResults),
                                         owner_, CountInit, reinterpret_cast<LPARAM>(&inits_));
             if (h) DestroyWindow(h);
             return handle(h);
         },
         0, ERROR_NOT_ENOUGH_MEMORY,
         [&] { return inits_ != 0 ? std::string("its procedure was told") : std::string(); }},
        {"CreateDialogParamA: one of its controls", COMPAT_CALL_MEMORY, 3, ENOMEM,
         [&] {
             HWND h = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kResults),
                                         owner_, CountInit, reinterpret_cast<LPARAM>(&inits_));
             if (h) DestroyWindow(h);
             return handle(h);
         },
         0, ERROR_NOT_ENOUGH_MEMORY,
         [&] { return inits_ != 0 ? std::string("its procedure was told") : std::string(); }},
        {"MessageBoxA: the box's state", COMPAT_CALL_MEMORY, 1, ENOMEM,
         [&] { return static_cast<LONG_PTR>(MessageBoxA(owner_, "text", "caption", MB_OK)); }, 0,
         ERROR_NOT_ENOUGH_MEMORY,
         [&] { return IsWindowEnabled(owner_) ? std::string() : "the owner is disabled"; }, false},
        {"MessageBoxA: the box", COMPAT_CALL_MEMORY, 2, ENOMEM,
         [&] { return static_cast<LONG_PTR>(MessageBoxA(owner_, "text", "caption", MB_OK)); }, 0,
         ERROR_NOT_ENOUGH_MEMORY,
         [&] { return IsWindowEnabled(owner_) ? std::string() : "the owner is disabled"; }, false},
        {"MessageBoxA: its text", COMPAT_CALL_MEMORY, 3, ENOMEM,
         [&] { return static_cast<LONG_PTR>(MessageBoxA(owner_, "text", "caption", MB_OK)); }, 0,
         ERROR_NOT_ENOUGH_MEMORY,
         [&] { return IsWindowEnabled(owner_) ? std::string() : "the owner is disabled"; }, false},
        {"MessageBoxA: its button", COMPAT_CALL_MEMORY, 4, ENOMEM,
         [&] { return static_cast<LONG_PTR>(MessageBoxA(owner_, "text", "caption", MB_OK)); }, 0,
         ERROR_NOT_ENOUGH_MEMORY,
         [&] { return IsWindowEnabled(owner_) ? std::string() : "the owner is disabled"; }, false},
        {"SetWindowsHookExA", COMPAT_CALL_MEMORY, 1, ENOMEM,
         [&] {
             HHOOK h = SetWindowsHookExA(
                 WH_MSGFILTER, [](int, WPARAM, LPARAM) -> LRESULT { return 0; }, nullptr,
                 GetCurrentThreadId());
             if (h) UnhookWindowsHookEx(h);
             return handle(h);
         },
         0, ERROR_NOT_ENOUGH_MEMORY},
        {"LB_ADDSTRING", COMPAT_CALL_MEMORY, 1, ENOMEM,
         [&] {
             LRESULT at = SendMessageA(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("line"));
             if (at >= 0) SendMessageA(list_, LB_RESETCONTENT, 0, 0);
             return static_cast<LONG_PTR>(at);
         },
         LB_ERRSPACE, 0, [&] { return Lines(list_) != 0 ? std::string("a line was added") : ""; }},
        {"LB_ADDSTRING sent from another thread", COMPAT_CALL_MEMORY, 1, ENOMEM,
         [&] {
             LRESULT at = sender_.Add(list_, "line");
             if (at >= 0) SendMessageA(list_, LB_RESETCONTENT, 0, 0);
             return static_cast<LONG_PTR>(at);
         },
         LB_ERRSPACE, 0, [&] { return Lines(list_) != 0 ? std::string("a line was added") : ""; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        inits_ = 0;
        const CompatResourceCounts before = CompatGetResourceCounts();
        const std::set<int> descriptors_before = OpenDescriptors();
        LONG_PTR answer;
        DWORD error;
        {
            Disarm disarm;
            SetLastError(0);
            CompatFailCall(row.kind, row.k, row.error, COMPAT_FAIL_ONCE);
            answer = row.call();
            error = GetLastError();
            EXPECT_GE(CompatCallCount(row.kind), row.k) << "the armed call was never made";
        }
        EXPECT_EQ(answer, row.failed);
        if (row.last_error) {
            EXPECT_EQ(error, row.last_error);
        }
        const CompatResourceCounts after = CompatGetResourceCounts();
        EXPECT_EQ(Describe(after), Describe(before));
        EXPECT_EQ(NewDescriptors(descriptors_before, OpenDescriptors()), "")
            << "descriptors left open";
        if (row.state) {
            EXPECT_EQ(row.state(), "");
        }
        if (row.again) {
            EXPECT_NE(row.call(), row.failed) << "once the failure is lifted";
        }
        EXPECT_EQ(Describe(CompatGetResourceCounts()), Describe(before));
    }
}

// A line that finds no room leaves the list as it was also where it would
// have split one of the store's blocks in two (it holds 512 lines a block),
// and the next line goes where it belongs.
TEST_F(AllocationFailures, AFullListBlockStaysWhole) {
    char text[16];
    for (int i = 0; i < 512; ++i) {
        snprintf(text, sizeof text, "line %04d", 2 * i);
        ASSERT_GE(SendMessageA(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)), 0);
    }
    {
        Disarm disarm;
        CompatFailCall(COMPAT_CALL_MEMORY, 1, ENOMEM, COMPAT_FAIL_ONCE);
        EXPECT_EQ(SendMessageA(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("line 0501")),
                  LB_ERRSPACE);
    }
    EXPECT_EQ(Lines(list_), 512);
    EXPECT_EQ(SendMessageA(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("line 0501")), 251);
    ASSERT_EQ(Lines(list_), 513);
    for (LRESULT i = 0; i < 513; ++i) {
        const int n = i < 251    ? 2 * static_cast<int>(i)
                      : i == 251 ? 501
                                 : 2 * static_cast<int>(i - 1);
        snprintf(text, sizeof text, "line %04d", n);
        ASSERT_EQ(LineText(list_, i), text) << "line " << i;
    }
}

// The layer holds memory back while there is plenty and lets go of it at
// the first failure, so that what must follow (the message box that tells
// of it, the display's frames) finds some; a window destroyed, when memory
// may be back, takes it again.
TEST(MemoryReserve, AFailureLetsGoAndAClosedWindowTakesItBack) {
    DestroyWindow(Popup("made and gone"));
    EXPECT_TRUE(compat::memory_reserve_held()) << "before any failure";
    {
        Disarm disarm;
        CompatFailCall(COMPAT_CALL_MEMORY, 1, ENOMEM, COMPAT_FAIL_ONCE);
        EXPECT_EQ(Popup("refused"), nullptr);
    }
    EXPECT_FALSE(compat::memory_reserve_held()) << "after the failure";
    DestroyWindow(Popup("made and gone"));
    EXPECT_TRUE(compat::memory_reserve_held()) << "after a window went";
}

// In a process of its own: fills a list under an address-space limit until
// it has no room, then asks for half a megabyte. Ends with 0 when it gets it.
[[noreturn]] void FillAListThenAllocate() {
    HWND owner = Popup("owner");
    HWND list = CreateWindowExA(0, "LISTBOX", "", WS_CHILD | LBS_SORT, 0, 0, 100, 100, owner,
                                reinterpret_cast<HMENU>(7), nullptr, nullptr);
    if (!list) _exit(10);
    long pages = 0;  // the address space the process has now, in pages
    FILE *statm = fopen("/proc/self/statm", "r");
    if (!statm || fscanf(statm, "%ld", &pages) != 1) _exit(11);
    fclose(statm);
    const rlim_t room = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (32 << 20);
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(12);
    char line[4096];
    memset(line, 'x', sizeof line - 1);
    line[sizeof line - 1] = '\0';
    LRESULT added = 0;
    for (int i = 0; added >= 0 && i < 1000000; ++i) {
        snprintf(line, 16, "%09d", i);
        line[9] = 'x';
        added = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    }
    if (added != LB_ERRSPACE) _exit(13);
    void *(*volatile allocate)(size_t) = malloc;
    _exit(allocate(512 << 10) ? 0 : 14);
}

// The same under a real limit: a list filled until the process's address
// space runs out answers LB_ERRSPACE, and then a block of half a megabyte,
// what a message box and a screen's frame might want, is still there. In a
// process of its own, which the limit ends with. The sanitizers' runtimes
// map more address space than any such limit leaves.
TEST(MemoryReserve, WhatFollowsARealFailureFindsMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's runtime maps more address space than the limit leaves";
#elif defined(QV_TESTS_UNDER_EMULATOR)
    GTEST_SKIP() << "under qemu-user the limit binds the emulator's own mappings too";
#endif
    GTEST_FLAG_SET(death_test_style, "fast");  // no new program: runs under an emulator too
    EXPECT_EXIT(FillAListThenAllocate(), ::testing::ExitedWithCode(0), "");
}

// The test programs' malloc and calloc are counted and fail as the layer's
// allocation points do (support/posix/counted_allocations.cpp), also under
// the sanitizers, which replace the C library's. Called through a pointer,
// which the link's wrapping reaches as it reaches a call, so that the
// compiler cannot take the calls for the C library's own and leave them out.
TEST(CountedAllocations, MallocAndCallocFailWhenArmed) {
    void *(*volatile allocate)(size_t) = malloc;
    void *(*volatile allocate_zeroed)(size_t, size_t) = calloc;
    Disarm disarm;
    CompatFailCall(COMPAT_CALL_MEMORY, 2, ENOMEM, COMPAT_FAIL_ONCE);
    void *first = allocate(32);
    errno = 0;
    void *second = allocate_zeroed(4, 8);
    const int second_errno = errno;
    void *third = allocate_zeroed(4, 8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(second_errno, ENOMEM);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(CompatCallCount(COMPAT_CALL_MEMORY), 3u);
    free(first);
    free(third);
}

// A thread the layer did not create gets its record on its first call into
// the layer; without one it could neither wait nor be woken, and the
// process ends, saying why, with its own exit code: never a bare abort.
TEST(AllocationFailuresDeath, AThreadWithoutItsRecordEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "fast");  // no new program: runs under an emulator too
    struct Row {
        const char *name;
        CompatCallKind kind;
        int error;
        const char *said;
    } rows[] = {
        {"no descriptor", COMPAT_CALL_WAKE_MAKE, EMFILE, "^quorvane: too many open files"},
        {"no descriptor in the system", COMPAT_CALL_WAKE_MAKE, ENFILE,
         "^quorvane: too many open files"},
        {"no memory for the channel", COMPAT_CALL_WAKE_MAKE, ENOMEM, "^quorvane: out of memory"},
        {"no memory for the record", COMPAT_CALL_MEMORY, ENOMEM, "^quorvane: out of memory"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(
            {
                CompatFailCall(row.kind, 1, row.error, COMPAT_FAIL_ONCE);
                std::thread([] { GetCurrentThreadId(); }).join();
            },
            ::testing::ExitedWithCode(71), row.said);
    }
}

}  // namespace
