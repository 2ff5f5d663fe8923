// Dialogs from the program's own templates: their keys, a modeless dialog's
// controls, the focus a dialog takes back, icons and the menu template. The
// calls are Win32's own, so these run against real Win32 too.
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "test_windows.h"

namespace {

constexpr int kMain = 106, kResults = 101, kMenu = 103;
constexpr int kQuery = 1001, kAbout = 1000, kInput = 1002;
constexpr int kSmallIcon = 104, kBigIcon = 105;
constexpr UINT kStep = WM_USER + 50;

HINSTANCE Module() { return GetModuleHandleA(nullptr); }

std::string TextOf(HWND h) {
    char text[512] = "";
    GetWindowTextA(h, text, sizeof text);
    return text;
}

// Shift held down or let go, as a keyboard does it. Win32 keeps it in the
// thread's key state, which posted keys never change; the layer's display
// back ends post VK_SHIFT, which the layer takes as the key state.
void HoldShift(HWND focus, bool down) {
#ifdef _WIN32
    (void)focus;
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = down ? 0x80 : 0;
    SetKeyboardState(keys);
#else
    PostMessageA(focus, down ? WM_KEYDOWN : WM_KEYUP, VK_SHIFT, 0);
#endif
}

// A keyboard script: each step posts one key message to the focused
// window, as a keyboard would, and the commands the dialog gets from its
// buttons and keys are kept (an edit's notices are not).
// A step of message 0 holds Shift (wp 1) or lets it go (wp 0).
struct Key {
    UINT msg;
    WPARAM wp;
};
struct Script {
    std::vector<Key> keys;
    size_t next = 0;
    std::vector<WORD> commands;
    std::string input_text;
};
Script *script = nullptr;

INT_PTR CALLBACK ScriptProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG: PostMessageA(dlg, kStep, 0, 0); return TRUE;
    case kStep:
        if (script->next < script->keys.size()) {
            const Key &k = script->keys[script->next++];
            if (k.msg == 0)
                HoldShift(GetFocus(), k.wp != 0);
            else
                PostMessageA(GetFocus(), k.msg, k.wp, 0);
            PostMessageA(dlg, kStep, 0, 0);
        }
        return TRUE;
    case WM_COMMAND:
        if (HIWORD(wp) != BN_CLICKED) return FALSE;
        script->commands.push_back(LOWORD(wp));
        if (LOWORD(wp) == IDCANCEL) {
            script->input_text = TextOf(GetDlgItem(dlg, kInput));
            EndDialog(dlg, 77);
        }
        return TRUE;
    default: return FALSE;
    }
}

Key Down(WPARAM vk) { return {WM_KEYDOWN, vk}; }
Key Char(char c) { return {WM_CHAR, static_cast<WPARAM>(c)}; }
const Key kShiftDown = {0, 1}, kShiftUp = {0, 0};

TEST(Dialogs, KeysOfTheMainDialog) {
    struct Case {
        const char *name;
        std::vector<Key> keys;
        std::vector<WORD> commands;
        std::string text;
    } cases[] = {
        {"Esc cancels", {Down(VK_ESCAPE)}, {IDCANCEL}, ""},
        {"Enter on the first control presses the default button",
         {Down(VK_RETURN), Down(VK_ESCAPE)},
         {kQuery, IDCANCEL},
         ""},
        // A key types its character in the dialog's loop, and before what
        // was queued behind the key.
        {"Tab twice reaches the edit, Enter there breaks the line",
         {Down(VK_TAB), Down(VK_TAB), Char('a'), Down(VK_RETURN), Char('b'), Down(VK_ESCAPE)},
         {IDCANCEL},
         "a\r\nb"},
        {"Backspace removes a whole line break",
         {Down(VK_TAB), Down(VK_TAB), Char('a'), Down(VK_RETURN), Down(VK_BACK), Char('c'),
          Down(VK_ESCAPE)},
         {IDCANCEL},
         "ac"},
        {"typed characters need no key",
         {Down(VK_TAB), Down(VK_TAB), Char('a'), Char('\r'), Char('b'), Down(VK_ESCAPE)},
         {IDCANCEL},
         "a\r\nb"},
        {"Shift-Tab goes back and wraps",
         {kShiftDown, Down(VK_TAB), kShiftUp, Char('z'), kShiftDown, Down(VK_TAB), kShiftUp,
          Down(VK_RETURN), Down(VK_ESCAPE)},
         {kAbout, IDCANCEL},
         "z"},
    };
    for (const Case &c : cases) {
        Script s;
        s.keys = c.keys;
        script = &s;
        INT_PTR result = DialogBoxParamA(Module(), MAKEINTRESOURCEA(kMain), nullptr, ScriptProc, 0);
        script = nullptr;
        EXPECT_EQ(result, 77) << c.name;
        EXPECT_EQ(s.commands, c.commands) << c.name;
        EXPECT_EQ(s.input_text, c.text) << c.name;
    }
}

