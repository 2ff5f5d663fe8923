// Message queues: posted messages, cross-thread SendMessage carried out by the
// owner thread, and what stopping or ending either side does to a send.
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_windows.h"
#include "wait_until.h"
#include "window_spy.h"
#include "wine_check.h"

#ifndef _WIN32
#include "core/thread_record.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// How long a test waits, yielding, for what no layer event announces, such
// as a message arriving in a queue.
constexpr int kWaitMs = 30000;

// A message from another thread waits in the calling thread's queue.
bool SendPending() { return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0; }

bool Ended(HANDLE t) { return WaitForSingleObject(t, 0) == WAIT_OBJECT_0; }

DWORD ExitCode(HANDLE t) {
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    return code;
}

// A sorted results list holding "a" and "c", owned by the calling thread.
struct OwnedList {
    OwnedList() {
        top = Popup("owner");
        list = CreateWindowExA(0, "LISTBOX", "", WS_CHILD | LBS_SORT, 0, 0, 10, 10, top,
                               reinterpret_cast<HMENU>(1003), nullptr, nullptr);
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a"));
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("c"));
    }
    ~OwnedList() { DestroyWindow(top); }
    LRESULT Count() { return SendMessageA(list, LB_GETCOUNT, 0, 0); }
    HWND top, list;
};

// A worker that adds "b" to the list from its own frame and keeps what
// SendMessageA returned.
struct SendJob {
    HWND list = nullptr;
    HANDLE worker = nullptr;
    LRESULT result = -99;
};

DWORD WINAPI SendLine(LPVOID param) {
    SendJob *job = static_cast<SendJob *>(param);
    char line[8];
    strcpy(line, "b");
    job->result = SendMessageA(job->list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    return 0;
}

std::atomic<HWND> helper_window{nullptr};

// Makes a window, and answers what is sent to it only after the thread
// given has ended.
DWORD WINAPI AnswerAfter(LPVOID param) {
    HWND h = Popup("helper");
    helper_window = h;
    WaitForSingleObject(static_cast<HANDLE>(param), INFINITE);
    EXPECT_TRUE(WaitUntil(SendPending, kWaitMs));
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    return 0;
}

TEST(Messages, CrossThreadSendWaitsUntilTheOwnerTakesMessages) {
    struct Case {
        const char *name;
        void (*take)(const SendJob &job);
    } cases[] = {
        {"PeekMessageA",
         [](const SendJob &) {
             MSG m;
             EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
         }},
        {"GetMessageA",
         [](const SendJob &) {
             PostMessageA(nullptr, WM_USER, 0, 0);
             MSG m;
             EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
             EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
         }},
        {"the owner's own cross-thread send",
         [](const SendJob &job) {
             // The helper answers only once the worker's send is done, so
             // the owner must carry that out while it waits for its own.
             helper_window = nullptr;
             HANDLE helper = CreateThread(nullptr, 0, AnswerAfter, job.worker, 0, nullptr);
             EXPECT_TRUE(WaitUntil([] { return helper_window.load() != nullptr; }, kWaitMs));
             char text[16] = "";
             EXPECT_EQ(GetWindowTextA(helper_window, text, sizeof text), 6);
             EXPECT_STREQ(text, "helper");
             EXPECT_EQ(WaitForSingleObject(helper, 30000), WAIT_OBJECT_0);
             CloseHandle(helper);
         }},
    };
    for (const Case &c : cases) {
        OwnedList owner;
        WindowSpy spy;
        spy.Watch(owner.list);
        SendJob job;
        job.list = owner.list;
        HANDLE worker = CreateThread(nullptr, 0, SendLine, &job, 0, nullptr);
        job.worker = worker;
        ASSERT_TRUE(WaitUntil(SendPending, kWaitMs)) << c.name;
        EXPECT_EQ(owner.Count(), 2) << c.name << ": carried out before the owner took messages";
        EXPECT_FALSE(Ended(worker)) << c.name << ": the send returned early";

        c.take(job);

        ASSERT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0) << c.name;
        CloseHandle(worker);
        EXPECT_EQ(job.result, 1) << c.name << ": the index LB_ADDSTRING returned";
        EXPECT_EQ(owner.Count(), 3) << c.name;
        auto adds = spy.CallsOf(LB_ADDSTRING);
        ASSERT_EQ(adds.size(), 1u) << c.name;
        EXPECT_EQ(adds[0].thread_id, GetCurrentThreadId()) << c.name << ": ran on the wrong thread";
    }
}

