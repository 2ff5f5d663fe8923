// MessageBoxA and the stand-in for the user that answers it.
#include <compat_seams.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "user_stand_in.h"
#include "wine_check.h"
#include "window_spy.h"
#include "test_windows.h"

namespace {

struct BoxJob {
    HWND owner = nullptr;
    const char *text = "";
    const char *caption = "";
    UINT type = MB_OK;
    int result = -1;
};

DWORD WINAPI ShowBox(LPVOID param) {
    BoxJob *job = static_cast<BoxJob *>(param);
    job->result = MessageBoxA(job->owner, job->text, job->caption, job->type);
    return 0;
}

// What reaches the box: a command or WM_CLOSE posted to it, or a key at its
// focused button (the first one, as it starts).
struct BoxInput {
    UINT msg;
    WPARAM wp;
};
constexpr BoxInput Command(int id) { return {WM_COMMAND, static_cast<WPARAM>(id)}; }
constexpr BoxInput kCloseBox{WM_CLOSE, 0};
constexpr BoxInput kEscKey{WM_KEYDOWN, 0x1B};

TEST(MessageBoxes, ButtonsAndAnswers) {
    struct Case {
        const char *name;
        UINT type;
        std::vector<int> buttons;
        std::vector<BoxInput> inputs;  // the last one ends the box
        int expected;
        bool wine_differs;  // Wine answers otherwise than Microsoft documents
    } cases[] = {
        {"OK", MB_OK | MB_ICONERROR, {IDOK}, {Command(IDOK)}, IDOK, false},
        {"OK/Cancel, Cancel", MB_OKCANCEL, {IDOK, IDCANCEL}, {Command(IDCANCEL)}, IDCANCEL, false},
        {"Abort/Retry/Ignore",
         MB_ABORTRETRYIGNORE,
         {IDABORT, IDRETRY, IDIGNORE},
         {Command(IDRETRY)},
         IDRETRY,
         false},
        {"a command ends the box even without its button",
         MB_YESNO | MB_ICONQUESTION,
         {IDYES, IDNO},
         {Command(IDOK)},
         IDOK,
         false},
        {"the close box is Cancel", MB_OK, {IDOK}, {kCloseBox}, IDCANCEL, false},
        {"Esc with a Cancel button is Cancel",
         MB_OKCANCEL,
         {IDOK, IDCANCEL},
         {kEscKey},
         IDCANCEL,
         false},
        {"Esc on a lone OK is OK", MB_OK, {IDOK}, {kEscKey}, IDOK, true},
        {"Esc without Cancel does nothing",
         MB_YESNO,
         {IDYES, IDNO},
         {kEscKey, Command(IDNO)},
         IDNO,
         true},
    };
    for (const Case &c : cases) {
        if (c.wine_differs && RunningOnWine()) {
            std::printf("[ on Wine  ] %s: left out, Wine departs from the documented answer\n",
                        c.name);
            continue;
        }
        BoxJob job;
        job.text = "无法连接";
        job.caption = "警告";
        job.type = c.type;
        DWORD worker_id = 0;
        HANDLE worker = CreateThread(nullptr, 0, ShowBox, &job, 0, &worker_id);

        MessageBoxSeen seen;
        ASSERT_TRUE(WaitForMessageBox(&seen)) << c.name;
        EXPECT_EQ(seen.text, "无法连接") << c.name;
        EXPECT_EQ(seen.caption, "警告") << c.name;
        EXPECT_EQ(seen.style, c.type) << c.name;
        EXPECT_EQ(seen.thread_id, worker_id) << c.name;
        EXPECT_EQ(seen.owner, nullptr) << c.name;
        for (int id = IDOK; id <= IDNO; ++id) {
            bool expected = std::find(c.buttons.begin(), c.buttons.end(), id) != c.buttons.end();
            EXPECT_EQ(GetDlgItem(seen.box, id) != nullptr, expected) << c.name << ": button " << id;
        }
        for (const BoxInput &in : c.inputs) {
            HWND to = in.msg == WM_KEYDOWN ? GetDlgItem(seen.box, c.buttons.front()) : seen.box;
            PostMessageA(to, in.msg, in.wp, in.msg == WM_KEYDOWN ? 1 : 0);
        }

        ASSERT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0) << c.name;
        CloseHandle(worker);
        EXPECT_EQ(job.result, c.expected) << c.name;
    }
}

