// A pop-up menu from the keyboard: what its keys do. The calls are Win32's
// own, so this runs against real Win32 too.
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kResults = 101, kMenu = 103, kList = 1003;
constexpr UINT kCopy = 40000;

// What the menu's owner is told of its lines (WM_MENUSELECT): "C" for Copy
// highlighted, "-" for the menu closed.
std::string told;

INT_PTR CALLBACK OwnerProc(HWND, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_MENUSELECT) {
        if (HIWORD(wp) == 0xFFFF && lp == 0)
            told += '-';
        else if ((HIWORD(wp) & MF_HILITE) && LOWORD(wp) == kCopy)
            told += 'C';
        else
            told += '?';
    }
    return msg == WM_INITDIALOG;
}

// The keys a person presses in the open menu, posted before it opens, as a
// program posts one to open a menu on its first line: the menu's loop takes
// the keyboard from the thread's queue, whichever window a key was posted
// to. Each row ends with a key that closes the menu.
struct Row {
    const char *name;
    std::vector<WPARAM> keys;
    bool to_focus;  // posted to the focused list, else to the menu's owner
    UINT chosen;    // what TrackPopupMenu returns (TPM_RETURNCMD): 0 for none
    const char *told;
};

TEST(Menus, KeysOfAMenuThatOpensWithNothingHighlighted) {
    const Row rows[] = {
        {"Enter with nothing highlighted closes the menu", {VK_RETURN}, false, 0, "-"},
        {"Down highlights the first line, Enter chooses it",
         {VK_DOWN, VK_RETURN},
         false,
         kCopy,
         "C-"},
        {"Up from nothing highlights the last line", {VK_UP, VK_RETURN}, false, kCopy, "C-"},
        {"Down past the last line wraps to the first",
         {VK_DOWN, VK_DOWN, VK_RETURN},
         false,
         kCopy,
         "C-"},
        {"Up past the first line wraps to the last",
         {VK_DOWN, VK_UP, VK_RETURN},
         false,
         kCopy,
         "C-"},
        {"keys posted to the focused window reach the menu",
         {VK_DOWN, VK_RETURN},
         true,
         kCopy,
         "C-"},
        {"Space chooses as Enter does", {VK_DOWN, VK_SPACE}, false, kCopy, "C-"},
        {"Space with nothing highlighted closes the menu", {VK_SPACE}, false, 0, "-"},
        {"Home highlights the first line", {VK_HOME, VK_RETURN}, false, kCopy, "C-"},
        {"End highlights the last line", {VK_END, VK_RETURN}, false, kCopy, "C-"},
        {"Left, Right, Tab and the menu key do nothing in a menu without submenus",
         {VK_DOWN, VK_LEFT, VK_RIGHT, VK_TAB, VK_APPS, VK_RETURN},
         false,
         kCopy,
         "C-"},
        {"Esc closes the menu", {VK_ESCAPE}, false, 0, "-"},
        {"F10 closes it too", {VK_DOWN, VK_F10}, false, 0, "C-"},
    };
    HWND owner = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kResults), nullptr,
                                    OwnerProc, 0);
    ASSERT_NE(owner, nullptr);
    HWND list = GetDlgItem(owner, kList);
    SetFocus(list);
    HMENU menu = LoadMenuA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kMenu));
    ASSERT_NE(menu, nullptr);
    for (const Row &row : rows) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        told.clear();
        for (WPARAM vk : row.keys) PostMessageA(row.to_focus ? list : owner, WM_KEYDOWN, vk, 1);
        const BOOL r = TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTBUTTON | TPM_RETURNCMD, 10, 20,
                                      0, owner, nullptr);
        EXPECT_EQ(static_cast<UINT>(r), row.chosen) << row.name;
        EXPECT_EQ(told, row.told) << row.name;
        EXPECT_FALSE(PeekMessageA(&m, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE))
            << row.name << ": TPM_RETURNCMD posts no command";
        EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE))
            << row.name << ": the menu took every key";
    }
    DestroyMenu(menu);
    DestroyWindow(owner);
}

}  // namespace
