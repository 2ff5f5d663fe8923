// The display seam's input calls (display.h): the messages each posts to
// the window's queue, in order, and the windows whose input it refuses,
// posting nothing.
//
// POSIX only: the calls are the layer's seam for its display back ends;
// Win32 has no such seam.
#include <windows.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "display/display.h"
#include "test_windows.h"
#include "window_spy.h"

namespace {

namespace display = compat::display;
using display::Input;

struct Posted {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    bool operator==(const Posted &o) const { return msg == o.msg && wp == o.wp && lp == o.lp; }
};

// In a row's wParam: the handle of the window the input is for.
constexpr WPARAM kTheWindow = ~static_cast<WPARAM>(0);

std::string Describe(const std::vector<Posted> &posted) {
    std::string out;
    for (const Posted &p : posted)
        out += " (" + std::to_string(p.msg) + ", " + std::to_string(p.wp) + ", " +
               std::to_string(p.lp) + ")";
    return out.empty() ? " nothing" : out;
}

// What this thread's queue holds for h, taken out without being carried
// out; a message for any other window fails the test.
std::vector<Posted> Drain(HWND h) {
    std::vector<Posted> out;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        EXPECT_EQ(m.hwnd, h) << "message " << m.message << " went to another window";
        out.push_back({m.message, m.wParam, m.lParam});
    }
    return out;
}

// A row's messages as they reach h.
std::vector<Posted> For(HWND h, std::vector<Posted> posted) {
    for (Posted &p : posted)
        if (p.wp == kTheWindow) p.wp = reinterpret_cast<WPARAM>(h);
    return posted;
}

const char *Name(Input in) {
    switch (in) {
    case Input::Taken: return "Taken";
    case Input::NoWindow: return "NoWindow";
    case Input::Hidden: return "Hidden";
    case Input::Disabled: return "Disabled";
    }
    return "?";
}

HWND Child(HWND parent, DWORD style) {
    return CreateWindowExA(0, "STATIC", "", WS_CHILD | style, 0, 0, 10, 10, parent, nullptr,
                           nullptr, nullptr);
}

POINT At(LONG x, LONG y) { return POINT{x, y}; }

constexpr LPARAM kUp = static_cast<LPARAM>(0xC0000001u);  // a key's up
constexpr WPARAM kShiftCtrl = MK_SHIFT | MK_CONTROL;

struct Call {
    const char *name;
    std::function<Input(HWND)> call;
    std::vector<Posted> posted;  // what reaches the window's queue, in order
};