TEST(MessageBoxes, OwnerIsDisabledWhileTheBoxShows) {
    struct Case {
        const char *name;
        bool enabled_before;
    } cases[] = {
        {"an enabled owner is enabled again", true},
        {"a disabled owner is enabled too", false},
    };
    for (const Case &c : cases) {
        HWND owner = Popup("main");
        EnableWindow(owner, c.enabled_before);
        MessageBoxSeen seen;
        bool enabled_during = true;
        std::thread user([&] {
            if (!WaitForMessageBox(&seen)) return;
            enabled_during = IsWindowEnabled(owner) != FALSE;
            PressMessageBoxButton(seen.box);
        });
        int r = MessageBoxA(owner, "notice", "版权信息", MB_OK | MB_ICONINFORMATION);
        user.join();
        EXPECT_EQ(r, IDOK) << c.name;
        EXPECT_EQ(seen.owner, owner) << c.name;
        EXPECT_EQ(seen.thread_id, GetCurrentThreadId()) << c.name;
        EXPECT_FALSE(enabled_during) << c.name;
        EXPECT_TRUE(IsWindowEnabled(owner)) << c.name;
        DestroyWindow(owner);
    }
}

TEST(MessageBoxes, StoppedThreadsBoxDisappears) {
    // Microsoft documents that a thread's windows are freed when it is
    // terminated; Wine keeps them.
    if (RunningOnWine()) GTEST_SKIP() << "Wine keeps the windows of a terminated thread";
    BoxJob job;
    job.text = "blocked";
    HANDLE worker = CreateThread(nullptr, 0, ShowBox, &job, 0, nullptr);
    MessageBoxSeen seen;
    ASSERT_TRUE(WaitForMessageBox(&seen));
    HWND ok = GetDlgItem(seen.box, IDOK);
    ASSERT_NE(ok, nullptr);

    ASSERT_TRUE(TerminateThread(worker, 9));
    // TerminateThread only starts the stop; the box goes with the thread.
    ASSERT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(worker, &code);
    EXPECT_EQ(code, 9u);
    EXPECT_FALSE(IsWindow(seen.box));
    EXPECT_FALSE(IsWindow(ok));
    EXPECT_EQ(job.result, -1) << "MessageBoxA returned for a stopped thread";
    CloseHandle(worker);
}

// What a hook does inside a box's loop once a message posted to `other`
// comes through: the focus goes to Cancel, then away to another window,
// then the box is activated again, and Space is given to whatever has the
// focus then, which presses a focused button. (Enter would press the
// default one, which SetFocus does not move on Win32.)
struct Reactivation {
    HWND other = nullptr;
    HWND box = nullptr;
    HWND cancel = nullptr;
    HWND focus_after = nullptr;
};
Reactivation *reactivation = nullptr;

