// The terminal display's parts that need no terminal: the decoder of what
// a terminal sends, the canvas that never cuts a wide character, the
// layout in cells, the notice of a screen too small, and the text
// conversions, in the character sets of the locales a terminal may have.
// Narrow literals here are GBK (the program's texts); u8"" ones UTF-8.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "display/terminal/canvas.h"
#include "display/terminal/codec.h"
#include "display/terminal/input_decoder.h"
#include "display/terminal/layout.h"
#include "display/terminal/painter.h"
#include "display/terminal/scene.h"
#include "ui_language.h"

namespace {

using namespace compat::terminal;

struct Locale {
    Locale() { setlocale(LC_CTYPE, "C.UTF-8"); }  // as the display sets it up from LANG=C.UTF-8
} locale;

// The terminal's character set for one scope, as the display sets it from
// LANG; C.UTF-8 again after. A locale that is missing fails the test:
// scripts/lib/stages.sh lists zh_CN.GBK in /etc/locale.gen and makes it.
class UsingLocale {
public:
    explicit UsingLocale(const char *name) : ok_(setlocale(LC_CTYPE, name) != nullptr) {
        if (!ok_)
            ADD_FAILURE() << "the locale " << name << " is not installed (for zh_CN.GBK: list "
                          << "\"zh_CN.GBK GBK\" in /etc/locale.gen and run locale-gen)";
    }
    ~UsingLocale() { setlocale(LC_CTYPE, "C.UTF-8"); }
    bool ok() const { return ok_; }

private:
    bool ok_;
};

std::string Name(Key k) {
    static const char *const kNames[] = {
        "None",     "Char", "Enter", "Tab",  "BackTab", "Escape", "Backspace", "Delete",
        "Insert",   "Up",   "Down",  "Left", "Right",   "Home",   "End",       "PageUp",
        "PageDown", "F1",   "F2",    "F3",   "F4",      "F5",     "F6",        "F7",
        "F8",       "F9",   "F10",   "F11",  "F12",     "Menu",   "CtrlC",     "CtrlL"};
    return kNames[static_cast<int>(k)];
}

// An event as text: "S-C-Down", "Char U+4E2D", "Right press 9,4",
// "Paste a|b".
std::string Describe(const InputEvent &e) {
    std::string mods;
    if (e.modifiers & kShift) mods += "S-";
    if (e.modifiers & kCtrl) mods += "C-";
    if (e.modifiers & kAlt) mods += "A-";
    switch (e.kind) {
    case InputEvent::KeyPress:
        if (e.key == Key::Char) {
            char hex[16];
            snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(e.ch));
            return mods + "Char " + hex;
        }
        return mods + Name(e.key);
    case InputEvent::Mouse: {
        static const char *const kButtons[] = {"Left",    "Middle",    "Right",
                                               "WheelUp", "WheelDown", "Other"};
        return mods + kButtons[e.mouse.button] + (e.mouse.press ? " press " : " release ") +
               std::to_string(e.mouse.col) + "," + std::to_string(e.mouse.row);
    }
    case InputEvent::Paste: return "Paste " + to_locale(e.paste);
    }
    return "?";
}

std::vector<std::string> Decode(const std::vector<std::string> &chunks, bool flush = false) {
    InputDecoder d;
    std::vector<std::string> out;
    InputEvent e;
    for (const std::string &c : chunks) {
        d.feed(c.data(), c.size());
        while (d.next(&e)) out.push_back(Describe(e));
    }
    if (flush) {
        d.flush();
        while (d.next(&e)) out.push_back(Describe(e));
    }
    return out;
}

