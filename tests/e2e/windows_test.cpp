// The windows themselves: the results window's context menu, About, and
// the ways the program ends.
#include <functional>
#include <string>

#include "scenario.h"

namespace e2e {
namespace {

using Windows = Scenario;

// From the list, a button or the window's background, by the mouse: the
// one item "复制", at the pointer.
TEST_F(Windows, TheContextMenuOpensFromAnywhereInTheResultsWindow) {
    ProgramDriver::Window results = StartRun("1.2.3.4");
    ASSERT_TRUE(program.WaitForLineCount(ListOf(results), 1));
    const Hwnd list = ListOf(results);
    const Hwnd close = program.ChildId(results.hwnd, kIdCancel);
    const Hwnd save = program.ChildId(results.hwnd, kSave);
    struct Case {
        const char *name;
        std::function<std::string()> open;
        long long x, y;
    } cases[] = {
        {"right click on the list", [&] { return program.RightClick(list, 150, 90); }, 150, 90},
        {"right click on Close", [&] { return program.RightClick(close, 600, 420); }, 600, 420},
        {"right click on Save", [&] { return program.RightClick(save, 0, 0); }, 0, 0},
        {"right click on the background", [&] { return program.RightClick(results.hwnd, 5, 7); }, 5,
         7},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.open(), "ok") << c.name;
        ProgramDriver::Menu menu;
        ASSERT_TRUE(program.WaitForMenu(&menu)) << c.name;
        EXPECT_EQ(menu.x, c.x) << c.name;
        EXPECT_EQ(menu.y, c.y) << c.name;
        ASSERT_EQ(menu.items.size(), 1u) << c.name;
        EXPECT_EQ(menu.items[0].id, kCopyCommand) << c.name;
        EXPECT_EQ(menu.items[0].text, "复制") << c.name;
        ASSERT_EQ(program.CancelMenu(), "ok") << c.name;
        ASSERT_TRUE(program.WaitUntil([&] { return !program.OpenMenu(nullptr); })) << c.name;
    }
    ASSERT_TRUE(program.Idle(results.hwnd));
    EXPECT_TRUE(program.FindWindow(kDialogClass, kResultsTitle, nullptr));
    CloseResults(results);
    ExpectNothingLeftOfRuns();
    EndProgram();
}

// A menu asked for from the keyboard comes without a position and opens
// under the list's caret line, at the list's left edge, from whichever
// control the key is pressed in; with no lines, at the window's top left.
// The screen's units are the platform's, so the rows are compared with
// one another: the same column, one line's height further down a line.
class KeyboardMenus : public Scenario {
protected:
    // Opens the menu, reads where it is and closes it again.
    bool MenuAt(const std::function<std::string()> &open, ProgramDriver::Menu *menu) {
        if (open() != "ok" || !program.WaitForMenu(menu)) return false;
        return program.CancelMenu() == "ok" &&
               program.WaitUntil([&] { return !program.OpenMenu(nullptr); });
    }
};

TEST_F(KeyboardMenus, TheMenuOpensUnderTheCaretLine) {
    // An empty list: the refused run leaves no lines.
    ProgramDriver::Window empty = StartRefusedRun();
    ASSERT_TRUE(program.Idle(empty.hwnd));
    ASSERT_TRUE(program.ReadList(ListOf(empty)).empty());
    ProgramDriver::Menu corner;
    ASSERT_TRUE(MenuAt([&] { return program.Key(ListOf(empty), "APPS"); }, &corner));
    CloseResults(empty);

    ProgramDriver::Window results = StartRun("1.2.3.1\r1.2.3.2\r1.2.3.3\r1.2.3.4\r1.2.3.5");
    const Hwnd list = ListOf(results);
    const Hwnd close = program.ChildId(results.hwnd, kIdCancel);
    ASSERT_TRUE(program.WaitForLineCount(list, 5));
    ASSERT_TRUE(WaitForWorkerEnd());
    ProgramDriver::Menu first;
    ASSERT_TRUE(MenuAt([&] { return program.Key(list, "APPS"); }, &first));
    EXPECT_GT(first.x, corner.x) << "the list lies inside the window";
    EXPECT_GT(first.y, corner.y) << "the list lies inside the window";

    struct Case {
        const char *name;
        int downs;  // the caret's moves down, from where the row before left it
        Hwnd at;
        const char *key;
        long long line;  // the caret line, -1: a right click at (150, 90)
    } cases[] = {
        {"the first line, Shift+F10 in the list", 0, list, "SHIFT-F10", 0},
        {"the second line", 1, list, "APPS", 1},
        {"the fourth line", 2, list, "APPS", 3},
        {"the fourth line, Shift+F10 on Close", 0, close, "SHIFT-F10", 3},
        {"the last line", 1, list, "SHIFT-F10", 4},
        {"a right click keeps its point", 0, list, nullptr, -1},
    };
    long long height = 0;
    for (const Case &c : cases) {
        for (int i = 0; i < c.downs; ++i) ASSERT_EQ(program.Key(list, "DOWN"), "ok") << c.name;
        ASSERT_TRUE(program.Idle(results.hwnd)) << c.name;
        ProgramDriver::Menu menu;
        ASSERT_TRUE(MenuAt(
            [&] { return c.key ? program.Key(c.at, c.key) : program.RightClick(c.at, 150, 90); },
            &menu))
            << c.name;
        if (c.line < 0) {
            EXPECT_EQ(menu.x, 150) << c.name;
            EXPECT_EQ(menu.y, 90) << c.name;
            continue;
        }
        if (c.line == 1) height = menu.y - first.y;
        if (c.line > 0) {
            EXPECT_GT(height, 0) << c.name << ": a line further down, further down";
        }
        EXPECT_EQ(menu.x, first.x) << c.name;
        EXPECT_EQ(menu.y, first.y + c.line * height) << c.name;
    }
    CloseResults(results);
    ExpectNothingLeftOfRuns();
    EndProgram();
}

// A menu opens with no line highlighted, but one from the keyboard opens on
// its first line, Copy: Enter there copies the list's selection (the caret
// line the arrows selected). From a right click Enter only closes it.
TEST_F(KeyboardMenus, EnterCopiesFromAMenuOpenedByTheKeyboardOnly) {
    ProgramDriver::Window results = StartRun("1.2.3.1\r1.2.3.2\r1.2.3.3");
    const Hwnd list = ListOf(results);
    ASSERT_TRUE(program.WaitForLineCount(list, 3));
    ASSERT_TRUE(WaitForWorkerEnd());
    struct Case {
        const char *name;
        const char *move;  // the arrow that selects the caret line
        const char *key;   // opens the menu; null: a right click on the list
        const char *copied;
    } cases[] = {
        {"Shift+F10, Enter", "DOWN", "SHIFT-F10", "1.2.3.2"},
        {"the menu key, Enter", "DOWN", "APPS", "1.2.3.3"},
        {"a right click, Enter", "UP", nullptr, "1.2.3.3"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(program.Key(list, c.move), "ok") << c.name;
        ASSERT_TRUE(program.Idle(results.hwnd)) << c.name;
        ASSERT_EQ(c.key ? program.Key(list, c.key) : program.RightClick(list, 150, 90), "ok")
            << c.name;
        ProgramDriver::Menu menu;
        ASSERT_TRUE(program.WaitForMenu(&menu)) << c.name;
        ASSERT_EQ(program.Key(list, "RETURN"), "ok") << c.name;
        ASSERT_TRUE(program.WaitUntil([&] { return !program.OpenMenu(nullptr); })) << c.name;
        ASSERT_TRUE(program.Idle(results.hwnd)) << c.name;
        EXPECT_EQ(program.ReadClipboard().text, WithCrLf({ResultLine(c.copied, false)})) << c.name;
    }
    CloseResults(results);
    ExpectNothingLeftOfRuns(1);  // the clipboard holds the last copy
    EndProgram();
}

// About: an information box owned by the main window, which takes no
// input until the box is dismissed.
TEST_F(Windows, AboutShowsTheOwnershipNotice) {
    EXPECT_EQ(main_.title, kMainTitle);
    ASSERT_EQ(program.Click(about_), "ok");
    ProgramDriver::Window box;
    ASSERT_TRUE(program.WaitForMessageBox("版权信息", &box));
    EXPECT_EQ(box.owner, main_.hwnd);
    EXPECT_EQ(program.MessageBoxStyle(box.hwnd), kMbIconInformation);
    EXPECT_FALSE(program.MessageBoxText(box.hwnd).empty());
    EXPECT_NE(program.ChildId(box.hwnd, kIdOk), 0u);
    EXPECT_FALSE(MainEnabled());
    EXPECT_EQ(program.Click(query_), "disabled");
    EXPECT_EQ(program.Click(about_), "disabled");
    EXPECT_EQ(program.CloseBox(main_.hwnd), "disabled");
    EXPECT_EQ(program.Key(main_.hwnd, "ESCAPE"), "disabled");

    ASSERT_TRUE(program.PressMessageBoxButton(box.hwnd, kIdOk));
    ASSERT_TRUE(program.WaitUntil([&] { return MainEnabled(); }));
    ExpectNothingLeftOfRuns();
    EndProgram();
}

TEST_F(Windows, TheCloseBoxEndsTheProgramWithCodeOne) {
    ASSERT_EQ(program.CloseBox(main_.hwnd), "ok");
    EXPECT_EQ(program.WaitForExit(), 1);
}

// A run does not change how the program ends; while the results window
// is open the main window cannot end it.
TEST_F(Windows, EscAfterARunEndsTheProgramWithCodeOne) {
    ProgramDriver::Window results = StartRun("10.0.0.7");
    ASSERT_TRUE(program.WaitForLineCount(ListOf(results), 1));
    EXPECT_EQ(program.Key(main_.hwnd, "ESCAPE"), "disabled");
    EXPECT_EQ(program.CloseBox(main_.hwnd), "disabled");
    CloseResults(results);
    EndProgram();
}

}  // namespace
}  // namespace e2e
