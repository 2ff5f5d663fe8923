// What a person's keys and clicks do to the controls, as a display back end
// hands them over (display.h): the list box's caret, selection and view,
// the edit's caret keys over GBK text, keys and pastes posted to a dialog
// reaching its focus, a disabled dialog refusing input, and the message
// box's keys.
//
// POSIX only: the input comes as a display back end hands it over, with the
// display seam's own messages, and the controls are read through that seam;
// Win32 has no such seam.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "user_stand_in.h"
#include "test_windows.h"

namespace {

// The program's dialogs and the controls looked at here.
constexpr int kMainDialog = 106, kAbout = 1000, kInput = 1002;

// One keystroke posted to hwnd, wrapped in Shift and Ctrl when asked, as
// the back ends post it; the character it types, if any.
void PostKey(HWND hwnd, WPARAM vk, bool shift = false, bool ctrl = false, int ch = -1) {
    if (shift) PostMessageA(hwnd, WM_KEYDOWN, VK_SHIFT, 1);
    if (ctrl) PostMessageA(hwnd, WM_KEYDOWN, VK_CONTROL, 1);
    PostMessageA(hwnd, WM_KEYDOWN, vk, 1);
    if (ch >= 0) PostMessageA(hwnd, WM_CHAR, static_cast<WPARAM>(ch), 1);
    PostMessageA(hwnd, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
    if (ctrl) PostMessageA(hwnd, WM_KEYUP, VK_CONTROL, static_cast<LPARAM>(0xC0000001u));
    if (shift) PostMessageA(hwnd, WM_KEYUP, VK_SHIFT, static_cast<LPARAM>(0xC0000001u));
}

HWND Child(HWND parent, const char *cls, DWORD style, int id, int cy = 190) {
    return CreateWindowExA(0, cls, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 290, cy, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

int commands = 0;
INT_PTR CALLBACK CountCommands(HWND, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_COMMAND) ++commands;
    return msg == WM_INITDIALOG;
}

// ---- the list box ----

struct ListStep {
    std::function<void(HWND list)> input;
};

ListStep Key(WPARAM vk, bool shift = false, bool ctrl = false) {
    return {[=](HWND list) { PostKey(list, vk, shift, ctrl); }};
}
ListStep ClickRow(int row, WPARAM flags = 0) {
    return {[=](HWND list) {
        PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON | flags, MAKELPARAM(3, row));
        PostMessageA(list, WM_LBUTTONUP, flags, MAKELPARAM(3, row));
    }};
}
ListStep WheelNotches(int notches) {
    return {[=](HWND list) {
        PostMessageA(list, WM_MOUSEWHEEL,
                     MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(notches * WHEEL_DELTA))),
                     0);
    }};
}

std::set<int> Selected(HWND list) {
    std::vector<int> items(64);
    LRESULT n =
        SendMessageA(list, LB_GETSELITEMS, items.size(), reinterpret_cast<LPARAM>(items.data()));
    return std::set<int>(items.begin(), items.begin() + (n < 0 ? 0 : n));
}