DWORD WINAPI MakeListAndReturn(LPVOID param) {
    *static_cast<HWND *>(param) = Popup("short-lived");
    return 0;
}

std::atomic<HWND> pumping_window{nullptr};

DWORD WINAPI MakeWindowAndPump(LPVOID) {
    pumping_window = Popup("pumping");
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
    return 0;
}

TEST(Messages, MessagesToGoneWindowsFailAtOnce) {
    struct Case {
        const char *name;
        HWND (*make_gone)();
        // Microsoft documents that a terminated thread's windows are
        // freed; Wine keeps them.
        bool wine_differs = false;
    } cases[] = {
        {"destroyed window",
         [] {
             HWND h = Popup("x");
             DestroyWindow(h);
             return h;
         }},
        {"window of a thread that returned",
         [] {
             HWND h = nullptr;
             HANDLE t = CreateThread(nullptr, 0, MakeListAndReturn, &h, 0, nullptr);
             EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
             CloseHandle(t);
             return h;
         }},
        {"window of a thread stopped in GetMessageA",
         [] {
             pumping_window = nullptr;
             HANDLE t = CreateThread(nullptr, 0, MakeWindowAndPump, nullptr, 0, nullptr);
             EXPECT_TRUE(WaitUntil([] { return pumping_window.load() != nullptr; }, kWaitMs));
             EXPECT_TRUE(IsWindow(pumping_window));
             EXPECT_TRUE(TerminateThread(t, 3));
             // TerminateThread only starts the stop; its windows go with
             // the thread's end.
             EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
             CloseHandle(t);
             return pumping_window.load();
         },
         true},
    };
    for (const Case &c : cases) {
        if (c.wine_differs && RunningOnWine()) {
            std::printf("[ on Wine  ] %s: left out, Wine keeps a terminated thread's windows\n",
                        c.name);
            continue;
        }
        HWND gone = c.make_gone();
        ASSERT_NE(gone, nullptr) << c.name;
        EXPECT_FALSE(IsWindow(gone)) << c.name;
        EXPECT_EQ(SendMessageA(gone, WM_GETTEXTLENGTH, 0, 0), 0) << c.name;
        EXPECT_FALSE(PostMessageA(gone, WM_USER, 0, 0)) << c.name;
        char text[8] = "zzz";
        EXPECT_EQ(GetWindowTextA(gone, text, sizeof text), 0) << c.name;
        EXPECT_STREQ(text, "") << c.name;
    }
}

// The receiver makes a window, waits until a message has been sent to it,
// and ends without taking it.
std::atomic<HWND> receiver_window{nullptr};

DWORD WINAPI ReceiveNothing(LPVOID param) {
    WindowSpy *spy = static_cast<WindowSpy *>(param);
    HWND h = Popup("receiver");
    spy->Watch(h);
    receiver_window = h;
    EXPECT_TRUE(WaitUntil(SendPending, kWaitMs));
    return 0;
}

DWORD WINAPI SendUserMessage(LPVOID param) {
    return static_cast<DWORD>(SendMessageA(static_cast<HWND>(param), WM_USER, 0, 0) + 100);
}

