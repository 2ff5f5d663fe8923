// Windows: relations, text through the window's messages, state, destruction
// and enumeration.
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "window_spy.h"
#include "test_windows.h"

namespace {

// Creates a 10 x 10 child whose control ID is id, passed in the menu parameter as child windows
// take it; style is added to WS_CHILD.
HWND Child(HWND parent, const char *cls, int id, DWORD style = 0) {
    return CreateWindowExA(0, cls, "", WS_CHILD | style, 0, 0, 10, 10, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

// The buffer starts as an empty string, and the name is cut to fit its 64 bytes.
std::string ClassOf(HWND h) {
    char name[64] = "";
    GetClassNameA(h, name, sizeof name);
    return name;
}

TEST(Windows, Relations) {
    HWND top = Popup("top");
    ASSERT_NE(top, nullptr);
    // Class names match without regard to case: "static" and "Static" both give the built-in
    // class, which ClassOf reports in its registered spelling.
    HWND list = Child(top, "LISTBOX", 1003, LBS_SORT);
    HWND label = Child(top, "static", 5);
    HWND grandchild = Child(label, "Static", 7);
    HWND owned = Popup("owned", list);  // a child as owner stands for its top-level window
    ASSERT_TRUE(list && label && grandchild && owned);

    EXPECT_EQ(GetDlgItem(top, 1003), list);
    EXPECT_EQ(GetDlgItem(top, 5), label);
    EXPECT_EQ(GetDlgItem(top, 7), nullptr) << "GetDlgItem looks at direct children only";
    EXPECT_EQ(GetDlgCtrlID(list), 1003);
    EXPECT_EQ(GetWindowLongA(list, GWL_ID), 1003);
    EXPECT_EQ(GetParent(list), top);
    EXPECT_EQ(GetParent(grandchild), label);
    EXPECT_EQ(GetParent(owned), top) << "a pop-up's GetParent is its owner";
    EXPECT_EQ(GetWindow(owned, GW_OWNER), top);
    EXPECT_EQ(GetWindow(list, GW_OWNER), nullptr);
    // Siblings come in creation order, list then label; grandchild lies under label and is no
    // sibling of either.
    EXPECT_EQ(GetWindow(top, GW_CHILD), list);
    EXPECT_EQ(GetWindow(list, GW_HWNDNEXT), label);
    EXPECT_EQ(GetWindow(label, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(ClassOf(list), "ListBox");
    EXPECT_EQ(ClassOf(label), "Static");
    // Only the requested bits are compared, since the class may add style bits of its own.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(list, GWL_STYLE)) & (WS_CHILD | LBS_SORT),
              static_cast<DWORD>(WS_CHILD | LBS_SORT));
    DWORD process = 0;
    // Returns the creating thread's ID and fills process with the owning process's ID.
    EXPECT_EQ(GetWindowThreadProcessId(list, &process), GetCurrentThreadId());
    EXPECT_NE(process, 0u);

    // The set returns the previous value, which is 0 for a new window.
    EXPECT_EQ(SetWindowLongPtrA(top, GWLP_USERDATA, 42), 0);
    EXPECT_EQ(GetWindowLongPtrA(top, GWLP_USERDATA), 42);

    // Destroying top also destroys its children, grandchild and the window it owns.
    EXPECT_TRUE(DestroyWindow(top));
    for (HWND h : {top, list, label, grandchild, owned}) EXPECT_FALSE(IsWindow(h));
}

// Client coordinates to the screen's: the point plus the client origins of
// the window and of each parent up to the top-level window.
TEST(Windows, ClientToScreenAddsTheOrigins) {
    HWND top = CreateWindowExA(0, "STATIC", "top", WS_POPUP, 30, 40, 300, 200, nullptr, nullptr,
                               nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    HWND child =
        CreateWindowExA(0, "STATIC", "", WS_CHILD, 7, 9, 100, 50, top, nullptr, nullptr, nullptr);
    HWND grandchild =
        CreateWindowExA(0, "STATIC", "", WS_CHILD, 3, 4, 20, 20, child, nullptr, nullptr, nullptr);
    ASSERT_TRUE(child && grandchild);
    // Worked values: top sits at (30,40) with no border, so its client origin is (30,40); child at
    // (7,9) puts its origin at (37,49), so (5,6) becomes (42,55) and (-10,-20) becomes (27,29);
    // grandchild at (3,4) puts its origin at (40,53).
    struct Case {
        const char *name;
        HWND window;
        POINT client, screen;
    } cases[] = {
        {"a top-level window", top, {5, 6}, {35, 46}},
        {"a child", child, {5, 6}, {42, 55}},
        {"a child's child", grandchild, {0, 0}, {40, 53}},
        {"a point left of and above the client area", child, {-10, -20}, {27, 29}},
    };
    for (const Case &c : cases) {
        POINT at = c.client;
        ASSERT_TRUE(ClientToScreen(c.window, &at)) << c.name;
        EXPECT_EQ(at.x, c.screen.x) << c.name;
        EXPECT_EQ(at.y, c.screen.y) << c.name;
    }

    // A border's size is the screen's to decide; the client area lies
    // inside it.
    HWND bordered = CreateWindowExA(0, "LISTBOX", "", WS_CHILD | WS_BORDER, 7, 9, 100, 50, top,
                                    nullptr, nullptr, nullptr);
    // Without a border the origin would be (37,49); a border of any width moves it past that
    // point.
    POINT inside{0, 0};
    ASSERT_TRUE(ClientToScreen(bordered, &inside));
    EXPECT_GT(inside.x, 37) << "a bordered child";
    EXPECT_GT(inside.y, 49) << "a bordered child";

    // child goes with top, so it serves as the destroyed window in the loop.
    DestroyWindow(top);
    for (HWND gone : {static_cast<HWND>(nullptr), child}) {
        POINT at{1, 2};
        // Clearing the error first means only this call's error can match.
        SetLastError(0);
        EXPECT_FALSE(ClientToScreen(gone, &at)) << (gone ? "a destroyed window" : "null");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        EXPECT_EQ(at.x, 1) << "the point is left as it was";
        EXPECT_EQ(at.y, 2);
    }
}

TEST(Windows, CreationFailures) {
    // Destroyed at once, its handle stands for a parent that no longer exists.
    HWND gone = Popup("gone");
    DestroyWindow(gone);
    struct Case {
        const char *name;
        const char *cls;
        DWORD style;
        HWND parent;
    } cases[] = {
        {"unknown class", "NoSuchClass", WS_POPUP, nullptr},
        {"child without a parent", "STATIC", WS_CHILD, nullptr},
        {"destroyed parent", "STATIC", WS_CHILD, gone},
    };
    // Each case must give a null handle; no error code is checked.
    for (const Case &c : cases)
        EXPECT_EQ(
            CreateWindowExA(0, c.cls, "", c.style, 0, 0, 1, 1, c.parent, nullptr, nullptr, nullptr),
            nullptr)
            << c.name;
}

TEST(Windows, TextGoesThroughTheWindowsMessages) {
    HWND top = Popup("first");
    HWND label = Child(top, "STATIC", 9);
    // Only the label is subclassed, so the counts below cover only messages the label receives,
    // whether they come through the dialog-item calls or the window-text calls.
    WindowSpy spy;
    spy.Watch(label);

    // Popup titled the window "first", which is five bytes.
    EXPECT_EQ(GetWindowTextLengthA(top), 5);
    EXPECT_TRUE(SetDlgItemTextA(top, 9, "\xbe\xaf\xb8\xe6 warning"));
    char buffer[32];
    // 12 is a byte count: the four escaped bytes, a space and the seven of "warning".
    EXPECT_EQ(GetDlgItemTextA(top, 9, buffer, sizeof buffer), 12u);
    EXPECT_STREQ(buffer, "\xbe\xaf\xb8\xe6 warning");
    // A buffer of 5 holds four bytes plus the terminating zero, so the copy stops after the
    // escaped bytes, and the count leaves out the zero.
    EXPECT_EQ(GetWindowTextA(label, buffer, 5), 4) << "cut to the buffer, zero included";
    EXPECT_STREQ(buffer, "\xbe\xaf\xb8\xe6");
    EXPECT_EQ(GetDlgItemTextA(top, 99, buffer, sizeof buffer), 0u);
    EXPECT_STREQ(buffer, "") << "a missing item gives an empty text";

    // One WM_SETTEXT comes from SetDlgItemTextA; the two WM_GETTEXT come from the two reads that
    // reached the label, while item 99 has no window to send to.
    EXPECT_EQ(spy.CallsOf(WM_SETTEXT).size(), 1u);
    EXPECT_EQ(spy.CallsOf(WM_GETTEXT).size(), 2u);
    DestroyWindow(top);
}

TEST(Windows, EnabledAndVisible) {
    HWND top = Popup("top");
    HWND child = Child(top, "STATIC", 1, WS_VISIBLE);
    WindowSpy spy;
    spy.Watch(top);

    EXPECT_TRUE(IsWindowEnabled(top));
    EXPECT_FALSE(EnableWindow(top, FALSE)) << "returns whether it was disabled before";
    EXPECT_FALSE(IsWindowEnabled(top));
    EXPECT_TRUE(static_cast<DWORD>(GetWindowLongA(top, GWL_STYLE)) & WS_DISABLED);
    // Disabling a window that is already disabled returns TRUE; with the state unchanged, it sends
    // no WM_ENABLE.
    EXPECT_TRUE(EnableWindow(top, FALSE));
    EXPECT_TRUE(EnableWindow(top, TRUE));
    EXPECT_TRUE(IsWindowEnabled(top));
    EXPECT_EQ(spy.CallsOf(WM_ENABLE).size(), 2u) << "WM_ENABLE only when the state changes";

    EXPECT_FALSE(IsWindowVisible(child)) << "a visible child of a hidden window is hidden";
    // ShowWindow returns whether the window was visible before: first hidden, then shown.
    EXPECT_FALSE(ShowWindow(top, SW_SHOW));
    // child has had WS_VISIBLE since its creation; only its hidden parent kept it from counting as
    // visible.
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_TRUE(ShowWindow(top, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(top));
    DestroyWindow(top);
}

TEST(Windows, DestroyOrder) {
    HWND top = Popup("top");
    HWND child = Child(top, "STATIC", 1);
    HWND grandchild = Child(child, "STATIC", 2);
    HWND owned = Popup("owned", top);
    WindowSpy spy;
    // Watching must start before DestroyWindow, so that every destroy message passes through the
    // spy's procedure.
    for (HWND h : {top, child, grandchild, owned}) spy.Watch(h);

    ASSERT_TRUE(DestroyWindow(top));
    // The spy records every message, so only the two destroy messages are kept, in the order the
    // windows received them.
    std::vector<std::pair<HWND, UINT>> got;
    for (const WindowSpy::Call &c : spy.Calls())
        if (c.msg == WM_DESTROY || c.msg == WM_NCDESTROY) got.emplace_back(c.hwnd, c.msg);
    // Owned windows go first; WM_DESTROY runs from the top down, and each
    // window's WM_NCDESTROY comes after its children are gone.
    std::vector<std::pair<HWND, UINT>> expected = {
        {owned, WM_DESTROY},   {owned, WM_NCDESTROY},    {top, WM_DESTROY},
        {child, WM_DESTROY},   {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY},
        {child, WM_NCDESTROY}, {top, WM_NCDESTROY},
    };
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(DestroyWindow(top)) << "a destroyed window is no window";
}

// The exit code is 1 on success; otherwise it is the thread's last error, so a refusal's error
// reaches the test.
DWORD WINAPI TryDestroy(LPVOID param) {
    return DestroyWindow(static_cast<HWND>(param)) ? 1 : GetLastError();
}

TEST(Windows, OnlyTheOwnerThreadDestroys) {
    HWND top = Popup("top");
    HANDLE t = CreateThread(nullptr, 0, TryDestroy, top, 0, nullptr);
    // The thread must end within 30 seconds; its exit code then carries the result of the attempt.
    ASSERT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    EXPECT_EQ(code, 5u) << "ERROR_ACCESS_DENIED";
    // The refused call left the window alive, so the owning thread destroys it here.
    EXPECT_TRUE(IsWindow(top));
    DestroyWindow(top);
}

// Appends each window to the vector lp points to, and returns TRUE so the enumeration goes on.
BOOL CALLBACK Collect(HWND h, LPARAM lp) {
    reinterpret_cast<std::vector<HWND> *>(lp)->push_back(h);
    return TRUE;
}

// Returning FALSE stops the enumeration after the first window, and the enumerating call then
// returns FALSE.
BOOL CALLBACK StopAtFirst(HWND h, LPARAM lp) {
    reinterpret_cast<std::vector<HWND> *>(lp)->push_back(h);
    return FALSE;
}

TEST(Windows, Enumeration) {
    HWND a = Popup("a");
    HWND a1 = Child(a, "STATIC", 1);
    HWND a11 = Child(a1, "STATIC", 2);
    HWND a2 = Child(a, "STATIC", 3);
    HWND b = Popup("b", a);

    // Keeps only this test's windows, in enumeration order, since other windows may appear in the
    // enumeration.
    auto only = [&](std::vector<HWND> v) {  // ours, whatever else exists
        std::vector<HWND> mine;
        for (HWND h : v)
            if (h == a || h == a1 || h == a11 || h == a2 || h == b) mine.push_back(h);
        return mine;
    };
    std::vector<HWND> got;
    EXPECT_TRUE(EnumWindows(Collect, reinterpret_cast<LPARAM>(&got)));
    // b is owned by a and created after it, so it comes first.
    EXPECT_EQ(only(got), (std::vector<HWND>{b, a})) << "top-level windows, the newest on top";
    got.clear();
    EnumChildWindows(a, Collect, reinterpret_cast<LPARAM>(&got));
    // a11 follows its parent a1 directly, before a1's sibling a2.
    EXPECT_EQ(got, (std::vector<HWND>{a1, a11, a2})) << "every descendant, depth first";
    got.clear();
    EXPECT_FALSE(EnumChildWindows(a, StopAtFirst, reinterpret_cast<LPARAM>(&got)));
    EXPECT_EQ(got.size(), 1u);
    got.clear();
    // Both top-level windows were created on this thread, so the thread's enumeration gives the
    // same pair in the same order.
    EXPECT_TRUE(EnumThreadWindows(GetCurrentThreadId(), Collect, reinterpret_cast<LPARAM>(&got)));
    EXPECT_EQ(only(got), (std::vector<HWND>{b, a}));

    // Destroying a also destroys its children and the window b that it owns.
    DestroyWindow(a);
}

}  // namespace
