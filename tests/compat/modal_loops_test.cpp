// Modal loops: a modal loop gives dialog keys to its own dialog only, and a
// message filter hook (WH_MSGFILTER) is how another dialog of the thread
// gets them; when a modal window goes, its owner takes the focus back.
// Public Win32 calls only.
#include <compat_seams.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kMain = 106, kResults = 101;
constexpr int kList = 1003, kSave = 1001, kAbout = 1000;
constexpr UINT kStep = WM_USER + 60;     // the main dialog's next step
constexpr UINT kPressOk = WM_USER + 61;  // OK for the message box showing
constexpr DWORD kErrorInvalidHookHandle = 1404;

// What the hooks of a test saw: each call's code and message.
struct Seen {
    int code;
    UINT message;
};
std::vector<Seen> *seen = nullptr;
HWND keys_window = nullptr;  // the dialog the hook passes keys to, if any
HHOOK keys_hook = nullptr;

LRESULT CALLBACK KeysProc(int code, WPARAM wp, LPARAM lp) {
    MSG *m = reinterpret_cast<MSG *>(lp);
    if (code >= 0 && seen) seen->push_back(Seen{code, m->message});
    if (code == MSGF_DIALOGBOX && keys_window && IsDialogMessageA(keys_window, m)) return 1;
    return CallNextHookEx(keys_hook, code, wp, lp);
}

// The main dialog runs modally; the results dialog is modeless beside it,
// as in the program. The keys go one by one to the results dialog's focused
// control, then the dialog looks at where the focus went and ends.
struct KeyRun {
    int focus_first = 0;  // control of the results dialog focused before the keys
    std::vector<WPARAM> keys;
    bool hooked = false;
    HWND results = nullptr;
    int focus_after = 0;
    std::vector<WORD> commands;  // what the results dialog was told
};
KeyRun *run = nullptr;

// Buttons' presses and the dialog keys' commands; a list's notifications
// (focus, selection) are no command.
INT_PTR CALLBACK ResultsProc(HWND, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED) run->commands.push_back(LOWORD(wp));
    return msg == WM_INITDIALOG;
}

INT_PTR CALLBACK MainProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        run->results = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kResults),
                                          dlg, ResultsProc, 0);
        if (run->hooked) {
            keys_window = run->results;
            keys_hook = SetWindowsHookExA(WH_MSGFILTER, KeysProc, nullptr, GetCurrentThreadId());
        }
        PostMessageA(dlg, kStep, 0, 0);
        return FALSE;
    case kStep:
        if (wp == 0) SetFocus(GetDlgItem(run->results, run->focus_first));
        if (wp < run->keys.size()) {
            PostMessageA(GetFocus(), WM_KEYDOWN, run->keys[wp], 1);
            PostMessageA(dlg, kStep, wp + 1, 0);  // after the key has been taken
        } else {
            run->focus_after = GetDlgCtrlID(GetFocus());
            EndDialog(dlg, 1);
        }
        return TRUE;
    default: return FALSE;
    }
}

struct KeyCase {
    const char *name;
    int focus_first;
    std::vector<WPARAM> keys;
    bool hooked;
    int focus_after;
    std::vector<WORD> commands;
};

TEST(MessageFilterHooks, AnotherDialogGetsDialogKeysOnlyThroughAHook) {
    const KeyCase cases[] = {
        {"Tab, no hook: the button's own key", IDCANCEL, {VK_TAB}, false, IDCANCEL, {}},
        {"Tab, hook: on to the list", IDCANCEL, {VK_TAB}, true, kList, {}},
        {"Esc, no hook: nothing", kList, {VK_ESCAPE}, false, kList, {}},
        {"Esc, hook: Cancel", kList, {VK_ESCAPE}, true, kList, {IDCANCEL}},
        {"Tab to Save and Enter, hook: Save pressed",
         kList,
         {VK_TAB, VK_RETURN},
         true,
         kSave,
         {kSave}},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        KeyRun r;
        r.focus_first = c.focus_first;
        r.keys = c.keys;
        r.hooked = c.hooked;
        run = &r;
        EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kMain), nullptr,
                                  MainProc, 0),
                  1);
        if (keys_hook) {
            EXPECT_TRUE(UnhookWindowsHookEx(keys_hook));
        }
        keys_hook = nullptr;
        keys_window = nullptr;
        DestroyWindow(r.results);
        run = nullptr;
        EXPECT_EQ(r.focus_after, c.focus_after);
        EXPECT_EQ(r.commands, c.commands);
    }
}

// The message box "box" of this thread.
BOOL CALLBACK FindBox(HWND h, LPARAM found) {
    char title[16] = "";
    GetWindowTextA(h, title, sizeof title);
    if (std::string(title) != "box") return TRUE;
    *reinterpret_cast<HWND *>(found) = h;
    return FALSE;
}

// OK for the message box "box" of this thread.
void PressBox() {
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&box));
    ASSERT_NE(box, nullptr);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
}

// Each row puts the focus on About, shows another window of the thread
// over the main dialog and makes it go; the focus must be back on About.
struct Cover {
    const char *name;
    void (*show_and_end)(HWND main);
};
int focus_after_cover = -1;  // the control id; 0 for a window that is none
const Cover *cover = nullptr;