TEST(InputDecoder, KeysMouseReportsAndPastes) {
    struct Row {
        const char *name;
        std::vector<std::string> chunks;
        bool flush;
        std::vector<std::string> events;
    } rows[] = {
        {"plain keys",
         {"a\r\t\x7f\x03"},
         false,
         {"Char U+0061", "Enter", "Tab", "Backspace", "CtrlC"}},
        {"arrows, CSI and SS3",
         {"\x1b[A\x1bOB\x1b[C\x1b[D"},
         false,
         {"Up", "Down", "Right", "Left"}},
        {"modifiers", {"\x1b[1;2B\x1b[1;5A\x1b[1;6C"}, false, {"S-Down", "C-Up", "S-C-Right"}},
        {"the ~ keys",
         {"\x1b[1~\x1b[4~\x1b[5~\x1b[6~\x1b[3~\x1b[2~\x1b[H\x1b[F"},
         false,
         {"Home", "End", "PageUp", "PageDown", "Delete", "Insert", "Home", "End"}},
        {"function and menu keys",
         {"\x1b[21~\x1b[21;2~\x1b[17~\x1b[29~\x1bOP"},
         false,
         {"F10", "S-F10", "F6", "Menu", "F1"}},
        {"Shift-Tab", {"\x1b[Z"}, false, {"S-BackTab"}},
        {"UTF-8 characters", {"\xe4\xb8\xad\xc3\xa9"}, false, {"Char U+4E2D", "Char U+00E9"}},
        {"a character cut between two reads", {"\xe4\xb8", "\xad"}, false, {"Char U+4E2D"}},
        {"a sequence cut between two reads", {"\x1b[1;", "2A"}, false, {"S-Up"}},
        {"a lone ESC waits", {"\x1b"}, false, {}},
        {"a lone ESC is Esc once nothing follows", {"\x1b"}, true, {"Escape"}},
        {"Esc just before a key is Esc and the key", {"\x1bx"}, false, {"Escape", "Char U+0078"}},
        {"SGR mouse: press and release, 1-based cells",
         {"\x1b[<0;10;5M\x1b[<0;10;5m"},
         false,
         {"Left press 9,4", "Left release 9,4"}},
        {"SGR mouse: the right button, Ctrl and Shift",
         {"\x1b[<2;1;1M\x1b[<16;3;2M\x1b[<4;3;2M"},
         false,
         {"Right press 0,0", "C-Left press 2,1", "S-Left press 2,1"}},
        {"SGR mouse: the wheel",
         {"\x1b[<64;5;6M\x1b[<65;5;6M"},
         false,
         {"WheelUp press 4,5", "WheelDown press 4,5"}},
        {"X10 mouse", {"\x1b[M !!"}, false, {"Left press 0,0"}},
        // Former bug: a report of a cell before the first became a negative
        // cell (found by fuzz_input_decoder).
        {"mouse reports before the first cell are dropped",
         {"\x1b[M \x1b!x\x1b[<0;0;5M\x1b[<0;5;0My"},
         false,
         {"Char U+0078", "Char U+0079"}},
        {"a paste is text, its escapes included",
         {"\x1b[200~1.2.3.4\r\n\x1b[A\t\xe4\xb8\xad\x1b[201~x"},
         false,
         {"Paste 1.2.3.4\r\n\x1b[A\t\xe4\xb8\xad", "Char U+0078"}},
        {"a paste in pieces", {"\x1b[200~ab", "c\x1b[2", "01~"}, false, {"Paste abc"}},
        {"a malformed byte is '?'",
         {"\xff"
          "a"},
         false,
         {"Char U+003F", "Char U+0061"}},
        {"an unknown sequence is dropped", {"\x1b[99~b"}, false, {"Char U+0062"}},
    };
    for (const Row &row : rows) EXPECT_EQ(Decode(row.chunks, row.flush), row.events) << row.name;
}

// What the terminal sends is read in the locale's character set: GBK in a
// GBK locale (a paste described in GBK again), bytes ASCII lacks as '?'.
TEST(InputDecoder, TextInTheLocalesCharacterSet) {
    struct Row {
        const char *locale;
        const char *name;
        std::vector<std::string> chunks;
        bool flush;
        std::vector<std::string> events;
    } rows[] = {
        {"zh_CN.GBK",
         "GBK characters",
         {"\xD6\xD0"
          "a\xCE\xC4"},
         false,
         {"Char U+4E2D", "Char U+0061", "Char U+6587"}},
        {"zh_CN.GBK",
         "a character cut between two reads",
         {"\xD6", "\xD0"},
         false,
         {"Char U+4E2D"}},
        {"zh_CN.GBK", "a lead byte alone waits", {"a\xD6"}, false, {"Char U+0061"}},
        {"zh_CN.GBK",
         "a lead byte alone is '?' once nothing follows",
         {"\xD6"},
         true,
         {"Char U+003F"}},
        {"zh_CN.GBK",
         "a lead byte before a key sequence",
         {"\xD6\x1b[A"},
         false,
         {"Char U+003F", "Up"}},
        {"zh_CN.GBK",
         "a paste",
         {"\x1b[200~\xB1\xB1\xBE\xA9\r\n1.2.3.4\x1b[201~"},
         false,
         {"Paste 北京\r\n1.2.3.4"}},
        {"C",
         "bytes ASCII lacks",
         {"\xD6\xD0"
          "a"},
         false,
         {"Char U+003F", "Char U+003F", "Char U+0061"}},
        {"C", "a paste", {"\x1b[200~a\xD6\x1b[201~"}, false, {"Paste a?"}},
    };
    for (const Row &row : rows) {
        UsingLocale in(row.locale);
        if (!in.ok()) break;
        EXPECT_EQ(Decode(row.chunks, row.flush), row.events) << row.locale << ": " << row.name;
    }
}