TEST(Messages, SenderIsReleasedWhenTheReceiverEnds) {
    WindowSpy spy;
    receiver_window = nullptr;
    HANDLE receiver = CreateThread(nullptr, 0, ReceiveNothing, &spy, 0, nullptr);
    ASSERT_TRUE(WaitUntil([] { return receiver_window.load() != nullptr; }, kWaitMs));
    HANDLE sender = CreateThread(nullptr, 0, SendUserMessage, receiver_window.load(), 0, nullptr);

    ASSERT_EQ(WaitForSingleObject(sender, 30000), WAIT_OBJECT_0) << "the sender was not released";
    EXPECT_EQ(ExitCode(sender), 100u) << "a released send returns 0";
    ASSERT_EQ(WaitForSingleObject(receiver, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(spy.CallsOf(WM_USER).empty()) << "the ended receiver carried out the message";
    EXPECT_FALSE(IsWindow(receiver_window)) << "the receiver's window outlived its thread";
    // An ended thread runs no code: its windows go without WM_DESTROY.
    EXPECT_TRUE(spy.CallsOf(WM_DESTROY).empty());
    CloseHandle(sender);
    CloseHandle(receiver);
}

// One send from a thread of its own, by SendMessageA or, with a time-out,
// SendMessageTimeoutA, and how it ended.
struct SendCall {
    HWND target = nullptr;
    UINT msg = WM_USER;
    bool timed = false;
    UINT timeout_ms = 0;
    LRESULT returned = -99;
    DWORD_PTR result = 0;
    DWORD error = 0;
};

DWORD WINAPI MakeSendCall(LPVOID param) {
    SendCall *call = static_cast<SendCall *>(param);
    SetLastError(0);
    call->returned = call->timed ? SendMessageTimeoutA(call->target, call->msg, 0, 0, SMTO_NORMAL,
                                                       call->timeout_ms, &call->result)
                                 : SendMessageA(call->target, call->msg, 0, 0);
    call->error = GetLastError();
    return 0;
}

// The receiver makes a window (or a window with a child, the send's
// target), waits until a message has been sent to it and destroys the
// window. It never takes messages again: it only waits for the sender.
struct DestroyJob {
    bool to_child = false;
    WindowSpy *spy = nullptr;
    std::atomic<HWND> target{nullptr};
    std::atomic<HANDLE> sender{nullptr};
    bool sender_released = false;
};

DWORD WINAPI DestroyUnderASend(LPVOID param) {
    DestroyJob *job = static_cast<DestroyJob *>(param);
    HWND top = Popup("receiver");
    HWND target = top;
    if (job->to_child)
        target = CreateWindowExA(0, "STATIC", "child", WS_CHILD, 0, 0, 10, 10, top,
                                 reinterpret_cast<HMENU>(7), nullptr, nullptr);
    job->spy->Watch(target);
    job->target = target;
    EXPECT_TRUE(WaitUntil(SendPending, kWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return job->sender.load() != nullptr; }, kWaitMs));
    DestroyWindow(top);
    job->sender_released = WaitForSingleObject(job->sender, 30000) == WAIT_OBJECT_0;
    return 0;
}

TEST(Messages, SendToAWindowDestroyedWhileItWaitsFailsAtOnce) {
    struct Case {
        const char *name;
        bool to_child;
        bool timed;
    } cases[] = {
        {"SendMessageA to the window", false, false},
        {"SendMessageA to a child destroyed with its parent", true, false},
        {"SendMessageTimeoutA to the window", false, true},
    };
    for (const Case &c : cases) {
        WindowSpy spy;
        DestroyJob job;
        job.to_child = c.to_child;
        job.spy = &spy;
        HANDLE receiver = CreateThread(nullptr, 0, DestroyUnderASend, &job, 0, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return job.target.load() != nullptr; }, kWaitMs)) << c.name;
        SendCall call;
        call.target = job.target;
        call.timed = c.timed;
        call.timeout_ms = 60000;  // longer than the receiver waits for the sender
        job.sender = CreateThread(nullptr, 0, MakeSendCall, &call, 0, nullptr);

        ASSERT_EQ(WaitForSingleObject(receiver, 60000), WAIT_OBJECT_0) << c.name;
        EXPECT_TRUE(job.sender_released)
            << c.name << ": the sender waited on a thread that takes no messages";
        ASSERT_EQ(WaitForSingleObject(job.sender, 30000), WAIT_OBJECT_0) << c.name;
        EXPECT_EQ(call.returned, 0) << c.name;
        EXPECT_EQ(call.error, 5u) << c.name << ": ERROR_ACCESS_DENIED";
        EXPECT_TRUE(spy.CallsOf(WM_USER).empty()) << c.name << ": the message ran";
        EXPECT_EQ(spy.CallsOf(WM_DESTROY).size(), 1u) << c.name;
        CloseHandle(job.sender);
        CloseHandle(receiver);
    }
}

