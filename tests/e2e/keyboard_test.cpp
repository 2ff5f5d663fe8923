// The whole program from the keyboard alone: every key goes to the window
// that has the keyboard focus, as a keyboard's would, and the scenario
// reaches each control by Tab.
#include <fstream>
#include <sstream>
#include <string>

#include "scenario.h"

namespace e2e {
namespace {

class Keyboard : public Scenario {
protected:
    // The focus on the thread of the window.
    Hwnd FocusIn(const ProgramDriver::Window &w) { return program.Focus(w.hwnd); }

    // A key at whatever has the focus on the window's thread.
    void KeyAtFocus(const ProgramDriver::Window &w, const std::string &key) {
        const Hwnd focus = FocusIn(w);
        ASSERT_NE(focus, 0u) << "nothing focused for " << key;
        ASSERT_EQ(program.Key(focus, key), "ok") << key;
    }

    // The same, for a key that leaves the window there and starts no modal
    // loop (a menu, a dialog): waits until the key's effect is in (the
    // thread has carried out what was posted).
    void Press(const ProgramDriver::Window &w, const std::string &key) {
        KeyAtFocus(w, key);
        ASSERT_TRUE(program.Idle(w.hwnd)) << key;
    }

    // Tab until the control has the focus; at most one round of the
    // window's tab stops.
    void TabTo(const ProgramDriver::Window &w, Hwnd control, const char *name) {
        for (int i = 0; i < 8 && FocusIn(w) != control; ++i) Press(w, "TAB");
        ASSERT_EQ(FocusIn(w), control) << "Tab never reached " << name;
    }
};

TEST_F(Keyboard, AWholeRunFromTheKeyboard) {
    program.service().Answer("1.2.3.3", FakeService::Listed(true));
    // Addresses typed into the input box, Query pressed with Enter.
    TabTo(main_, input_, "the input box");
    ASSERT_EQ(program.Type(FocusIn(main_), "1.2.3.3\r1.2.3.1\r1.2.3.2"), "ok");
    TabTo(main_, query_, "Query");
    Press(main_, "RETURN");
    ProgramDriver::Window results;
    ASSERT_TRUE(program.WaitForWindow(kDialogClass, kResultsTitle, &results));
    const Hwnd list = ListOf(results);
    const Hwnd close = program.ChildId(results.hwnd, kIdCancel);
    const Hwnd save = program.ChildId(results.hwnd, kSave);
    ASSERT_TRUE(program.WaitForLineCount(list, 3));
    ASSERT_TRUE(WaitForWorkerEnd());

    // Tab goes round Close, the list and Save to file, Shift-Tab back.
    EXPECT_EQ(FocusIn(results), close) << "the first control focused";
    Press(results, "TAB");
    EXPECT_EQ(FocusIn(results), list);
    Press(results, "TAB");
    EXPECT_EQ(FocusIn(results), save);
    Press(results, "TAB");
    EXPECT_EQ(FocusIn(results), close);
    Press(results, "SHIFT-TAB");
    EXPECT_EQ(FocusIn(results), save);
    Press(results, "SHIFT-TAB");
    EXPECT_EQ(FocusIn(results), list);

    // In the list the arrow keys select; the context-menu key opens the
    // menu, and Copy takes the selected line.
    TabTo(results, list, "the list");
    Press(results, "DOWN");
    Press(results, "DOWN");
    Press(results, "UP");
    std::vector<ProgramDriver::Line> lines = program.ReadList(list);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_FALSE(lines[0].selected);
    EXPECT_TRUE(lines[1].selected);
    EXPECT_FALSE(lines[2].selected);
    KeyAtFocus(results, "APPS");
    ProgramDriver::Menu menu;
    ASSERT_TRUE(program.WaitForMenu(&menu));
    ASSERT_EQ(program.Choose(kCopyCommand), "ok");
    ASSERT_TRUE(program.WaitUntil([&] { return !program.OpenMenu(nullptr); }));
    ASSERT_TRUE(program.Idle(results.hwnd));
    EXPECT_EQ(program.ReadClipboard().text, WithCrLf({ResultLine("1.2.3.2", false)}));

    // Save to file with Enter; the name typed into the dialog's focused
    // box, Enter again saves.
    TabTo(results, save, "Save to file");
    KeyAtFocus(results, "RETURN");
    ProgramDriver::Window dialog;
    ASSERT_TRUE(program.WaitForWindow(kDialogClass, kSaveAsTitle, &dialog));
    const std::string path = program.dir() + "/keys.txt";
    ASSERT_TRUE(program.WaitUntil([&] { return FocusIn(dialog) != 0; }));
    ASSERT_EQ(program.Type(FocusIn(dialog), ProgramDriver::ProgramPath(path)), "ok");
    KeyAtFocus(dialog, "RETURN");
    ASSERT_TRUE(program.WaitForGone(dialog.hwnd));
    ASSERT_TRUE(program.Idle(results.hwnd));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), WithCrLf({ResultLine("1.2.3.1", false), ResultLine("1.2.3.2", false),
                                     ResultLine("1.2.3.3", true)}));

    // Esc is Close, and in the main window it ends the program with 1.
    KeyAtFocus(results, "ESCAPE");
    ASSERT_TRUE(program.WaitForGone(results.hwnd));
    ASSERT_TRUE(program.WaitUntil([&] { return MainEnabled(); }));
    ExpectNothingLeftOfRuns(1);  // the clipboard's block
    KeyAtFocus(main_, "ESCAPE");
    EXPECT_EQ(program.WaitForExit(), 1);
}

}  // namespace
}  // namespace e2e