// Every input call, with what it posts.
std::vector<Call> Calls() {
    using namespace display;
    const Modifiers shift{true, false}, ctrl{false, true}, both{true, true};
    return {
        {"key",
         [](HWND h) { return key(h, VK_RETURN); },
         {{WM_KEYDOWN, VK_RETURN, 1}, {WM_KEYUP, VK_RETURN, kUp}}},
        {"key with Shift",
         [=](HWND h) { return key(h, VK_TAB, shift); },
         {{WM_KEYDOWN, VK_SHIFT, 1},
          {WM_KEYDOWN, VK_TAB, 1},
          {WM_KEYUP, VK_TAB, kUp},
          {WM_KEYUP, VK_SHIFT, kUp}}},
        {"key with Ctrl",
         [=](HWND h) { return key(h, VK_HOME, ctrl); },
         {{WM_KEYDOWN, VK_CONTROL, 1},
          {WM_KEYDOWN, VK_HOME, 1},
          {WM_KEYUP, VK_HOME, kUp},
          {WM_KEYUP, VK_CONTROL, kUp}}},
        {"key with Shift and Ctrl: Shift outermost",
         [=](HWND h) { return key(h, VK_END, both); },
         {{WM_KEYDOWN, VK_SHIFT, 1},
          {WM_KEYDOWN, VK_CONTROL, 1},
          {WM_KEYDOWN, VK_END, 1},
          {WM_KEYUP, VK_END, kUp},
          {WM_KEYUP, VK_CONTROL, kUp},
          {WM_KEYUP, VK_SHIFT, kUp}}},
        {"typed text: a byte each, a GBK character its two",
         [](HWND h) { return type_text(h, "a\xb0\xa1\r"); },
         {{WM_CHAR, 'a', 1}, {WM_CHAR, 0xB0, 1}, {WM_CHAR, 0xA1, 1}, {WM_CHAR, '\r', 1}}},
        {"no text", [](HWND h) { return type_text(h, ""); }, {}},
        {"click",
         [](HWND h) { return click(h, At(3, 2)); },
         {{WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 2)}, {WM_LBUTTONUP, 0, MAKELPARAM(3, 2)}}},
        {"click on a list's edge with Shift and Ctrl",
         [=](HWND h) { return click(h, At(5, -1), both); },
         {{WM_LBUTTONDOWN, MK_LBUTTON | kShiftCtrl, MAKELPARAM(5, 0xFFFF)},
          {WM_LBUTTONUP, kShiftCtrl, MAKELPARAM(5, 0xFFFF)}}},
        {"caret", [](HWND h) { return place_caret(h, 7); }, {{EM_SETSEL, 7, 7}}},
        {"wheel a notch up",
         [](HWND h) { return wheel(h, At(4, 9), 1); },
         {{WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(4, 9)}}},
        {"wheel two notches down",
         [](HWND h) { return wheel(h, At(0, 0), -2); },
         {{WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-2 * WHEEL_DELTA)), 0}}},
        {"context menu at a point",
         [](HWND h) { return context_menu(h, At(40, 12)); },
         {{WM_CONTEXTMENU, kTheWindow, MAKELPARAM(40, 12)}}},
        {"context menu from the keyboard",
         [](HWND h) { return context_menu(h, At(-1, -1)); },
         {{WM_CONTEXTMENU, kTheWindow, MAKELPARAM(0xFFFF, 0xFFFF)}}},
        {"activate", [](HWND h) { return activate(h); }, {{kActivate, 0, 0}}},
        {"close box", [](HWND h) { return close_window(h); }, {{WM_CLOSE, 0, 0}}},
        {"press", [](HWND h) { return press_button(h); }, {{BM_CLICK, 0, 0}}},
        {"select a line", [](HWND h) { return select_line(h, 3, true); }, {{LB_SETSEL, 1, 3}}},
        {"deselect every line",
         [](HWND h) { return select_line(h, -1, false); },
         {{LB_SETSEL, 0, -1}}},
        {"menu choice", [](HWND h) { return choose_menu(h, 2); }, {{kMenuChoose, 2, 0}}},
        {"menu cancel", [](HWND h) { return cancel_menu(h); }, {{WM_KEYDOWN, VK_ESCAPE, 1}}},
    };
}

TEST(SeamInput, EachCallPostsItsMessagesInOrder) {
    HWND h = Popup("input", nullptr, WS_POPUP | WS_VISIBLE);
    ASSERT_NE(h, nullptr);
    for (const Call &c : Calls()) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(Name(c.call(h)), "Taken");
        const std::vector<Posted> want = For(h, c.posted), got = Drain(h);
        EXPECT_TRUE(got == want) << "posted" << Describe(got) << ", not" << Describe(want);
    }
    DestroyWindow(h);
}

