// What the terminal display makes of windows: windows made through the
// layer's public calls are read into a scene (build_scene) and painted into
// the grid of cells (paint) that the terminal then shows as it is. Each row
// of a table is a small scene and the cells it must give: the character and,
// where it matters, the attributes. Narrow literals are GBK, as the
// program's texts are.
#include <gtest/gtest.h>

#include <windows.h>
#include <compat_seams.h>

#include <clocale>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "display/terminal/canvas.h"
#include "display/terminal/codec.h"
#include "display/terminal/painter.h"
#include "display/terminal/scene.h"
#include "user_stand_in.h"

namespace {

using namespace compat::terminal;

const int kAnyAttr = -1;

// A run of cells from (row, col) on: the characters (a wide one once, as
// it shows) and, unless kAnyAttr, the attributes every one of them has.
struct Cells {
    int row, col;
    std::wstring text;
    int attr = kAnyAttr;
};

std::string Narrow(const std::wstring &w) { return to_locale(w); }

std::string AttrName(unsigned a) {
    std::string out;
    if (a & kReverse) out += "reverse ";
    if (a & kBold) out += "bold ";
    if (a & kDim) out += "dim ";
    if (a & kUnderline) out += "underline ";
    return out.empty() ? "plain" : out.substr(0, out.size() - 1);
}

// Empty when the canvas shows the cells; else what it shows there.
std::string Mismatch(const Canvas &canvas, const Cells &want) {
    std::wstring got;
    std::string attr_error;
    int col = want.col;
    for (size_t i = 0; i < want.text.size(); ++i) {
        if (want.row < 0 || want.row >= canvas.rows() || col >= canvas.cols()) {
            got += L'~';  // off the screen
            break;
        }
        const Cell &cell = canvas.at(want.row, col);
        got += cell.right_half ? L'#' : cell.ch;  // '#': the half of a character cut in two
        const unsigned attr = static_cast<unsigned>(want.attr);
        if (want.attr != kAnyAttr && cell.attr != attr && attr_error.empty())
            attr_error = "; at column " + std::to_string(col) + " the attributes are " +
                         AttrName(cell.attr) + ", not " + AttrName(attr);
        col += cell.right_half ? 1 : cell_width(cell.ch);
    }
    if (got == want.text && attr_error.empty()) return "";
    return "at " + std::to_string(want.row) + "," + std::to_string(want.col) + " want \"" +
           Narrow(want.text) + "\", got \"" + Narrow(got) + "\"" + attr_error + "\n  row " +
           std::to_string(want.row) + ": \"" + Narrow(canvas.row_text(want.row)) + "\"";
}

// Makes the windows of one scene through the layer's calls, in dialog
// units as a dialog template gives them, and destroys them all at the end.
class Windows {
public:
    ~Windows() {
        for (HWND h : top_level_) DestroyWindow(h);
    }
    HWND Dialog(const char *title, int cx, int cy, DWORD style = WS_CAPTION | WS_SYSMENU) {
        HWND h = CreateWindowExA(0, "#32770", title, style | WS_POPUP | WS_VISIBLE, 0, 0, cx, cy,
                                 nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(h, nullptr) << title;
        top_level_.push_back(h);
        return h;
    }
    // A window the terminal has no picture for.
    HWND TopLevel(const char *cls, const char *title, int cx, int cy, DWORD style) {
        HWND h =
            CreateWindowExA(0, cls, title, style, 0, 0, cx, cy, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(h, nullptr) << title;
        top_level_.push_back(h);
        return h;
    }
    static HWND Control(HWND dialog, const char *cls, const char *text, DWORD style, int x, int y,
                        int cx, int cy, int id = 0) {
        HWND h =
            CreateWindowExA(0, cls, text, style | WS_CHILD | WS_VISIBLE, x, y, cx, cy, dialog,
                            reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        EXPECT_NE(h, nullptr) << cls << " " << text;
        return h;
    }

private:
    std::vector<HWND> top_level_;
};

// A list box of lines "line 0", "line 1", ... that shows `page` of them.
void FillList(HWND list, int lines, size_t page) {
    for (int i = 0; i < lines; ++i) {
        const std::string line = "line " + std::to_string(i);
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    SendMessageA(list, compat::display::kListPage, page, 0);
}

void PressKey(HWND h, WPARAM vk) { SendMessageA(h, WM_KEYDOWN, vk, 0); }

// The scene of a screen of rows x cols and its picture, with `active` the
// window the person works in.
struct Picture {
    Scene scene;
    FrameResult state;
    Canvas canvas;
    Picture(int rows, int cols, HWND active) : canvas(rows, cols) {
        TextCodec codec;
        EditScrolls edits;
        scene = build_scene(rows, cols, codec);
        state = paint(scene, FrameInput{active}, edits, codec, canvas);
    }
};

class Screen : public ::testing::Test {
protected:
    void SetUp() override { setlocale(LC_CTYPE, "C.UTF-8"); }
};

// Each row's scene: makes its windows and returns the active one.
using Build = std::function<HWND(Windows &)>;

struct PaintCase {
    const char *name;
    Build build;
    std::vector<Cells> cells;
    // Where the terminal's cursor goes; row -1: hidden.
    int cursor_row = -1, cursor_col = -1;
    int rows = 24, cols = 80;
};

void ExpectPictures(const std::vector<PaintCase> &cases) {
    for (const PaintCase &c : cases) {
        Windows windows;
        const HWND active = c.build(windows);
        const Picture picture(c.rows, c.cols, active);
        for (const Cells &want : c.cells) {
            const std::string mismatch = Mismatch(picture.canvas, want);
            if (!mismatch.empty()) ADD_FAILURE() << c.name << ": " << mismatch;
        }
        EXPECT_EQ(picture.state.cursor_on, c.cursor_row >= 0) << c.name << ": the cursor";
        if (picture.state.cursor_on && c.cursor_row >= 0) {
            EXPECT_EQ(picture.state.cursor_row, c.cursor_row) << c.name << ": the cursor's row";
            EXPECT_EQ(picture.state.cursor_col, c.cursor_col) << c.name << ": the cursor's column";
        }
    }
}

// A dialog of 200 x 96 dialog units is 50 x 12 cells inside its frame, which
// stands at row 4, column 14 of an 80 x 24 screen: 14 rows, 52 columns. Its
// client area starts at row 5, column 15; a control at (x, y) in dialog
// units starts x / 4 columns and y / 8 rows into it.
constexpr int kDialogCx = 200, kDialogCy = 96;

const std::wstring kTop = L"\x250C" + std::wstring(50, L'\x2500') + L"\x2510";
const std::wstring kBottom = L"\x2514" + std::wstring(50, L'\x2500') + L"\x2518";
const std::wstring kSide = L"\x2502";
const std::wstring kDoubleSide = L"\x2551";
const std::wstring kBoxHint =
    L" Enter: press   Tab/arrows: next button   Esc: cancel   F6: next window";
const std::wstring kDialogHint =
    L" Tab: next   Enter: press   Esc: cancel/quit   Shift-F10: menu   F6: next window";

TEST_F(Screen, FramesCaptionsAndTheHintRow) {
    ExpectPictures({
        {"the active window: the caption on a bar in reverse, the close box, the hint row",
         [](Windows &w) { return w.Dialog("Check", kDialogCx, kDialogCy); },
         {{4, 13, L" \x250C", kPlain},
          {4, 15, L" ", kReverse},
          {4, 16, L"Check", kReverse | kBold},
          {4, 21, std::wstring(40, L' '), kReverse},
          {4, 61, L"\x2500[X]\x2510 ", kPlain},
          {5, 14, kSide + std::wstring(50, L' ') + kSide, kPlain},
          {17, 14, kBottom, kPlain},
          {18, 14, std::wstring(52, L' ')},
          {23, 0, kDialogHint, kDim}}},
        {"a window not active: the caption in bold on the frame's line",
         [](Windows &w) {
             w.Dialog("Check", kDialogCx, kDialogCy);
             return nullptr;
         },
         {{4, 14, L"\x250C\x2500", kPlain},
          {4, 16, L"Check", kBold},
          {4, 21, L"\x2500\x2500", kPlain},
          {4, 62, L"[X]", kPlain}}},
        {"no close box without a system menu",
         [](Windows &w) { return w.Dialog("Check", kDialogCx, kDialogCy, WS_CAPTION); },
         {{4, 16, L"Check", kReverse | kBold},
          {4, 21, std::wstring(44, L' '), kReverse},
          {4, 65, L"\x2510", kPlain}}},
        {"a wide caption: GBK characters two cells each",
         [](Windows &w) { return w.Dialog("查询结果", kDialogCx, kDialogCy); },
         {{4, 15, L" ", kReverse},
          {4, 16, L"\x67E5\x8BE2\x7ED3\x679C", kReverse | kBold},
          {4, 24, L" ", kReverse}}},
        {"a disabled window is dim",
         [](Windows &w) {
             HWND d = w.Dialog("Check", kDialogCx, kDialogCy);
             EnableWindow(d, FALSE);
             return d;
         },
         {{4, 16, L"Check", kReverse | kBold | kDim}, {17, 14, kBottom, kDim}}},
    });
}

// OK (the default button) at (120, 24) and Cancel at (120, 48), 40 x 16
// dialog units: 10 x 2 cells at rows 8 and 11, column 45; each label on
// the first of its rows, centred. An edit takes the focus off the buttons;
// its caret, and so the cursor, at row 9, column 18.
HWND ButtonsDialog(Windows &w, DWORD cancel_style = 0) {
    HWND d = w.Dialog("Buttons", kDialogCx, kDialogCy);
    Windows::Control(d, "Button", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 120, 24, 40, 16, IDOK);
    Windows::Control(d, "Button", "Cancel", BS_PUSHBUTTON | WS_TABSTOP | cancel_style, 120, 48, 40,
                     16, IDCANCEL);
    Windows::Control(d, "Edit", "", WS_BORDER | WS_TABSTOP, 8, 24, 100, 24, 100);
    return d;
}

TEST_F(Screen, Buttons) {
    ExpectPictures({
        {"the focused button in reverse between > and <; the default one plain then",
         [](Windows &w) {
             HWND d = ButtonsDialog(w);
             SetFocus(GetDlgItem(d, IDCANCEL));
             return d;
         },
         {{8, 45, L"  [ OK ]  ", kPlain},
          {11, 45, L"[>Cancel<]", kReverse},
          {9, 45, L"          "}}},
        {"no button focused: the default one in bold",
         [](Windows &w) {
             HWND d = ButtonsDialog(w);
             SetFocus(GetDlgItem(d, 100));
             return d;
         },
         {{8, 47, L"[ OK ]", kBold}, {11, 45, L"[ Cancel ]", kPlain}},
         9,
         18},
        {"a window not active shows neither the focus nor the default",
         [](Windows &w) {
             HWND d = ButtonsDialog(w);
             SetFocus(GetDlgItem(d, IDCANCEL));
             return nullptr;
         },
         {{8, 47, L"[ OK ]", kPlain}, {11, 45, L"[ Cancel ]", kPlain}}},
        {"a disabled button is dim",
         [](Windows &w) {
             HWND d = ButtonsDialog(w, WS_DISABLED);
             SetFocus(GetDlgItem(d, 100));
             return d;
         },
         {{8, 47, L"[ OK ]", kBold}, {11, 45, L"[ Cancel ]", kDim}},
         9,
         18},
    });
}

// A bordered edit at (8, 24), 100 x 32 dialog units: 25 x 4 cells at row 8,
// column 17; its text inside the border, 23 x 2 cells from row 9, column 18.
HWND EditDialog(Windows &w, const char *text, LPARAM caret, bool focused = true,
                DWORD style = WS_BORDER | ES_MULTILINE, int cy = 32) {
    HWND d = w.Dialog("Edit", kDialogCx, kDialogCy);
    HWND e = Windows::Control(d, "Edit", text, style | WS_TABSTOP, 8, 24, 100, cy, 100);
    Windows::Control(d, "Button", "OK", BS_PUSHBUTTON | WS_TABSTOP, 120, 24, 40, 16, IDOK);
    SetFocus(focused ? e : GetDlgItem(d, IDOK));
    SendMessageA(e, EM_SETSEL, caret, caret);
    return d;
}

const char kThreeLines[] = "one\r\ntwo\x01x\ry\r\nthree";

TEST_F(Screen, Edits) {
    ExpectPictures({
        {"CR LF ends a line; a control character or a CR alone is a space; the caret at the "
         "end scrolls the last line into sight",
         [](Windows &w) { return EditDialog(w, kThreeLines, -1); },
         {{8, 17, L"\x2554" + std::wstring(23, L'\x2550') + L"\x2557", kPlain},
          {9, 17, kDoubleSide + L"two x y" + std::wstring(16, L' ') + kDoubleSide, kPlain},
          {10, 18, L"three" + std::wstring(18, L' '), kPlain}},
         10,
         23},
        {"the caret at the start shows the first lines",
         [](Windows &w) { return EditDialog(w, kThreeLines, 0); },
         {{9, 18, L"one  ", kPlain}, {10, 18, L"two x y", kPlain}},
         9,
         18},
        {"not focused: a single frame and no cursor",
         [](Windows &w) { return EditDialog(w, kThreeLines, 0, false); },
         {{8, 17, L"\x250C\x2500", kPlain}, {9, 17, kSide + L"one", kPlain}}},
        {"a long line scrolls left to keep the caret in sight",
         [](Windows &w) { return EditDialog(w, "abcdefghijklmnopqrstuvwxyz0123", -1); },
         {{9, 18, L"ijklmnopqrstuvwxyz0123 ", kPlain}, {9, 41, kDoubleSide}},
         9,
         40},
        {"a wide character that would stick out of the edit is left out",
         [](Windows &w) { return EditDialog(w, "ab中文中文中文中文中文中文", 0); },
         {{9, 17,
           kDoubleSide + L"ab\x4E2D\x6587\x4E2D\x6587\x4E2D\x6587\x4E2D\x6587\x4E2D\x6587" + L" " +
               kDoubleSide}},
         9,
         18},
        {"a field without a border: its extent underlined",
         [](Windows &w) { return EditDialog(w, "1.2.3.4", -1, true, 0, 8); },
         {{8, 17, L"1.2.3.4" + std::wstring(18, L' '), kUnderline}, {9, 17, L"  ", kPlain}},
         8,
         24},
    });
}

// A bordered list with a scroll bar at (8, 24), 100 x 48 dialog units: 25 x 6
// cells at row 8, column 17; four lines shown from row 9, column 18; the
// scroll bar on the right edge, column 41; which lines show of how many on
// the bottom edge, row 13.
HWND ListDialog(Windows &w, int lines, const std::vector<WPARAM> &keys, bool focused = true) {
    HWND d = w.Dialog("List", kDialogCx, kDialogCy);
    HWND list = Windows::Control(d, "ListBox", "", WS_BORDER | WS_VSCROLL | WS_TABSTOP, 8, 24, 100,
                                 48, 100);
    Windows::Control(d, "Button", "OK", BS_PUSHBUTTON | WS_TABSTOP, 120, 24, 40, 16, IDOK);
    FillList(list, lines, 4);
    for (WPARAM k : keys) PressKey(list, k);
    SetFocus(focused ? list : GetDlgItem(d, IDOK));
    return d;
}

const wchar_t kThumb = L'\x2588';

TEST_F(Screen, Lists) {
    const std::wstring blank(23, L' ');
    ExpectPictures({
        {"the selection in reverse, underlined as the caret line of the focused list; the "
         "thumb at the top",
         [](Windows &w) {
             return ListDialog(w, 10, {VK_DOWN, VK_DOWN});
         },
         {{9, 17, kDoubleSide + L"line 0", kPlain},
          {9, 41, std::wstring(1, kThumb), kPlain},
          {10, 41, kDoubleSide, kPlain},
          {11, 18, L"line 2" + std::wstring(17, L' '), kReverse | kUnderline},
          {12, 18, L"line 3", kPlain},
          {13, 17, L"\x255A" + std::wstring(14, L'\x2550') + L" 1-4/10 \x2550\x255D", kPlain}}},
        {"scrolled to the end: the thumb at the bottom",
         [](Windows &w) { return ListDialog(w, 10, {VK_END}); },
         {{9, 18, L"line 6", kPlain},
          {9, 41, kDoubleSide},
          {11, 41, kDoubleSide},
          {12, 18, L"line 9" + std::wstring(17, L' '), kReverse | kUnderline},
          {12, 41, std::wstring(1, kThumb)},
          {13, 30, L"\x2550 7-10/10 \x2550", kPlain}}},
        {"scrolled part way: the thumb where the lines shown stand among all, rounded",
         [](Windows &w) {
             return ListDialog(w, 10, {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN});
         },
         {{9, 18, L"line 3", kPlain},
          {10, 41, kDoubleSide},
          {11, 41, std::wstring(1, kThumb)},
          {12, 18, L"line 6" + std::wstring(17, L' '), kReverse | kUnderline},
          {12, 41, kDoubleSide},
          {13, 31, L"\x2550 4-7/10 \x2550", kPlain}}},
        {"not focused: the selection without the underline",
         [](Windows &w) { return ListDialog(w, 10, {VK_DOWN}, false); },
         {{8, 17, L"\x250C\x2500", kPlain},
          {10, 18, L"line 1" + std::wstring(17, L' '), kReverse}}},
        {"all lines shown: no thumb; the caret line underlined with nothing selected",
         [](Windows &w) { return ListDialog(w, 3, {}); },
         {{9, 18, L"line 0" + std::wstring(17, L' '), kUnderline},
          {11, 18, L"line 2", kPlain},
          {12, 18, blank},
          {9, 41, kDoubleSide},
          {12, 41, kDoubleSide},
          {13, 17, L"\x255A" + std::wstring(15, L'\x2550') + L" 1-3/3 \x2550\x255D"}}},
        {"an empty list: no thumb and no count",
         [](Windows &w) { return ListDialog(w, 0, {}); },
         {{9, 18, blank, kPlain}, {13, 17, L"\x255A" + std::wstring(23, L'\x2550') + L"\x255D"}}},
    });
}

TEST_F(Screen, TextMeetsTheEdges) {
    ExpectPictures({
        // A label may run past its own rect, up to the window's edge; the
        // wide character that would cross it is left out whole.
        {"a label at the window's right edge",
         [](Windows &w) {
             HWND d = w.Dialog("Edge", kDialogCx, kDialogCy);
             Windows::Control(d, "Static", "ab中文中", 0, 180, 8, 12, 8);
             return d;
         },
         {{6, 59, L" ab\x4E2D \x2502 ", kPlain}}},
        // 400 dialog units are wider than the screen: the dialog is scaled
        // to its full width, its client area ending at column 78.
        {"a label at the screen's right edge",
         [](Windows &w) {
             HWND d = w.Dialog("Wide", 400, kDialogCy);
             Windows::Control(d, "Static", "abcd中文中文", 0, 370, 8, 30, 8);
             return d;
         },
         {{4, 0, L"\x250C", kPlain},
          {4, 79, L"\x2510", kPlain},
          {6, 72, L" abcd\x4E2D\x2502", kPlain}}},
        // A button's label is centred on its cells and may overrun them:
        // the screen's edge cuts it, never in the middle of a character.
        {"a button's label at the screen's right edge",
         [](Windows &w) {
             HWND d = w.Dialog("Wide", 400, kDialogCy);
             Windows::Control(d, "Button", "确定", BS_PUSHBUTTON, 380, 24, 20, 16);
             return d;
         },
         {{8, 74, L" [ \x786E\x2502", kPlain}}},
        {"a label's second line is not shown",
         [](Windows &w) {
             HWND d = w.Dialog("Lines", kDialogCx, kDialogCy);
             Windows::Control(d, "Static", "first\r\nsecond", 0, 8, 8, 100, 16);
             return d;
         },
         {{6, 17, L"first ", kPlain}, {7, 17, L"      "}}},
        // Below 80 x 24 the windows are not drawn, only the notice.
        {"a screen too small",
         [](Windows &w) { return w.Dialog("Check", kDialogCx, kDialogCy); },
         {{7, 0, std::wstring(60, L' ')},
          {8, 1, L"Quorvane needs a terminal of at least 80 x 24 (this one is", kBold},
          {9, 25, L"60 x 20).", kBold},
          {10, 22, L"Esc: cancel/quit", kBold},
          {11, 0, std::wstring(60, L' ')},
          {19, 0, std::wstring(60, L' ')}},
         -1,
         -1,
         20,
         60},
    });
}

// A message box over a dialog, however the two were made, and its picture:
// the icon's mark before the text, the buttons on its second row from the
// bottom, the focused one shown while the box is active. A dialog's caret
// that the box covers does not show.
void ExpectBoxOverDialog(HWND box) {
    Windows w;
    // The edit's caret cell, row 10 column 30, is under the box.
    HWND dialog = EditDialog(w, "0123456789ab", 12);

    const Picture under_box(24, 80, dialog);
    ASSERT_EQ(under_box.scene.windows.size(), 2u);
    EXPECT_EQ(under_box.scene.windows[0].hwnd, dialog);
    EXPECT_EQ(under_box.scene.windows[1].hwnd, box);
    EXPECT_EQ(under_box.scene.windows[1].kind, WindowKind::MessageBox);
    EXPECT_FALSE(under_box.state.cursor_on) << "the caret under the box";

    const Picture box_active(24, 80, box);
    // 26 x 6 cells in the middle of the window area.
    const std::vector<Cells> cells = {
        {8, 27, L"\x250C", kPlain},
        {8, 28, L" ", kReverse},
        {8, 29, L"Warn", kReverse | kBold},
        {8, 33, std::wstring(15, L' '), kReverse},
        {8, 48, L"\x2500[X]\x2510", kPlain},
        {9, 27, kSide + std::wstring(24, L' ') + kSide, kPlain},
        {10, 27, kSide + L"  (!) Too many" + std::wstring(10, L' ') + kSide, kPlain},
        {12, 27, kSide + L"   ", kPlain},
        {12, 31, L"[>OK<]", kReverse},
        {12, 37, L"  [ Cancel ]", kPlain},
        {13, 27, L"\x2514\x2500", kPlain},
        {23, 0, kBoxHint, kDim},
    };
    for (const Cells &want : cells) {
        const std::string mismatch = Mismatch(box_active.canvas, want);
        if (!mismatch.empty()) ADD_FAILURE() << "the message box: " << mismatch;
    }
}

// A message box over a dialog made after it: message boxes show over the
// dialogs. The icon's mark before the text, the buttons on the box's second
// row from the bottom, the focused one shown while the box is active; a
// dialog's caret that the box covers does not show.
TEST_F(Screen, AMessageBoxShowsOverTheDialogs) {
    int answer = 0;
    std::thread asker([&answer] {
        answer = MessageBoxA(nullptr, "Too many", "Warn", MB_OKCANCEL | MB_ICONWARNING);
    });
    MessageBoxSeen box;
    const bool shown = WaitForMessageBox(&box);
    EXPECT_TRUE(shown) << "no message box";
    if (shown) {
        ExpectBoxOverDialog(box.box);
        EXPECT_TRUE(PressMessageBoxButton(box.box, IDCANCEL));
    }
    asker.join();
    EXPECT_EQ(answer, IDCANCEL);
}

// Where a click in an edit's text lands: the byte offset of the character
// under the cell (either half of a wide one), the end of the line past its
// last character, the end of the text below its last line.
TEST_F(Screen, AClickInAnEditFindsTheCharacterUnderIt) {
    // Bytes: a b CR LF, 中 at 4, 文 at 6, x at 8, CR LF, then an empty line at 11.
    const std::string text = "ab\r\n中文x\r\n";
    // A byte GBK has no character for, and a lead byte cut off by the end
    // of its line: one byte and one cell ('?') each.
    const std::string odd = "x\x80y\xFFz\xD6\r\nq";
    // The edit's view scrolled down top lines and right left cells.
    struct View {
        size_t top;
        int left;
    };
    const View unscrolled{0, 0};
    struct Cell {
        int row, col;
    };
    struct Row {
        const char *name;
        const std::string &text;
        View view;
        Cell clicked;
        size_t offset;
    } rows[] = {
        {"the first character", text, unscrolled, Cell{0, 0}, 0},
        {"the second", text, unscrolled, Cell{0, 1}, 1},
        {"past the end of the line", text, unscrolled, Cell{0, 5}, 2},
        {"the left half of a wide character", text, unscrolled, Cell{1, 0}, 4},
        {"its right half", text, unscrolled, Cell{1, 1}, 4},
        {"the next wide character", text, unscrolled, Cell{1, 2}, 6},
        {"after two wide characters", text, unscrolled, Cell{1, 4}, 8},
        {"past the end of a line with wide characters", text, unscrolled, Cell{1, 9}, 9},
        {"the empty last line", text, unscrolled, Cell{2, 3}, 11},
        {"below the last line", text, unscrolled, Cell{5, 0}, 11},
        {"a cell before the first", text, unscrolled, Cell{-1, -4}, 0},
        {"scrolled down a line and right two cells", text, View{1, 2}, Cell{0, 0}, 6},
        {"a byte with no character", odd, unscrolled, Cell{0, 1}, 1},
        {"after it", odd, unscrolled, Cell{0, 2}, 2},
        {"0xFF is no lead byte", odd, unscrolled, Cell{0, 4}, 4},
        {"a lead byte cut off by the line's end", odd, unscrolled, Cell{0, 5}, 5},
        {"past it, the line's end", odd, unscrolled, Cell{0, 6}, 6},
        {"the next line", odd, unscrolled, Cell{1, 0}, 8},
    };
    TextCodec codec;
    for (const Row &row : rows) {
        EditScroll scroll;
        scroll.top = row.view.top;
        scroll.left = row.view.left;
        EXPECT_EQ(edit_offset_at(row.text, scroll, row.clicked.row, row.clicked.col, codec),
                  row.offset)
            << row.name;
    }
}

// The scene itself: which windows it has, in which order, where, and what
// their controls are, as one line each.
std::string Describe(const Scene &scene) {
    static const char *const kWindowKinds[] = {"dialog", "message box", "menu"};
    static const char *const kControlKinds[] = {"static", "button", "edit", "list", "other"};
    auto at = [](const Rect &r) {
        return " at " + std::to_string(r.row) + "," + std::to_string(r.col) + " " +
               std::to_string(r.rows) + "x" + std::to_string(r.cols);
    };
    std::string out;
    for (const WindowView &w : scene.windows) {
        out += std::string(kWindowKinds[static_cast<int>(w.kind)]) + " \"" + Narrow(w.title) +
               "\"" + at(w.frame) + (w.enabled ? "" : " disabled") + "\n";
        for (const ControlView &c : w.controls)
            out += std::string("  ") + kControlKinds[static_cast<int>(c.kind)] + " \"" +
                   Narrow(c.text) + "\"" + at(c.cells) + (c.enabled ? "" : " disabled") + "\n";
    }
    return out;
}

TEST_F(Screen, TheSceneHoldsTheWindowsShown) {
    struct Row {
        const char *name;
        std::function<void(Windows &)> build;
        std::string scene;
        int rows = 24, cols = 80;
    } rows[] = {
        {"controls placed from dialog units, their kinds by class name in any case",
         [](Windows &w) {
             HWND d = w.Dialog("Check", kDialogCx, kDialogCy);
             Windows::Control(d, "static", "Address:", 0, 8, 8, 40, 8);
             Windows::Control(d, "EDIT", "1.2.3.4", WS_BORDER, 8, 24, 100, 24);
             Windows::Control(d, "Button", "OK", BS_DEFPUSHBUTTON, 120, 24, 40, 16);
             Windows::Control(d, "ListBox", "", WS_BORDER, 8, 56, 190, 40);
         },
         "dialog \"Check\" at 4,14 14x52\n"
         "  static \"Address:\" at 6,17 1x10\n"
         "  edit \"1.2.3.4\" at 8,17 3x25\n"
         "  button \"OK\" at 8,45 2x10\n"
         "  list \"\" at 12,17 5x48\n"},
        {"dialogs in the order they were made",
         [](Windows &w) {
             w.Dialog("first", kDialogCx, kDialogCy);
             w.Dialog("second", 100, 48);
         },
         "dialog \"first\" at 4,14 14x52\n"
         "dialog \"second\" at 7,26 8x27\n"},
        {"hidden windows and controls, windows of other classes and dialogs of no size are "
         "left out",
         [](Windows &w) {
             HWND d = w.Dialog("shown", kDialogCx, kDialogCy);
             Windows::Control(d, "Button", "hidden", 0, 8, 8, 40, 16);
             ShowWindow(GetWindow(d, GW_CHILD), SW_HIDE);
             Windows::Control(d, "Button", "shown", 0, 8, 32, 40, 16);
             w.TopLevel("#32770", "hidden", kDialogCx, kDialogCy, WS_POPUP | WS_CAPTION);
             w.TopLevel("Static", "static", kDialogCx, kDialogCy, WS_POPUP | WS_VISIBLE);
             w.Dialog("no size", 0, 0);
         },
         "dialog \"shown\" at 4,14 14x52\n"
         "  button \"shown\" at 9,17 2x10\n"},
        {"a disabled window's controls are disabled with it",
         [](Windows &w) {
             HWND d = w.Dialog("off", kDialogCx, kDialogCy);
             Windows::Control(d, "Button", "OK", 0, 8, 8, 40, 16);
             EnableWindow(d, FALSE);
             HWND e = w.Dialog("on", 100, 48);
             Windows::Control(e, "Button", "on", 0, 8, 8, 40, 16);
             Windows::Control(e, "Button", "off", WS_DISABLED, 8, 24, 40, 16);
         },
         "dialog \"off\" at 4,14 14x52 disabled\n"
         "  button \"OK\" at 6,17 2x10 disabled\n"
         "dialog \"on\" at 7,26 8x27\n"
         "  button \"on\" at 9,29 2x10\n"
         "  button \"off\" at 11,29 2x10 disabled\n"},
        {"a screen too small: the windows laid out as on 80 x 24",
         [](Windows &w) { w.Dialog("Check", kDialogCx, kDialogCy); },
         "dialog \"Check\" at 4,14 14x52\n", 20, 60},
    };
    for (const Row &row : rows) {
        Windows windows;
        row.build(windows);
        TextCodec codec;
        const Scene scene = build_scene(row.rows, row.cols, codec);
        EXPECT_EQ(Describe(scene), row.scene) << row.name;
    }
}

}  // namespace