LRESULT CALLBACK ReactivateBox(int code, WPARAM wp, LPARAM lp) {
    const MSG *m = reinterpret_cast<const MSG *>(lp);
    Reactivation *r = reactivation;
    if (code == MSGF_DIALOGBOX && r && !r->box && m->hwnd == r->other && m->message == WM_APP) {
        r->box = GetParent(GetFocus());
        r->cancel = GetDlgItem(r->box, IDCANCEL);
        SetFocus(r->cancel);
        SetFocus(r->other);
        SendMessageA(r->box, WM_ACTIVATE, WA_ACTIVE, 0);
        r->focus_after = GetFocus();
        // Space where the focus is; a box without it is ended all the same,
        // with an answer it has no button for.
        if (GetParent(r->focus_after) == r->box) {
            PostMessageA(r->focus_after, WM_KEYDOWN, VK_SPACE, 1);
            PostMessageA(r->focus_after, WM_KEYUP, VK_SPACE, static_cast<LPARAM>(0xC0000001u));
        } else {
            PostMessageA(r->box, WM_COMMAND, IDABORT, 0);
        }
        return 1;
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

// A box that lost the focus to another window takes it back, on the button
// that had it, once it is the active window again; its keys act then.
TEST(MessageBoxes, AnActivatedBoxTakesItsFocusBack) {
    HWND owner = Popup("results");
    Reactivation r;
    r.other = Popup("other");
    reactivation = &r;
    HHOOK hook = SetWindowsHookExA(WH_MSGFILTER, ReactivateBox, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    PostMessageA(r.other, WM_APP, 0, 0);
    const int answer = MessageBoxA(owner, "结果没有保存", "警告", MB_OKCANCEL | MB_ICONERROR);
    UnhookWindowsHookEx(hook);
    reactivation = nullptr;
    ASSERT_NE(r.box, nullptr) << "the hook never ran in the box's loop";
    ASSERT_NE(r.cancel, nullptr);
    EXPECT_EQ(r.focus_after, r.cancel) << "the focus after the activation";
    EXPECT_EQ(answer, IDCANCEL) << "Space presses the button that has the focus";
    DestroyWindow(r.other);
    DestroyWindow(owner);
}

struct AddJob {
    HWND list;
    LRESULT result = -1;
};

DWORD WINAPI AddLine(LPVOID param) {
    AddJob *job = static_cast<AddJob *>(param);
    job->result = SendMessageA(job->list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("line"));
    return 0;
}

TEST(MessageBoxes, ItsLoopCarriesOutMessagesSentToItsThread) {
    HWND top = Popup("results");
    HWND list = CreateWindowExA(0, "LISTBOX", "", WS_CHILD | LBS_SORT, 0, 0, 10, 10, top,
                                reinterpret_cast<HMENU>(1003), nullptr, nullptr);
    AddJob job{list};
    bool added_while_shown = false;
    std::thread user([&] {
        if (!WaitForMessageBox(nullptr)) return;
        HANDLE adder = CreateThread(nullptr, 0, AddLine, &job, 0, nullptr);
        added_while_shown = WaitForSingleObject(adder, 30000) == WAIT_OBJECT_0;
        CloseHandle(adder);
        DismissMessageBox();
    });
    EXPECT_EQ(MessageBoxA(top, "about", "about", MB_OK), IDOK);
    user.join();
    EXPECT_TRUE(added_while_shown) << "the send waited for the box to close";
    EXPECT_EQ(job.result, 0);
    EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 1);
    DestroyWindow(top);
}

// Shows a box with WM_QUIT already posted on its thread, then takes what
// its thread's queue holds after the box.
struct QuitJob {
    int box_result = -1;
    BOOL got_message = FALSE;
    MSG message{};
    BOOL got_another = TRUE;
};

DWORD WINAPI BoxAfterQuit(LPVOID param) {
    QuitJob *job = static_cast<QuitJob *>(param);
    PostQuitMessage(4);
    job->box_result = MessageBoxA(nullptr, "text", "caption", MB_OK);
    // Peeks, so that a lost WM_QUIT fails the test instead of hanging it.
    job->got_message = PeekMessageA(&job->message, nullptr, 0, 0, PM_REMOVE);
    MSG more;
    job->got_another = PeekMessageA(&more, nullptr, 0, 0, PM_REMOVE);
    return 0;
}

TEST(MessageBoxes, QuitMessageEndsTheBoxAndStaysPosted) {
    QuitJob job;
    HANDLE worker = CreateThread(nullptr, 0, BoxAfterQuit, &job, 0, nullptr);
    // Nobody answers the box: WM_QUIT alone must end it. Only a box still
    // up after the time-out is answered, so that the test ends.
    const bool ended = WaitForSingleObject(worker, kUserTimeoutMs) == WAIT_OBJECT_0;
    if (!ended) {
        DismissMessageBox();
        if (WaitForSingleObject(worker, kUserTimeoutMs) != WAIT_OBJECT_0)
            TerminateThread(worker, 1);
    }
    CloseHandle(worker);
    ASSERT_TRUE(ended) << "the box waited for an answer despite WM_QUIT";
    EXPECT_EQ(job.box_result, IDOK) << "WM_QUIT ends the box as OK would";
    ASSERT_TRUE(job.got_message) << "WM_QUIT was not posted again for the thread's own loop";
    EXPECT_EQ(job.message.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(job.message.wParam, 4u);
    EXPECT_FALSE(job.got_another) << "WM_QUIT was posted twice, or the box left a message";
}

const char *const kSequence[] = {"one", "two", "three"};

DWORD WINAPI ShowThreeBoxes(LPVOID) {
    DWORD answers = 0;
    for (const char *text : kSequence)
        if (MessageBoxA(nullptr, text, "警告", MB_ICONERROR) == IDOK) ++answers;
    return answers;
}

TEST(UserStandIn, AutoDismisserRecordsAndPressesEveryBox) {
    AutoDismisser user;
    DWORD worker_id = 0;
    HANDLE worker = CreateThread(nullptr, 0, ShowThreeBoxes, nullptr, 0, &worker_id);
    ASSERT_TRUE(user.WaitForCount(3));
    ASSERT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0);
    DWORD answers = 0;
    GetExitCodeThread(worker, &answers);
    EXPECT_EQ(answers, 3u);
    CloseHandle(worker);
    std::vector<MessageBoxSeen> seen = user.Seen();
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].text, kSequence[i]);
        EXPECT_EQ(seen[i].caption, "警告");
        EXPECT_EQ(seen[i].style, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(seen[i].thread_id, worker_id);
    }
}