TEST(Messages, SendWithATimeLimit) {
    pumping_window = nullptr;
    HANDLE pump = CreateThread(nullptr, 0, MakeWindowAndPump, nullptr, 0, nullptr);
    ASSERT_TRUE(WaitUntil([] { return pumping_window.load() != nullptr; }, kWaitMs));
    HWND own = Popup("own");  // this thread takes no messages while it waits below
    WindowSpy spy;
    spy.Watch(own);
    HWND destroyed = Popup("gone");
    DestroyWindow(destroyed);
    struct Case {
        const char *name;
        HWND target;
        UINT msg;
        UINT timeout_ms;
        bool answered;
        DWORD_PTR result;
        DWORD error;
    } cases[] = {
        {"a thread that takes messages", pumping_window, WM_GETTEXTLENGTH, 30000, true, 7, 0},
        {"a thread that takes none", own, WM_USER, 50, false, 0, ERROR_TIMEOUT},
        {"a destroyed window", destroyed, WM_GETTEXTLENGTH, 30000, false, 0,
         ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const Case &c : cases) {
        SendCall call;
        call.target = c.target;
        call.msg = c.msg;
        call.timed = true;
        call.timeout_ms = c.timeout_ms;
        HANDLE sender = CreateThread(nullptr, 0, MakeSendCall, &call, 0, nullptr);
        ASSERT_EQ(WaitForSingleObject(sender, 30000), WAIT_OBJECT_0) << c.name;
        CloseHandle(sender);
        EXPECT_EQ(call.returned != 0, c.answered) << c.name;
        EXPECT_EQ(call.result, c.result) << c.name;
        if (!c.answered) {
            EXPECT_EQ(call.error, c.error) << c.name;
        }
    }
    EXPECT_FALSE(SendPending()) << "the timed-out message stayed queued";
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_TRUE(spy.CallsOf(WM_USER).empty()) << "the timed-out message ran later";

    DWORD_PTR length = 0;
    EXPECT_NE(SendMessageTimeoutA(own, WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK, 0, &length), 0)
        << "a window of the calling thread is called directly, whatever the time-out";
    EXPECT_EQ(length, 3u);
    DestroyWindow(own);
    TerminateThread(pump, 0);
    CloseHandle(pump);
}

// The layer stops a thread only at its stop points, so a stop meets a send
// at a known place, and what the two tests below watch is how the layer's
// own stop model leaves the send: one reads the layer's thread records. On
// Win32 TerminateThread ends a thread at any instruction, so neither
// question has one answer there.
#ifndef _WIN32
TEST(Messages, StoppedSenderWithdrawsAQueuedMessage) {
    OwnedList owner;
    WindowSpy spy;
    spy.Watch(owner.list);
    SendJob job;
    job.list = owner.list;
    HANDLE worker = CreateThread(nullptr, 0, SendLine, &job, 0, nullptr);
    ASSERT_TRUE(WaitUntil(SendPending, kWaitMs));

    ASSERT_TRUE(TerminateThread(worker, 77));
    EXPECT_EQ(ExitCode(worker), 77u);
    EXPECT_FALSE(SendPending()) << "the message stayed queued";
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(spy.CallsOf(LB_ADDSTRING).empty()) << "the owner saw the withdrawn message";
    EXPECT_EQ(owner.Count(), 2);
    EXPECT_EQ(job.result, -99);
    CloseHandle(worker);
}

// While the owner runs the message, a third thread stops the sender. The
// sender must stay until the owner is done with the line in its frame.
struct RunningCase {
    std::atomic<DWORD> sender_id{0};
    std::atomic<bool> running{false};
    bool sender_stayed = false;
    std::string line_seen;
} running_case;

void WhileRunning(HWND, UINT msg, WPARAM, LPARAM lp) {
    if (msg != LB_ADDSTRING) return;
    running_case.running = true;
    auto sender = compat::find_thread(running_case.sender_id);
    ASSERT_NE(sender, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return sender->stop_requested.load(); }, kWaitMs));
    // Give a sender that wrongly unwinds at once the time to do so.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(200);
    bool ended = false;
    while (Clock::now() < until && !(ended = compat::thread_has_ended(*sender)))
        std::this_thread::yield();
    running_case.sender_stayed = !ended;
    running_case.line_seen = reinterpret_cast<const char *>(lp);
}