TEST(Canvas, WideCharactersAreNeverCutInHalf) {
    Canvas c(2, 6);
    const Rect clip{0, 0, 1, 4};
    EXPECT_EQ(c.text(0, 0, L"a\x4E2D\x6587", kPlain, clip), 3) << "文 would stick out";
    EXPECT_EQ(c.row_text(0), L"a\x4E2D   ");
    c.put(0, 2, L'x', kPlain);  // over the right half of 中
    EXPECT_EQ(c.row_text(0), L"a x   ");
    c.text(1, 0, L"\x4E2D\x4E2D", kPlain);
    c.put(1, 0, L'y', kPlain);  // over the left half of the first
    EXPECT_EQ(c.row_text(1), L"y \x4E2D  ");
    c.put(1, 5, L'\x6587', kPlain);  // no room for the right half
    EXPECT_EQ(c.row_text(1), L"y \x4E2D  ");
    c.put(1, 4, L'\x0007', kPlain);  // a control character shows as '?'
    EXPECT_EQ(c.row_text(1), L"y \x4E2D? ");
}

TEST(Layout, DialogUnitsScaleDownToTheScreen) {
    struct DialogUnits {
        int cx, cy;
    };
    struct Terminal {
        int rows, cols;
    };
    struct Row {
        const char *name;
        DialogUnits dialog;
        Terminal terminal;
        Rect frame;  // row, col, rows, cols
    } rows[] = {
        {"the main window fits 80 x 24", DialogUnits{268, 168}, Terminal{24, 80}, {0, 5, 23, 69}},
        {"the results window is scaled to 23 rows",
         DialogUnits{298, 236},
         Terminal{24, 80},
         {0, 1, 23, 77}},
        {"the results window at full size",
         DialogUnits{298, 236},
         Terminal{40, 100},
         {3, 11, 32, 77}},
        {"narrower than the dialog", DialogUnits{400, 100}, Terminal{24, 80}, {4, 0, 15, 80}},
    };
    for (const Row &row : rows) {
        const DialogGeometry g = place_dialog(row.dialog.cx, row.dialog.cy,
                                              window_area(row.terminal.rows, row.terminal.cols));
        EXPECT_EQ(g.frame.row, row.frame.row) << row.name;
        EXPECT_EQ(g.frame.col, row.frame.col) << row.name;
        EXPECT_EQ(g.frame.rows, row.frame.rows) << row.name;
        EXPECT_EQ(g.frame.cols, row.frame.cols) << row.name;
    }
    // The results window's list and buttons at 80 x 24: a list of 18 rows
    // and the buttons on the row below it.
    const DialogGeometry g = place_dialog(298, 236, window_area(24, 80));
    const Rect list = place_control(g, RECT{4, 6, 294, 213});
    const Rect close = place_control(g, RECT{243, 218, 293, 232});
    EXPECT_EQ(list.rows, 18);
    EXPECT_EQ(list.cols, 73);
    EXPECT_EQ(close.row, list.bottom());
    EXPECT_TRUE(screen_too_small(23, 80));
    EXPECT_TRUE(screen_too_small(24, 79));
    EXPECT_FALSE(screen_too_small(24, 80));
}

