// kernel32 threads: exit codes, ExitThread, and the cooperative TerminateThread.
#include <winsock2.h>
#include <windows.h>
#include <compat_seams.h>
#include <gtest/gtest.h>

#include <atomic>

namespace {

DWORD WINAPI ReturnSeven(LPVOID) { return 7; }

// On its own pseudo-handle, GetExitCodeThread reads STILL_ACTIVE while the thread runs, so the
// thread exits with that value as its code.
DWORD WINAPI ExitWithStillActive(LPVOID) {
    DWORD code = 0;
    GetExitCodeThread(GetCurrentThread(), &code);
    ExitThread(code);
}

// Waits up to a minute for the thread, then reads its exit code and closes the handle; if the read
// fails, the code returned is the 0 it started as.
DWORD WaitAndClose(HANDLE h) {
    EXPECT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_TRUE(CloseHandle(h));
    return code;
}

TEST(Threads, ExitCodes) {
    struct Case {
        const char *name;
        LPTHREAD_START_ROUTINE routine;
        DWORD expected;
    } cases[] = {
        {"returns 7", ReturnSeven, 7},
        {"ExitThread with its own running code", ExitWithStillActive, STILL_ACTIVE},
    };
    for (const Case &c : cases) {
        HANDLE h = CreateThread(nullptr, 0, c.routine, nullptr, 0, nullptr);
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_EQ(WaitAndClose(h), c.expected) << c.name;
    }
}

TEST(Threads, CurrentThreadReportsStillActive) {
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
    EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
}

TEST(Threads, InvalidHandlesAreRefused) {
    DWORD code = 0;
    // A value this test never received from CreateThread; each of the three calls must refuse it
    // rather than act on it.
    HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7777770));
    EXPECT_FALSE(GetExitCodeThread(bogus, &code));
    EXPECT_FALSE(TerminateThread(bogus, 1));
    EXPECT_FALSE(CloseHandle(bogus));
}

}  // namespace