// Ten lines, four shown at once.
TEST(ListInput, KeysClicksAndTheWheelMoveTheCaretSelectionAndView) {
    struct Row {
        const char *name;
        std::vector<ListStep> steps;
        std::set<int> selected;
        size_t caret, top;
    } rows[] = {
        {"Down twice selects only the caret line", {Key(VK_DOWN), Key(VK_DOWN)}, {2}, 2, 0},
        {"Shift+Down selects from the anchor",
         {Key(VK_DOWN), Key(VK_DOWN, true), Key(VK_DOWN, true)},
         {1, 2, 3},
         3,
         0},
        {"Shift+Up after Shift+Down shrinks the range",
         {Key(VK_DOWN), Key(VK_DOWN, true), Key(VK_DOWN, true), Key(VK_UP, true)},
         {1, 2},
         2,
         0},
        {"Ctrl moves the caret alone, Space toggles",
         {Key(VK_SPACE), Key(VK_DOWN, false, true), Key(VK_DOWN, false, true), Key(VK_SPACE)},
         {0, 2},
         2,
         0},
        {"Space twice leaves the line unselected", {Key(VK_SPACE), Key(VK_SPACE)}, {}, 0, 0},
        {"PageDown moves a page less one and scrolls", {Key(VK_NEXT), Key(VK_NEXT)}, {6}, 6, 3},
        {"PageUp comes back", {Key(VK_NEXT), Key(VK_NEXT), Key(VK_PRIOR)}, {3}, 3, 3},
        {"End shows the last page", {Key(VK_END)}, {9}, 9, 6},
        {"Home after End", {Key(VK_END), Key(VK_HOME)}, {0}, 0, 0},
        {"Up on the first line stays", {Key(VK_UP)}, {0}, 0, 0},
        {"Shift+End selects to the end", {Key(VK_END, true)}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 6},
        {"a click selects the line in that row", {ClickRow(2)}, {2}, 2, 0},
        {"Ctrl+click adds a line", {ClickRow(1), ClickRow(3, MK_CONTROL)}, {1, 3}, 3, 0},
        {"Ctrl+click takes a line away", {ClickRow(1), ClickRow(1, MK_CONTROL)}, {}, 1, 0},
        {"Shift+click selects from the anchor",
         {ClickRow(1), ClickRow(3, MK_CONTROL), ClickRow(2, MK_SHIFT)},
         {2, 3},
         2,
         0},
        {"a click in a row past the page does nothing", {ClickRow(4)}, {}, 0, 0},
        {"the wheel scrolls three lines a notch, not the caret", {WheelNotches(-1)}, {}, 0, 3},
        {"the wheel stops at the last page", {WheelNotches(-5)}, {}, 0, 6},
        {"the wheel back up", {WheelNotches(-1), WheelNotches(2)}, {}, 0, 0},
        {"a click after the wheel picks the line shown there",
         {WheelNotches(-1), ClickRow(1)},
         {4},
         4,
         3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HWND parent = Popup("parent", nullptr, WS_POPUP | WS_VISIBLE);
        HWND list = Child(parent, "ListBox", LBS_EXTENDEDSEL | WS_BORDER, 1003);
        for (int i = 0; i < 10; ++i) {
            const std::string line = "line " + std::to_string(i);
            SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        }
        PostMessageA(list, compat::display::kListPage, 4, 0);
        Pump();
        for (const ListStep &step : row.steps) {
            step.input(list);
            Pump();
        }
        compat::display::ListView view;
        ASSERT_TRUE(compat::display::read_list_view(list, &view));
        EXPECT_EQ(Selected(list), row.selected);
        EXPECT_EQ(view.caret, row.caret);
        EXPECT_EQ(view.top, row.top);
        DestroyWindow(parent);
    }
}

// A click focuses the list; a line added above the caret leaves it at its
// index while the selected line goes with its line; the parent hears of
// the person's selection (LBS_NOTIFY).
TEST(ListInput, TheCaretKeepsItsIndexAndTheParentHearsOfSelections) {
    HWND parent = Popup("parent", nullptr, WS_POPUP | WS_VISIBLE);
    HWND list = Child(parent, "ListBox", LBS_EXTENDEDSEL | LBS_SORT | LBS_NOTIFY, 1003);
    for (const char *line : {"m", "n"})
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    static int notices;
    notices = 0;
    static WNDPROC original;
    original = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(parent, GWLP_WNDPROC));
    SetWindowLongPtrA(
        parent, GWLP_WNDPROC,
        reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == WM_COMMAND && LOWORD(w) == 1003 && HIWORD(w) == 1) ++notices;
            return CallWindowProcA(original, h, m, w, l);
        }));
    PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(0, 1));
    Pump();
    EXPECT_EQ(GetFocus(), list);
    EXPECT_EQ(notices, 1);
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a"));
    compat::display::ListView view;
    ASSERT_TRUE(compat::display::read_list_view(list, &view));
    EXPECT_EQ(view.caret, 1u) << "at its index, now \"m\"";
    EXPECT_EQ(Selected(list), (std::set<int>{2})) << "\"n\", selected, went down";
    PostKey(list, VK_UP);
    Pump();
    EXPECT_EQ(Selected(list), (std::set<int>{0}));
    EXPECT_EQ(notices, 2);
    DestroyWindow(parent);
}

// ---- the edit ----

struct EditStep {
    WPARAM vk;  // a key, or 0
    int ch;     // a typed character, or -1
    bool ctrl;
    long set_caret;  // EM_SETSEL there first, or -1
};
EditStep K(WPARAM vk, bool ctrl = false) { return {vk, -1, ctrl, -1}; }
EditStep C(char ch) { return {0, static_cast<unsigned char>(ch), false, -1}; }
EditStep At(long offset) { return {0, -1, false, offset}; }