// Input reaches a window that a person can reach: it and its parents up to
// its top-level window visible and enabled. Owners do not count.
TEST(SeamInput, InputForAWindowThatTakesNoneIsRefusedWithNothingPosted) {
    std::vector<HWND> tops;  // destroyed at the end, with their children
    auto top = [&](DWORD style, HWND owner = nullptr) {
        HWND h = Popup("top", owner, WS_POPUP | style);
        tops.push_back(h);
        return h;
    };
    struct State {
        const char *name;
        std::function<HWND()> make;
        Input want;
    };
    const State states[] = {
        {"visible and enabled", [&] { return top(WS_VISIBLE); }, Input::Taken},
        {"a child of a visible, enabled window", [&] { return Child(top(WS_VISIBLE), WS_VISIBLE); },
         Input::Taken},
        {"owned by a disabled window",
         [&] { return top(WS_VISIBLE, top(WS_VISIBLE | WS_DISABLED)); }, Input::Taken},
        {"no window", [] { return HWND{}; }, Input::NoWindow},
        {"a window destroyed",
         [] {
             HWND h = Popup("gone", nullptr, WS_POPUP | WS_VISIBLE);
             DestroyWindow(h);
             return h;
         },
         Input::NoWindow},
        {"hidden", [&] { return top(0); }, Input::Hidden},
        {"disabled", [&] { return top(WS_VISIBLE | WS_DISABLED); }, Input::Disabled},
        {"hidden and disabled: hidden first", [&] { return top(WS_DISABLED); }, Input::Hidden},
        {"a child of a hidden window", [&] { return Child(top(0), WS_VISIBLE); }, Input::Hidden},
        {"a child of a disabled window",
         [&] { return Child(top(WS_VISIBLE | WS_DISABLED), WS_VISIBLE); }, Input::Disabled},
        {"a disabled child of a hidden window: the child first",
         [&] { return Child(top(0), WS_VISIBLE | WS_DISABLED); }, Input::Disabled},
        {"two levels below a disabled window",
         [&] { return Child(Child(top(WS_VISIBLE | WS_DISABLED), WS_VISIBLE), WS_VISIBLE); },
         Input::Disabled},
    };
    for (const State &s : states) {
        SCOPED_TRACE(s.name);
        const HWND h = s.make();
        EXPECT_STREQ(Name(display::takes_input(h)), Name(s.want));
        for (const Call &c : Calls()) {
            SCOPED_TRACE(c.name);
            EXPECT_STREQ(Name(c.call(h)), Name(s.want));
            const std::vector<Posted> got = Drain(h);
            if (s.want == Input::Taken)
                EXPECT_TRUE(got == For(h, c.posted)) << "posted" << Describe(got);
            else
                EXPECT_TRUE(got.empty()) << "posted" << Describe(got);
        }
    }
    for (HWND h : tops) DestroyWindow(h);
}

// An activation is the system's: the window's procedure hears
// WM_ACTIVATE(WA_ACTIVE) only if the window can still be active when its
// thread takes it. A window disabled in between (the owner of a message
// box shown since) is left as it is and takes no focus from the box.
TEST(SeamInput, AnActivationReachesOnlyAWindowEnabledWhenItArrives) {
    struct Case {
        const char *name;
        bool disabled_between;
        bool enabled_again;
        bool activated;
    } cases[] = {
        {"enabled throughout", false, false, true},
        {"disabled before its thread takes it", true, false, false},
        {"disabled, then enabled again before", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HWND h = Popup("top", nullptr, WS_POPUP | WS_VISIBLE);
        WindowSpy spy;
        spy.Watch(h);
        EXPECT_STREQ(Name(display::activate(h)), "Taken");
        if (c.disabled_between) EnableWindow(h, FALSE);
        if (c.enabled_again) EnableWindow(h, TRUE);
        Pump();
        const std::vector<WindowSpy::Call> calls = spy.CallsOf(WM_ACTIVATE);
        EXPECT_EQ(calls.size(), c.activated ? 1u : 0u);
        EXPECT_TRUE(spy.CallsOf(display::kActivate).empty()) << "the procedure saw the seam's own";
        DestroyWindow(h);
    }
}

// A list's page is the back end's view, not input: a list that takes none
// hears it too, and without a window nothing is posted.
TEST(SeamInput, TheListPageReachesAWindowThatTakesNoInput) {
    HWND h = Popup("list", nullptr, WS_POPUP | WS_DISABLED);
    EXPECT_TRUE(display::show_list_page(h, 7));
    std::vector<Posted> got = Drain(h);
    EXPECT_TRUE(got == (std::vector<Posted>{{display::kListPage, 7, 0}})) << Describe(got);
    DestroyWindow(h);
    EXPECT_FALSE(display::show_list_page(h, 7));
    EXPECT_FALSE(display::show_list_page(nullptr, 7));
    got = Drain(nullptr);
    EXPECT_TRUE(got.empty()) << Describe(got);
}

}  // namespace
