// Former bugs: each row is a call the layer once answered otherwise than
// Win32 does, kept so that it never comes back. Rows use public calls only,
// so the table runs against real Win32 too. Add a row for every difference
// fixed; the tests of the area hold the behaviour around it.
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "test_windows.h"

namespace {

constexpr int kSmallIcon = 104;

std::string TextOf(HWND h) {
    char text[64] = "";
    GetWindowTextA(h, text, sizeof text);
    return text;
}

HWND Child(HWND parent, const char *cls, DWORD style) {
    return CreateWindowExA(0, cls, "", WS_CHILD | style, 0, 0, 290, 190, parent,
                           reinterpret_cast<HMENU>(1003), nullptr, nullptr);
}

struct FormerBug {
    const char *was;                   // what the layer used to do
    bool (*holds)(std::string *seen);  // whether Win32's behaviour holds; what was seen
};

const FormerBug kFormerBugs[] = {
    {"inet_addr took \"0x\" with no digit after it as 0",
     [](std::string *seen) {
         *seen = std::to_string(inet_addr("0x")) + " " + std::to_string(inet_addr("1.0x.0.1"));
         return inet_addr("0x") == INADDR_NONE && inet_addr("1.0x.0.1") == INADDR_NONE;
     }},
    {"LB_ADDSTRING with a null text failed instead of adding an empty line",
     [](std::string *seen) {
         HWND parent = Popup();
         HWND list = Child(parent, "ListBox", 0);
         const LRESULT index = SendMessageA(list, LB_ADDSTRING, 0, 0);
         const LRESULT length = SendMessageA(list, LB_GETTEXTLEN, 0, 0);
         DestroyWindow(parent);
         *seen = "index " + std::to_string(index) + ", length " + std::to_string(length);
         return index == 0 && length == 0;
     }},
    {"an edit turned a bare LF into CR LF",
     [](std::string *seen) {
         HWND parent = Popup();
         HWND edit = Child(parent, "Edit", ES_MULTILINE);
         SetWindowTextA(edit, "a\nb");
         *seen = TextOf(edit);
         DestroyWindow(parent);
         return *seen == "a\nb";
     }},
    {"new text left an edit's caret at its end, not its start",
     [](std::string *seen) {
         HWND parent = Popup();
         HWND edit = Child(parent, "Edit", ES_MULTILINE);
         SetWindowTextA(edit, "ab");
         PostMessageA(edit, WM_CHAR, 'x', 0);
         Pump();
         *seen = TextOf(edit);
         DestroyWindow(parent);
         return *seen == "xab";
     }},
    {"LoadIconA with no module found the program's own icon",
     [](std::string *seen) {
         const HICON icon = LoadIconA(nullptr, MAKEINTRESOURCEA(kSmallIcon));
         *seen = icon ? "an icon" : "none";
         return icon == nullptr;
     }},
    {"a single-selection list box kept an earlier line selected after LB_SETSEL",
     [](std::string *seen) {
         HWND parent = Popup();
         HWND list = Child(parent, "ListBox", 0);
         SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a"));
         SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("b"));
         SendMessageA(list, LB_SETSEL, TRUE, 0);
         SendMessageA(list, LB_SETSEL, TRUE, 1);
         const LRESULT first = SendMessageA(list, LB_GETSEL, 0, 0);
         const LRESULT second = SendMessageA(list, LB_GETSEL, 1, 0);
         DestroyWindow(parent);
         *seen = "line 0 " + std::to_string(first) + ", line 1 " + std::to_string(second);
         return first == 0 && second > 0;
     }},
};

TEST(FormerBugs, StayFixed) {
    for (const FormerBug &bug : kFormerBugs) {
        std::string seen;
        EXPECT_TRUE(bug.holds(&seen)) << "back again: " << bug.was << " (seen: " << seen << ")";
    }
}

}  // namespace