// A right click's cell goes to the program as a point of the layer's
// screen (dialog units, the dialog's client area at its origin), and a
// menu asked for at that point shows at that very cell: every cell of the
// frame maps back to itself, at full size and scaled down.
TEST(Layout, ACellIsAPointOfTheLayersScreenAndBack) {
    struct Row {
        const char *name;
        int cx, cy, rows, cols;
        POINT client_corner;  // the point of the client area's top left cell
    } rows[] = {
        {"the results window at full size", 298, 236, 40, 100, {363, 266}},
        {"the results window scaled to 80 x 24", 298, 236, 24, 80, {363, 266}},
        {"narrower than the dialog", 400, 100, 24, 80, {312, 334}},
    };
    for (const Row &row : rows) {
        const DialogGeometry g = place_dialog(row.cx, row.cy, window_area(row.rows, row.cols));
        const POINT origin{(1024 - row.cx) / 2, (768 - row.cy) / 2};
        const POINT corner = cell_to_units(g, origin, g.client.row, g.client.col);
        EXPECT_EQ(corner.x, row.client_corner.x) << row.name;
        EXPECT_EQ(corner.y, row.client_corner.y) << row.name;
        int mismatches = 0;
        for (int r = g.frame.row; r < g.frame.bottom(); ++r) {
            for (int c = g.frame.col; c < g.frame.right(); ++c) {
                int back_row = -1, back_col = -1;
                units_to_cell(g, origin, cell_to_units(g, origin, r, c), &back_row, &back_col);
                if (back_row == r && back_col == c) continue;
                if (++mismatches <= 3)
                    ADD_FAILURE() << row.name << ": cell " << r << "," << c << " comes back as "
                                  << back_row << "," << back_col;
            }
        }
        EXPECT_EQ(mismatches, 0) << row.name;
    }
}