TEST(UserStandIn, HoldingLeavesBoxesUntilAllowed) {
    AutoDismisser user(AutoDismisser::Holding);
    HANDLE worker = CreateThread(nullptr, 0, ShowThreeBoxes, nullptr, 0, nullptr);
    ASSERT_TRUE(user.WaitForCount(1));
    EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(IsWindow(user.Seen()[0].box)) << "a held box was pressed";
    EXPECT_EQ(user.Count(), 1u);

    user.Allow();
    ASSERT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(user.Count(), 3u);
    CloseHandle(worker);
}

// A thread whose box shows while the thread itself is held in a window
// procedure, taking no messages, until the test lets it go (or 30 s pass).
struct HeldThread {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool let_go = false;
    bool gave_up = false;
    std::atomic<HWND> window{nullptr};
} held_thread;

void HoldOnUserMessage(HWND, UINT msg, WPARAM, LPARAM) {
    if (msg != WM_USER) return;
    std::unique_lock<std::mutex> lock(held_thread.mutex);
    held_thread.held = true;
    held_thread.changed.notify_all();
    held_thread.gave_up = !held_thread.changed.wait_for(lock, std::chrono::seconds(30),
                                                        [] { return held_thread.let_go; });
}

DWORD WINAPI ShowBoxThenGetHeld(LPVOID param) {
    WindowSpy *spy = static_cast<WindowSpy *>(param);
    HWND other = Popup("other");
    spy->Watch(other, HoldOnUserMessage);
    held_thread.window = other;
    DWORD r = static_cast<DWORD>(MessageBoxA(nullptr, "held", "caption", MB_OK));
    DestroyWindow(other);
    return r;
}

TEST(UserStandIn, ABoxWhoseThreadTakesNoMessagesHoldsNothing) {
    {
        std::lock_guard<std::mutex> lock(held_thread.mutex);
        held_thread.held = held_thread.let_go = held_thread.gave_up = false;
    }
    WindowSpy spy;
    HANDLE worker = CreateThread(nullptr, 0, ShowBoxThenGetHeld, &spy, 0, nullptr);
    MessageBoxSeen seen;
    ASSERT_TRUE(WaitForMessageBox(&seen));
    // The box's loop dispatches this, and the thread stays in its procedure.
    ASSERT_TRUE(PostMessageA(held_thread.window, WM_USER, 0, 0));
    {
        std::unique_lock<std::mutex> lock(held_thread.mutex);
        ASSERT_TRUE(held_thread.changed.wait_for(lock, std::chrono::seconds(30),
                                                 [] { return held_thread.held; }));
    }

    EXPECT_FALSE(WaitForMessageBox(nullptr, 200)) << "read a box whose thread takes no messages";
    {
        AutoDismisser user;
        EXPECT_FALSE(user.WaitForCount(1, 200));
    }  // must not wait for the held thread
    {
        std::lock_guard<std::mutex> lock(held_thread.mutex);
        EXPECT_FALSE(held_thread.gave_up) << "the stand-in waited until the thread was let go";
        held_thread.let_go = true;
        held_thread.changed.notify_all();
    }
    ASSERT_TRUE(PressMessageBoxButton(seen.box));
    ASSERT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0);
    DWORD answer = 0;
    GetExitCodeThread(worker, &answer);
    EXPECT_EQ(answer, static_cast<DWORD>(IDOK));
    CloseHandle(worker);
}

}  // namespace
