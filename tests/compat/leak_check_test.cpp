// The listener every test program installs (support/leak_check.cpp) fails
// a passing test that leaves the layer's objects behind, and only such a
// test: here it watches a test body that leaks on purpose, through the
// same two calls GoogleTest makes around every test.
//
// POSIX only: the counts it plants in are the layer's own.
#include <windows.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "leak_check.h"

namespace {

LRESULT CALLBACK NoFilter(int, WPARAM, LPARAM) { return 0; }

// What a row leaves behind, and how the test takes it back afterwards.
struct Left {
    HGLOBAL block = nullptr;
    HWND window = nullptr;
    HHOOK hook = nullptr;
    void TakeBack() {
        if (block) GlobalFree(block);
        if (window) DestroyWindow(window);
        if (hook) UnhookWindowsHookEx(hook);
    }
};

TEST(LeakCheck, FailsAPassingTestThatLeavesObjectsBehind) {
    struct Case {
        const char *name;
        void (*body)(Left &);
        const char *failure;  // in the listener's message; null: no failure
    } cases[] = {
        {"nothing left", [](Left &) {}, nullptr},
        {"a block made and freed", [](Left &) { GlobalFree(GlobalAlloc(GMEM_MOVEABLE, 8)); },
         nullptr},
        {"a block", [](Left &l) { l.block = GlobalAlloc(GMEM_FIXED, 8); },
         "left behind: global memory blocks 1 more"},
        {"a window and a block",
         [](Left &l) {
             l.block = GlobalAlloc(GMEM_MOVEABLE, 8);
             l.window = CreateWindowExA(0, "Static", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                        nullptr);
         },
         "left behind: global memory blocks 1 more, windows 1 more"},
        {"a hook",
         [](Left &l) {
             l.hook = SetWindowsHookExA(WH_MSGFILTER, NoFilter, nullptr, GetCurrentThreadId());
         },
         "left behind: hooks 1 more"},
    };
    const ::testing::TestInfo &info = *::testing::UnitTest::GetInstance()->current_test_info();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LeakCheckListener listener;
        Left left;
        listener.OnTestStart(info);
        c.body(left);
        if (c.failure)
            EXPECT_NONFATAL_FAILURE(listener.OnTestEnd(info), c.failure);
        else
            listener.OnTestEnd(info);  // a failure here fails this test
        left.TakeBack();
    }
}

}  // namespace