TEST(Layout, TextWrapsAtWholeCharacters) {
    struct Row {
        std::wstring text;
        int width;
        std::vector<std::wstring> lines;
    } rows[] = {
        {L"ab\r\ncd", 10, {L"ab", L"cd"}},
        {L"a\x4E2D\x6587", 2, {L"a", L"\x4E2D", L"\x6587"}},
        {L"one two three", 8, {L"one two", L"three"}},
        {L"one two three", 7, {L"one two", L"three"}},
        {L"abcdefgh", 3, {L"abc", L"def", L"gh"}},
        {L"ip \x4E2D\x6587\x4E2D\x6587", 7, {L"ip \x4E2D\x6587", L"\x4E2D\x6587"}},
        {L"see \x4E2D\x6587", 5, {L"see", L"\x4E2D\x6587"}},
        {L"a \x4E2D", 1, {L"a", L"\x4E2D"}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(wrap_text(row.text, row.width), row.lines)
            << to_locale(row.text) << " in " << row.width << " cells";
    const MessageBoxGeometry box =
        place_message_box(L"caption", L"text\nmore", {L"Yes", L"No"}, window_area(24, 80));
    EXPECT_EQ(box.lines.size(), 2u);
    EXPECT_EQ(box.frame.rows, 7);
    ASSERT_EQ(box.buttons.size(), 2u);
    EXPECT_EQ(box.buttons[0].cols, 7);  // "[ Yes ]"
    EXPECT_EQ(box.buttons[1].col, box.buttons[0].right() + 2);
    EXPECT_EQ(place_menu(30, 78, {L"\x590D\x5236"}, window_area(24, 80)).col, 80 - 8)
        << "moved inside the screen";
}

// Below 80 x 24 the screen shows a notice instead of the windows, in the
// environment's language, in lines that fit its width, broken between
// words (or next to a Chinese character); as many lines as there are rows
// for.
TEST(Layout, ASmallScreenShowsItsNoticeWrappedToFit) {
    struct Row {
        int cols, rows;
        const char *shown;  // the screen's rows, trimmed and joined with spaces (UTF-8)
        const char *lang = "C.UTF-8";
    } rows[] = {
        {60, 20,
         "Quorvane needs a terminal of at least 80 x 24 (this one is 60 x 20). Esc: cancel/quit"},
        {79, 24,
         "Quorvane needs a terminal of at least 80 x 24 (this one is 79 x 24). Esc: cancel/quit"},
        {80, 23,
         "Quorvane needs a terminal of at least 80 x 24 (this one is 80 x 23). Esc: cancel/quit"},
        {30, 10,
         "Quorvane needs a terminal of at least 80 x 24 (this one is 30 x 10). Esc: cancel/quit"},
        {12, 12,
         "Quorvane needs a terminal of at least 80 x 24 (this one is 12 x 12). Esc: cancel/quit"},
        {20, 2, "Quorvane needs a terminal of at least"},
        {5, 3, "Quorv ane needs"},
        {60, 20, u8"Quorvane 需要至少 80 x 24 的终端（此终端为 60 x 20）。 Esc：取消/退出",
         "zh_CN.UTF-8"},
        {79, 24, u8"Quorvane 需要至少 80 x 24 的终端（此终端为 79 x 24）。 Esc：取消/退出",
         "zh_CN.GBK"},
        {12, 2, u8"Quorvane 需 要至少 80 x", "zh_CN.UTF-8"},
    };
    for (const Row &row : rows) {
        UsingUiLanguage language(UsingUiLanguage::Lang(row.lang));
        Scene scene;
        scene.cols = row.cols;
        scene.rows = row.rows;
        scene.too_small = screen_too_small(row.rows, row.cols);
        ASSERT_TRUE(scene.too_small);
        EditScrolls edits;
        TextCodec codec;
        Canvas canvas(row.rows, row.cols);
        const FrameResult painted = paint(scene, FrameInput{}, edits, codec, canvas);
        std::wstring shown;
        for (int r = 0; r < row.rows; ++r) {
            std::wstring t = canvas.row_text(r);
            t.erase(0, t.find_first_not_of(L' '));
            t.erase(t.find_last_not_of(L' ') + 1);
            if (t.empty()) continue;
            shown += (shown.empty() ? L"" : L" ") + t;
        }
        EXPECT_EQ(to_locale(shown), row.shown) << row.cols << " x " << row.rows << ", " << row.lang;
        EXPECT_FALSE(painted.cursor_on);
    }
}

TEST(Codec, GbkWideUtf8AndBase64) {
    TextCodec codec;
    EXPECT_EQ(codec.from_gbk("ip \xD6\xD0\xB9\xFA"), L"ip \x4E2D\x56FD");  // 中国
    EXPECT_EQ(codec.to_gbk(L"\x4E2D\x56FD."), "\xD6\xD0\xB9\xFA.");
    EXPECT_EQ(codec.from_gbk("a\xFF"
                             "b"),
              L"a?b")
        << "a byte GBK has no character for";
    EXPECT_EQ(codec.from_gbk("a\xD6"), L"a?") << "a lead byte at the end";
    EXPECT_EQ(codec.to_gbk(L"a\x1F600"), "a?") << "a character GBK lacks";
    EXPECT_EQ(to_locale(L"\x4E2D"
                        L"a"),
              "\xe4\xb8\xad"
              "a");
    EXPECT_EQ(from_locale("\xe4\xb8\xad\xc0\xaf"), L"\x4E2D??") << "an overlong form";
    EXPECT_EQ(text_width(L"a\x4E2D"), 3);
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
}

// The terminal's character set is the locale's: what is sent to the
// terminal and read from it, how wide a character is there, and whether
// frames are drawn with box-drawing characters (one cell each in UTF-8;
// two in GBK, none in ASCII: ASCII stand-ins there).
TEST(Codec, TheTerminalsCharacterSetIsTheLocales) {
    struct Row {
        const char *locale;
        std::wstring text;
        std::string sent;  // to_locale(text)
        std::string read;  // bytes for from_locale
        std::wstring text_read;
        int frame_width;  // cells of a box-drawing line
        wchar_t corner;   // the top left corner of a frame
    } rows[] = {
        {"C.UTF-8", L"a\x4E2D\x00E9\x2500", u8"a中é─",
         "\xe4\xb8\xad\xff"
         "a",
         L"\x4E2D?a", 1, L'\x250C'},
        {"zh_CN.GBK", L"a\x4E2D\x00E9\x2500\x1F600", "a\xD6\xD0\xA8\xA6\xA9\xA4?",
         "\xD6\xD0\xff"
         "a\xD6",
         L"\x4E2D?a?", 2, L'+'},
        {"C", L"a\x4E2D\x2500", "a??", "a\xD6\xD0", L"a??", 1, L'+'},
    };
    for (const Row &row : rows) {
        UsingLocale in(row.locale);
        if (!in.ok()) break;
        EXPECT_EQ(to_locale(row.text), row.sent) << row.locale;
        EXPECT_EQ(from_locale(row.read), row.text_read) << row.locale;
        EXPECT_EQ(cell_width(L'\x2500'), row.frame_width) << row.locale;
        const LineGlyphs g = line_glyphs();
        EXPECT_EQ(g.single[0], row.corner) << row.locale;
        for (wchar_t c : std::wstring(g.single, 6) + std::wstring(g.double_line, 6) + g.thumb)
            EXPECT_EQ(cell_width(c), 1) << row.locale << ": U+" << std::hex << static_cast<int>(c);
        // A frame drawn with them closes on the cells it was given.
        Canvas canvas(3, 4);
        canvas.frame(Rect{0, 0, 3, 4}, true, kPlain);
        EXPECT_EQ(canvas.row_text(1), std::wstring() + g.double_line[5] + L"  " + g.double_line[5])
            << row.locale;
    }
}

}  // namespace