INT_PTR CALLBACK EndAtOnceProc(HWND dlg, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_INITDIALOG) PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
    if (msg == WM_COMMAND) EndDialog(dlg, 1);
    return msg == WM_INITDIALOG || msg == WM_COMMAND;
}

INT_PTR CALLBACK CoveredProc(HWND dlg, UINT msg, WPARAM, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG: PostMessageA(dlg, kStep, 0, 0); return FALSE;
    case kStep:
        SetFocus(GetDlgItem(dlg, kAbout));
        cover->show_and_end(dlg);
        focus_after_cover = GetFocus() ? GetDlgCtrlID(GetFocus()) : -1;
        EndDialog(dlg, 1);
        return TRUE;
    case kPressOk: PressBox(); return TRUE;
    default: return FALSE;
    }
}

const Cover kCovers[] = {
    {"a message box",
     [](HWND main) {
         PostMessageA(main, kPressOk, 0, 0);
         MessageBoxA(main, "text", "box", MB_OK);
     }},
    {"a dialog box",
     [](HWND main) {
         DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kResults), main, EndAtOnceProc,
                         0);
     }},
    {"a modeless dialog destroyed",
     [](HWND main) {
         HWND d = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kResults), main,
                                     ResultsProc, 0);
         EXPECT_NE(GetFocus(), GetDlgItem(main, kAbout)) << "the dialog took the focus";
         DestroyWindow(d);
     }},
};

TEST(ModalLoops, TheOwnerTakesTheFocusBackWhenAWindowOverItGoes) {
    for (const Cover &c : kCovers) {
        SCOPED_TRACE(c.name);
        KeyRun unused;
        run = &unused;
        cover = &c;
        focus_after_cover = -1;
        EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kMain), nullptr,
                                  CoveredProc, 0),
                  1);
        cover = nullptr;
        run = nullptr;
        EXPECT_EQ(focus_after_cover, kAbout) << "-1: nothing has the focus";
    }
}

// Each modal loop calls the thread's hooks with its own code, for the
// messages it takes: dialog boxes and message boxes MSGF_DIALOGBOX.
TEST(MessageFilterHooks, DialogAndMessageBoxLoopsCallThemWithTheDialogCode) {
    std::vector<Seen> calls;
    seen = &calls;
    keys_hook = SetWindowsHookExA(WH_MSGFILTER, KeysProc, nullptr, GetCurrentThreadId());
    ASSERT_NE(keys_hook, nullptr);
    cover = &kCovers[0];  // a message box over the main dialog
    EXPECT_EQ(DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kMain), nullptr,
                              CoveredProc, 0),
              1);
    cover = nullptr;
    EXPECT_TRUE(UnhookWindowsHookEx(keys_hook));
    keys_hook = nullptr;
    seen = nullptr;
    int steps = 0, presses = 0;
    for (const Seen &s : calls) {
        if (s.message == kStep) ++steps;
        if (s.message == kPressOk) ++presses;
        if (s.message == kStep || s.message == kPressOk) {
            EXPECT_EQ(s.code, MSGF_DIALOGBOX) << "message " << s.message;
        }
    }
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(presses, 1);
}

// The chain: the newest hook first; CallNextHookEx reaches the one before;
// a hook that returns nonzero without passing the message on ends it.
std::vector<char> *order = nullptr;
LRESULT CALLBACK PassingA(int code, WPARAM wp, LPARAM lp) {
    order->push_back('a');
    return CallNextHookEx(nullptr, code, wp, lp);
}
LRESULT CALLBACK TakingB(int, WPARAM, LPARAM) {
    order->push_back('b');
    return 1;
}
LRESULT CALLBACK PassingC(int code, WPARAM wp, LPARAM lp) {
    order->push_back('c');
    return CallNextHookEx(nullptr, code, wp, lp);
}

TEST(MessageFilterHooks, TheChainRunsNewestFirst) {
    std::vector<char> calls;
    order = &calls;
    MSG m{};
    m.message = WM_NULL;
    EXPECT_FALSE(CallMsgFilterA(&m, 0x4000)) << "no hook set";

    HHOOK b = SetWindowsHookExA(WH_MSGFILTER, TakingB, nullptr, GetCurrentThreadId());
    HHOOK c = SetWindowsHookExA(WH_MSGFILTER, PassingC, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(b && c);
    EXPECT_TRUE(CallMsgFilterA(&m, 0x4000));
    EXPECT_EQ(std::string(calls.begin(), calls.end()), "cb");

    calls.clear();
    EXPECT_TRUE(UnhookWindowsHookEx(b));
    HHOOK a = SetWindowsHookExA(WH_MSGFILTER, PassingA, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(a);
    EXPECT_FALSE(CallMsgFilterA(&m, 0x4000)) << "every hook passed it on";
    EXPECT_EQ(std::string(calls.begin(), calls.end()), "ac");

    EXPECT_TRUE(UnhookWindowsHookEx(a));
    EXPECT_TRUE(UnhookWindowsHookEx(c));
    SetLastError(0);
    EXPECT_FALSE(UnhookWindowsHookEx(c));
    EXPECT_EQ(GetLastError(), kErrorInvalidHookHandle);
    order = nullptr;
}

}  // namespace