TEST(Messages, StoppedSenderWaitsForAMessageAlreadyRunning) {
    OwnedList owner;
    WindowSpy spy;
    spy.Watch(owner.list, WhileRunning);
    SendJob job;
    job.list = owner.list;
    DWORD id = 0;
    HANDLE worker = CreateThread(nullptr, 0, SendLine, &job, 0, &id);
    running_case.sender_id = id;
    ASSERT_TRUE(WaitUntil(SendPending, kWaitMs));
    std::thread stopper([&] {
        EXPECT_TRUE(WaitUntil([] { return running_case.running.load(); }, kWaitMs));
        EXPECT_TRUE(TerminateThread(worker, 78));
    });
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // runs the message, and WhileRunning
    stopper.join();

    EXPECT_TRUE(running_case.sender_stayed) << "the sender unwound while its message ran";
    EXPECT_EQ(running_case.line_seen, "b");
    EXPECT_EQ(ExitCode(worker), 78u);
    EXPECT_EQ(job.result, -99) << "a stopped sender returns nothing";
    EXPECT_EQ(owner.Count(), 3) << "the running message completes";
    CloseHandle(worker);
}
#endif

TEST(Messages, PostedMessagesFiltersAndQuit) {
    HWND top = Popup("top");
    WindowSpy spy;
    spy.Watch(top);
    ASSERT_TRUE(PostMessageA(top, WM_USER + 1, 11, 0));
    ASSERT_TRUE(PostMessageA(nullptr, WM_USER + 2, 0, 0));  // a thread message
    ASSERT_TRUE(PostMessageA(top, WM_USER + 3, 0, 0));
    PostQuitMessage(5);

    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, top, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_EQ(m.wParam, 11u);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 3)) << "range filter";
    ASSERT_TRUE(
        PeekMessageA(&m, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 2)) << "(HWND)-1 takes thread messages only";

    std::vector<UINT> got;
    BOOL r;
    while ((r = GetMessageA(&m, nullptr, 0, 0)) > 0) {
        got.push_back(m.message);
        DispatchMessageA(&m);
    }
    EXPECT_EQ(r, FALSE);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2})) << "WM_QUIT comes last";
    EXPECT_EQ(spy.CallsOf(WM_USER + 1).size(), 1u) << "dispatched to the window";
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));

    DestroyWindow(top);
    EXPECT_EQ(GetMessageA(&m, top, 0, 0), -1) << "filter on a window that is gone";
}

DWORD WINAPI ReturnAtOnce(LPVOID) { return 0; }

TEST(Messages, MsgWaitForMultipleObjects) {
    pumping_window = nullptr;
    HANDLE busy = CreateThread(nullptr, 0, MakeWindowAndPump, nullptr, 0, nullptr);
    ASSERT_TRUE(WaitUntil([] { return pumping_window.load() != nullptr; }, kWaitMs));
    HANDLE quick = CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr);
    MSG m;
    struct Case {
        const char *name;
        HANDLE handle;
        bool post;
        bool looked;  // GetQueueStatus saw the message before the wait
        DWORD ms;
        DWORD mask;
        DWORD expected;
    } cases[] = {
        {"a thread that ends", quick, false, false, INFINITE, QS_ALLINPUT, WAIT_OBJECT_0},
        {"a posted message", busy, true, false, INFINITE, QS_ALLINPUT, WAIT_OBJECT_0 + 1},
        // Only input that arrived since the thread last looked is new.
        {"a posted message already seen", busy, true, true, 0, QS_ALLINPUT, WAIT_TIMEOUT},
        {"a posted message the mask leaves out", busy, true, false, 20, QS_SENDMESSAGE,
         WAIT_TIMEOUT},
        {"nothing", busy, false, false, 20, QS_ALLINPUT, WAIT_TIMEOUT},
        {"not a thread handle", reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7770)), false,
         false, 0, QS_ALLINPUT, WAIT_FAILED},
    };
    for (const Case &c : cases) {
        if (c.post) PostMessageA(nullptr, WM_USER, 0, 0);
        if (c.looked) GetQueueStatus(QS_ALLINPUT);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &c.handle, FALSE, c.ms, c.mask), c.expected)
            << c.name;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    TerminateThread(busy, 0);
    CloseHandle(busy);
    CloseHandle(quick);
}

}  // namespace