TEST(Dialogs, AModelessDialogAndItsControls) {
    Recorder rec;
    recorder = &rec;
    HWND dlg = CreateDialogParamA(Module(), MAKEINTRESOURCEA(kMain), nullptr, RecordProc, 5);
    ASSERT_NE(dlg, nullptr);
    ASSERT_EQ(rec.msgs.size(), 1u);
    EXPECT_EQ(rec.lps[0], 5);
    EXPECT_EQ(GetFocus(), GetDlgItem(dlg, kQuery)) << "focus goes to the first tab stop";
    EXPECT_TRUE(IsWindowVisible(dlg));
    EXPECT_EQ(TextOf(GetDlgItem(dlg, kQuery)), "查询");

    HWND about = GetDlgItem(dlg, kAbout), input = GetDlgItem(dlg, kInput);
    SendMessageA(about, BM_CLICK, 0, 0);
    PostMessageA(about, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    PostMessageA(about, WM_LBUTTONUP, 0, 0);
    Pump(dlg);
    ASSERT_EQ(rec.msgs.size(), 3u);
    EXPECT_EQ(rec.wps[1], MAKEWPARAM(kAbout, BN_CLICKED));
    EXPECT_EQ(rec.lps[1], reinterpret_cast<LPARAM>(about));
    EXPECT_EQ(rec.wps[2], MAKEWPARAM(kAbout, BN_CLICKED));

    SetWindowTextA(input, "1.2.3.4\n5.6.7.8");
    EXPECT_EQ(TextOf(input), "1.2.3.4\n5.6.7.8") << "a bare LF is kept as it came";
    PostMessageA(input, WM_CHAR, 'x', 0);
    Pump(dlg);
    EXPECT_EQ(TextOf(input), "x1.2.3.4\n5.6.7.8") << "new text leaves the caret at its start";
    EndDialog(dlg, 0);
    EXPECT_FALSE(IsWindowVisible(dlg)) << "EndDialog hides a modeless dialog";
    EXPECT_TRUE(IsWindow(dlg));
    DestroyWindow(dlg);
    recorder = nullptr;
}

INT_PTR CALLBACK PlainDialog(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// The most a person may type into an edit that no program has limited.
// Win32 documents 32,767 bytes; Wine, which runs the Windows-built tests,
// keeps 30,000.
DWORD DefaultEditLimit(HWND edit) {
    const DWORD limit = static_cast<DWORD>(SendMessageA(edit, EM_GETLIMITTEXT, 0, 0));
#ifdef _WIN32
    EXPECT_TRUE(limit == 32767 || limit == 30000) << limit;
#else
    EXPECT_EQ(limit, 32767u);
#endif
    return limit;
}

// What a person types stops at the input box's limit: the default one, one
// set with EM_SETLIMITTEXT, or none once EM_SETLIMITTEXT(0) lifts it from
// a multi-line edit. Text the program sets is never cut. The characters
// are typed at the end of the text set first.
TEST(Dialogs, WhatIsTypedStopsAtTheEditsLimit) {
    // Presets that follow the platform's default limit.
    constexpr long long kJustUnder = -1, kOver = -2;
    struct Row {
        const char *name;
        bool set_limit;
        WPARAM limit;      // EM_SETLIMITTEXT's, when set
        long long preset;  // bytes of "x" set first, or kJustUnder, kOver
        std::string typed;
        size_t removed;     // bytes of the preset that Backspace took
        std::string kept;   // what of typed is kept, after the preset
        DWORD limit_after;  // EM_GETLIMITTEXT afterwards; 0: the default
    } rows[] = {
        {"the default limit takes one byte more", false, 0, kJustUnder, "ab", 0, "a", 0},
        {"Enter with one byte of room puts in its CR alone", false, 0, kJustUnder, "\r", 0, "\r",
         0},
        {"text set past the limit stays whole and takes nothing typed", false, 0, kOver, "a", 0, "",
         0},
        {"a limit set with EM_SETLIMITTEXT", true, 5, 0, "abcdefg", 0, "abcde", 5},
        {"deleting makes room again", true, 3, 3, "a\b\bb", 2, "b", 3},
        {"EM_SETLIMITTEXT(0) lifts the limit of a multi-line edit", true, 0, 70000, "ab", 0, "ab",
         0xFFFFFFFFu},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HWND dlg = CreateDialogParamA(Module(), MAKEINTRESOURCEA(kMain), nullptr, PlainDialog, 0);
        ASSERT_NE(dlg, nullptr);
        HWND input = GetDlgItem(dlg, kInput);
        const DWORD default_limit = DefaultEditLimit(input);
        if (row.set_limit) SendMessageA(input, EM_SETLIMITTEXT, row.limit, 0);
        const size_t preset = row.preset == kJustUnder ? default_limit - 1
                              : row.preset == kOver    ? default_limit + 5
                                                       : static_cast<size_t>(row.preset);
        const std::string text(preset, 'x');
        SetWindowTextA(input, text.c_str());
        SendMessageA(input, EM_SETSEL, text.size(), static_cast<LPARAM>(text.size()));
        for (char c : row.typed) PostMessageA(input, WM_CHAR, static_cast<unsigned char>(c), 1);
        Pump(dlg);
        const int length = GetWindowTextLengthA(input);
        std::string now(static_cast<size_t>(length) + 1, '\0');
        GetWindowTextA(input, &now[0], length + 1);
        now.resize(static_cast<size_t>(length));
        const std::string want = text.substr(0, text.size() - row.removed) + row.kept;
        EXPECT_EQ(now.size(), want.size());
        EXPECT_TRUE(now == want) << "ends "
                                 << now.substr(now.size() - std::min<size_t>(now.size(), 8));
        EXPECT_EQ(static_cast<DWORD>(SendMessageA(input, EM_GETLIMITTEXT, 0, 0)),
                  row.limit_after ? row.limit_after : default_limit);
        DestroyWindow(dlg);
    }
}

// Puts text on the clipboard as CF_TEXT; false when it cannot.
bool PutOnClipboard(const std::string &text, HWND owner) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (!block) return false;
    memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
    GlobalUnlock(block);
    if (!OpenClipboard(owner)) {
        GlobalFree(block);
        return false;
    }
    EmptyClipboard();
    const bool put = SetClipboardData(CF_TEXT, block) != nullptr;
    if (!put) GlobalFree(block);
    CloseClipboard();
    return put;
}

// A paste (WM_PASTE from the clipboard, or EM_REPLACESEL) is not typing: it
// goes in at the caret as it came, tabs and CR LF kept, with the caret
// after it, and stops at the edit's limit.
TEST(Dialogs, APasteKeepsTabsAndLineEndsAndStopsAtTheLimit) {
    struct Row {
        const char *name;
        bool from_clipboard;  // WM_PASTE, else EM_REPLACESEL
        WPARAM limit;         // EM_SETLIMITTEXT's, 0: none set
        std::string preset;
        DWORD caret;  // where the paste goes in
        std::string pasted;
        std::string after;
        DWORD caret_after;
    } rows[] = {
        {"a tab is kept", false, 0, "ab", 1, "\t", "a\tb", 2},
        {"lines and tabs at the end", false, 0, "x", 1, "1.2.3.4\t#\r\n5.6.7.8",
         "x1.2.3.4\t#\r\n5.6.7.8", 19},
        {"cut to the limit", false, 5, "abc", 3, "d\tef", "abcd\t", 5},
        {"the clipboard's text with its tab", true, 0, "ab", 2, "1.2.3.4\t5\r\n",
         "ab1.2.3.4\t5\r\n", 13},
        {"the clipboard's text cut to the limit", true, 4, "", 0, "1.2.3.4", "1.2.", 4},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HWND dlg = CreateDialogParamA(Module(), MAKEINTRESOURCEA(kMain), nullptr, PlainDialog, 0);
        ASSERT_NE(dlg, nullptr);
        HWND input = GetDlgItem(dlg, kInput);
        if (row.limit) SendMessageA(input, EM_SETLIMITTEXT, row.limit, 0);
        SetWindowTextA(input, row.preset.c_str());
        SendMessageA(input, EM_SETSEL, row.caret, static_cast<LPARAM>(row.caret));
        if (row.from_clipboard) {
            ASSERT_TRUE(PutOnClipboard(row.pasted, dlg));
            SendMessageA(input, WM_PASTE, 0, 0);
        } else {
            SendMessageA(input, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(row.pasted.c_str()));
        }
        EXPECT_EQ(TextOf(input), row.after);
        DWORD start = 99, end = 99;
        SendMessageA(input, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(end, row.caret_after);
        DestroyWindow(dlg);
    }
    ASSERT_TRUE(OpenClipboard(nullptr));  // the clipboard's block goes with the test
    EmptyClipboard();
    CloseClipboard();
}

// Activated again, a dialog gives the focus back to the control that had
// it.
TEST(Dialogs, AnActivatedDialogTakesItsFocusBack) {
    HWND main = CreateDialogParamA(Module(), MAKEINTRESOURCEA(kMain), nullptr, PlainDialog, 0);
    ASSERT_NE(main, nullptr);
    HWND input = GetDlgItem(main, kInput);
    EXPECT_EQ(GetFocus(), GetDlgItem(main, kQuery)) << "the first tab stop";
    SetFocus(input);
    HWND other = CreateDialogParamA(Module(), MAKEINTRESOURCEA(kResults), nullptr, PlainDialog, 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(GetFocus(), GetDlgItem(other, IDCANCEL));
    PostMessageA(main, WM_ACTIVATE, WA_ACTIVE, 0);
    Pump(main);
    EXPECT_EQ(GetFocus(), input);
    PostMessageA(other, WM_ACTIVATE, WA_ACTIVE, 0);
    Pump(other);
    EXPECT_EQ(GetFocus(), GetDlgItem(other, IDCANCEL));
    DestroyWindow(other);
    DestroyWindow(main);
}

TEST(Dialogs, MissingTemplateAndIcons) {
    EXPECT_EQ(DialogBoxParamA(Module(), MAKEINTRESOURCEA(999), nullptr, RecordProc, 0), -1);
    EXPECT_EQ(CreateDialogParamA(Module(), MAKEINTRESOURCEA(999), nullptr, RecordProc, 0), nullptr);
    HICON small_icon = LoadIconA(Module(), MAKEINTRESOURCEA(kSmallIcon));
    HICON big_icon = LoadIconA(Module(), MAKEINTRESOURCEA(kBigIcon));
    ASSERT_NE(small_icon, nullptr);
    EXPECT_NE(small_icon, big_icon);
    EXPECT_EQ(LoadIconA(Module(), MAKEINTRESOURCEA(kSmallIcon)), small_icon)
        << "the same icon again";
    EXPECT_EQ(LoadIconA(Module(), MAKEINTRESOURCEA(999)), nullptr);
    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(kSmallIcon)), nullptr)
        << "no module means the system's icons, and there is none of that number";

    HWND dlg = CreateDialogParamA(Module(), MAKEINTRESOURCEA(kMain), nullptr, RecordProc, 0);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(SendMessageA(dlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon)), 0);
    EXPECT_EQ(SendMessageA(dlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon)), 0);
    EXPECT_EQ(SendMessageA(dlg, WM_SETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(small_icon));
    DestroyWindow(dlg);
}

TEST(Menus, TemplateTree) {
    HMENU menu = LoadMenuA(Module(), MAKEINTRESOURCEA(kMenu));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetMenuItemCount(menu), 1);
    HMENU sub = GetSubMenu(menu, 0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(GetMenuItemCount(sub), 1);
    EXPECT_EQ(GetMenuItemID(sub, 0), 40000u);
    char text[32] = "";
    EXPECT_EQ(GetMenuStringA(sub, 40000, text, sizeof text, MF_BYCOMMAND), 4);
    EXPECT_STREQ(text, "复制");
    EXPECT_TRUE(DestroyMenu(menu));
    EXPECT_EQ(GetMenuItemCount(sub), -1) << "the whole tree goes";
    EXPECT_EQ(LoadMenuA(Module(), MAKEINTRESOURCEA(999)), nullptr);
}

}  // namespace