// "中" is D6 D0 and "文" CE C4 in GBK.
TEST(EditInput, CaretKeysAndDeletionKeepWholeCharacters) {
    struct Row {
        const char *name;
        std::string text;
        std::vector<EditStep> steps;
        std::string after;
        DWORD caret;
        bool caret_at_end = true;  // where the steps start; new text puts it at the start
    } rows[] = {
        {"Left over a GBK character takes both bytes", "a\xD6\xD0", {K(VK_LEFT)}, "a\xD6\xD0", 1},
        {"Backspace takes a whole GBK character", "a\xD6\xD0", {C('\b')}, "a", 1},
        {"Backspace takes CR LF at once", "a\r\nb", {K(VK_LEFT), C('\b')}, "ab", 1},
        {"Right over CR LF", "a\r\nb", {At(1), K(VK_RIGHT)}, "a\r\nb", 3},
        {"Up keeps the column", "abc\r\nde", {K(VK_UP)}, "abc\r\nde", 2},
        {"Down to a shorter line ends at its end",
         "abc\r\nde",
         {At(3), K(VK_DOWN)},
         "abc\r\nde",
         7},
        {"Up into a GBK character starts at the character",
         "\xD6\xD0\xCE\xC4\r\nabc",
         {K(VK_UP)},
         "\xD6\xD0\xCE\xC4\r\nabc",
         2},
        {"Home and End of the line", "ab\r\ncd", {K(VK_HOME)}, "ab\r\ncd", 4},
        {"Ctrl+Home and Ctrl+End of the text", "ab\r\ncd", {K(VK_HOME, true)}, "ab\r\ncd", 0},
        {"End after Ctrl+Home", "ab\r\ncd", {K(VK_HOME, true), K(VK_END)}, "ab\r\ncd", 2},
        {"Delete takes the character after the caret",
         "a\xD6\xD0"
         "b",
         {At(1), K(VK_DELETE)},
         "ab",
         1},
        {"typing goes in at the caret", "ac", {At(1), C('b')}, "abc", 2},
        {"Enter is a line break", "ab", {At(1), C('\r')}, "a\r\nb", 3},
        {"EM_SETSEL inside a character goes to its start", "\xD6\xD0", {At(1)}, "\xD6\xD0", 0},
        {"EM_SETSEL past the end goes to the end", "ab", {At(40)}, "ab", 2},
        {"new text leaves the caret at its start", "ab", {}, "ab", 0, false},
        {"a lone LF is a character of its line", "a\nb", {K(VK_HOME)}, "a\nb", 0},
        {"Backspace takes a lone CR alone", "a\rb", {At(2), C('\b')}, "ab", 1},
        {"a GBK lead byte before a lone LF is a character alone",
         "\xD6\nb",
         {At(1), K(VK_LEFT)},
         "\xD6\nb",
         0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HWND parent = Popup("parent", nullptr, WS_POPUP | WS_VISIBLE);
        HWND edit = Child(parent, "Edit", ES_MULTILINE | ES_WANTRETURN, 1002);
        SetWindowTextA(edit, row.text.c_str());
        if (row.caret_at_end)
            SendMessageA(edit, EM_SETSEL, row.text.size(), static_cast<LPARAM>(row.text.size()));
        for (const EditStep &s : row.steps) {
            if (s.set_caret >= 0) PostMessageA(edit, EM_SETSEL, s.set_caret, s.set_caret);
            if (s.vk) PostKey(edit, s.vk, false, s.ctrl);
            if (s.ch >= 0) PostMessageA(edit, WM_CHAR, static_cast<WPARAM>(s.ch), 1);
            Pump();
        }
        char text[64] = "";
        GetWindowTextA(edit, text, sizeof text);
        EXPECT_EQ(std::string(text), row.after);
        DWORD start = 99, end = 99;
        SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(end, row.caret);
        std::string seen;
        size_t caret = 0;
        ASSERT_TRUE(compat::display::read_edit(edit, &seen, &caret));
        EXPECT_EQ(seen, row.after);
        EXPECT_EQ(caret, row.caret);
        DestroyWindow(parent);
    }
}

// The limit never splits a GBK character: with one byte of room its lead
// byte is refused and the second byte with it, and what follows is typed.
TEST(EditInput, TheLimitTakesAGbkCharacterWholeOrNotAtAll) {
    HWND parent = Popup("parent", nullptr, WS_POPUP | WS_VISIBLE);
    HWND edit = Child(parent, "Edit", ES_MULTILINE | ES_WANTRETURN, 1002);
    SendMessageA(edit, EM_SETLIMITTEXT, 6, 0);
    SetWindowTextA(edit, "xxx");
    SendMessageA(edit, EM_SETSEL, 3, 3);
    for (unsigned char c : std::string("\xD6\xD0\xCE\xC4"
                                       "b"))
        PostMessageA(edit, WM_CHAR, c, 1);
    Pump();
    char text[16] = "";
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_EQ(std::string(text),
              "xxx\xD6\xD0"
              "b");
    DestroyWindow(parent);
}

// ---- focus ----

// A keystroke posted to a dialog goes to the focus the thread has when it
// takes the keystroke, not when it was posted.
TEST(Focus, KeysPostedToADialogReachTheFocusWhenTaken) {
    HWND dlg = Popup("parent", nullptr, WS_POPUP | WS_VISIBLE, "#32770");
    HWND a = Child(dlg, "Edit", 0, 1, 20);
    HWND b = Child(dlg, "Edit", 0, 2, 20);
    SetFocus(a);
    PostMessageA(dlg, WM_CHAR, 'x', 1);
    SetFocus(b);
    Pump();
    char text[8] = "";
    GetWindowTextA(a, text, sizeof text);
    EXPECT_STREQ(text, "");
    GetWindowTextA(b, text, sizeof text);
    EXPECT_STREQ(text, "x");
    EXPECT_EQ(compat::display::focus_of(GetCurrentThreadId()), b);
    DestroyWindow(dlg);
    EXPECT_EQ(compat::display::focus_of(GetCurrentThreadId()), nullptr);
}

// A back end's paste (display::paste) to a dialog reaches the focus the
// thread has when it takes it. An edit there puts the text in whole, tabs
// and all, with the caret after it, up to its limit and a GBK character
// whole, a single-line edit's up to the first line end; any other focus,
// or an edit disabled meanwhile, drops it.
TEST(Focus, APasteReachesTheFocusedEditWhole) {
    struct Row {
        const char *name;
        std::string pasted;
        DWORD limit;         // 0: the default
        bool focus_button;   // the focus on a button when the paste arrives
        bool disable_edit;   // the edit disabled before the paste arrives
        std::string after;   // the edit's text, "ab" before
        size_t caret_after;  // it was 1
        DWORD style = ES_MULTILINE | ES_WANTRETURN;
    } rows[] = {
        {"tabs and line ends kept", "1.2.3.4\t#\r\n\t5.6.7.8", 0, false, false,
         "a1.2.3.4\t#\r\n\t5.6.7.8b", 20},
        {"cut to the limit, a GBK character whole", "x\xD6\xD0y", 4, false, false, "axb", 2},
        {"a GBK character that fits", "x\xD6\xD0y", 5, false, false,
         "ax\xD6\xD0"
         "b",
         4},
        {"a button with the focus drops it", "x\ty", 0, true, false, "ab", 1},
        {"a disabled edit drops it", "x\ty", 0, false, true, "ab", 1},
        {"a single-line edit takes the first line", "x\ty\r\nz", 0, false, false, "ax\tyb", 4, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HWND dlg = Popup("parent", nullptr, WS_POPUP | WS_VISIBLE, "#32770");
        HWND edit = Child(dlg, "Edit", row.style, 1, 20);
        HWND button = Child(dlg, "Button", 0, 2, 20);
        if (row.limit) SendMessageA(edit, EM_SETLIMITTEXT, row.limit, 0);
        SetWindowTextA(edit, "ab");
        SendMessageA(edit, EM_SETSEL, 1, 1);
        SetFocus(edit);
        ASSERT_EQ(compat::display::paste(dlg, row.pasted), compat::display::Input::Taken);
        if (row.focus_button) SetFocus(button);
        if (row.disable_edit) EnableWindow(edit, FALSE);
        Pump();
        std::string text;
        size_t caret = 0;
        ASSERT_TRUE(compat::display::read_edit(edit, &text, &caret));
        EXPECT_EQ(text, row.after);
        EXPECT_EQ(caret, row.caret_after);
        DestroyWindow(dlg);
    }
}

// A disabled dialog takes none of a person's clicks or keys, as Win32 gives
// no input to a disabled window; calls from the program still reach it.
TEST(Focus, ADisabledDialogTakesNoInput) {
    HWND dlg =
        CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kMainDialog), nullptr, CountCommands, 0);
    ASSERT_NE(dlg, nullptr);
    HWND about = GetDlgItem(dlg, kAbout), input = GetDlgItem(dlg, kInput);
    commands = 0;
    EnableWindow(dlg, FALSE);
    PostMessageA(about, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    PostMessageA(about, WM_LBUTTONUP, 0, 0);
    PostMessageA(input, WM_CHAR, 'x', 0);
    PostKey(GetFocus(), VK_RETURN);
    Pump();
    EXPECT_EQ(commands, 0) << "no click or key reached it";
    EXPECT_EQ(GetWindowTextLengthA(input), 0);

    EnableWindow(dlg, TRUE);
    PostMessageA(about, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    PostMessageA(about, WM_LBUTTONUP, 0, 0);
    PostMessageA(input, WM_CHAR, 'x', 0);
    Pump();
    EXPECT_EQ(commands, 1) << "enabled again, the click comes through";
    EXPECT_EQ(GetWindowTextLengthA(input), 1);
    DestroyWindow(dlg);
}

// ---- the message box's keys ----

// The box's thread shows it; this thread, the person, posts keys to the
// box, which hands them to its focused button.
TEST(MessageBoxKeys, TabArrowsEnterAndEsc) {
    struct Row {
        const char *name;
        UINT type;
        std::vector<WPARAM> keys;
        int answer;
    } rows[] = {
        {"Enter presses the first button", MB_YESNO, {VK_RETURN}, IDYES},
        {"Tab moves to the next button", MB_YESNO, {VK_TAB, VK_RETURN}, IDNO},
        {"the arrows move too, round the end", MB_OKCANCEL, {VK_DOWN, VK_DOWN, VK_RETURN}, IDOK},
        {"Left from the first goes to the last", MB_YESNOCANCEL, {VK_LEFT, VK_RETURN}, IDCANCEL},
        {"Esc is Cancel", MB_OKCANCEL, {VK_ESCAPE}, IDCANCEL},
        {"Esc in a box of OK alone is OK", MB_OK, {VK_ESCAPE}, IDOK},
        {"Esc where there is no Cancel does nothing",
         MB_YESNO,
         {VK_ESCAPE, VK_TAB, VK_RETURN},
         IDNO},
        {"Space presses the focused button", MB_YESNO, {VK_TAB, VK_SPACE}, IDNO},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        int answer = 0;
        std::thread shows([&] { answer = MessageBoxA(nullptr, "text", "caption", row.type); });
        MessageBoxSeen seen;
        ASSERT_TRUE(WaitForMessageBox(&seen));
        for (WPARAM vk : row.keys) PostKey(seen.box, vk, false, false, vk == VK_SPACE ? ' ' : -1);
        shows.join();
        EXPECT_EQ(answer, row.answer);
    }
}

// ---- the clipboard's notice ----

class ChangeLog : public compat::display::Backend {
public:
    void window_changed(HWND, compat::display::Change change) override {
        if (change == compat::display::Change::Clipboard) ++clipboard;
    }
    std::atomic<int> clipboard{0};
};

TEST(ClipboardNotice, TheDisplayHearsOfNewTextOnceTheClipboardCloses) {
    ChangeLog log;
    compat::display::Backend *before = compat::display::set_backend(&log);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 8);
    memcpy(GlobalLock(block), "ab\r\n", 4);
    GlobalUnlock(block);
    SetClipboardData(CF_TEXT, block);
    EXPECT_EQ(log.clipboard, 0) << "not while it is open";
    CloseClipboard();
    EXPECT_EQ(log.clipboard, 1);
    std::string text;
    EXPECT_TRUE(compat::display::read_clipboard_text(&text));
    EXPECT_EQ(text, "ab\r\n");
    ASSERT_TRUE(OpenClipboard(nullptr));
    CloseClipboard();
    EXPECT_EQ(log.clipboard, 1) << "opened and closed without a change";
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    EXPECT_EQ(log.clipboard, 2);
    EXPECT_FALSE(compat::display::read_clipboard_text(&text));
    compat::display::set_backend(before);
}

}  // namespace
