// What pops up over the program's dialogs: the context menu a right click or
// the menu key asks for, pop-up menus, and the Save As dialog.
//
// POSIX only: it finds windows and reads where they are and what open menus
// hold through the layer's display seam (display.h), and it drives the
// layer's own Save As dialog; Win32 has neither.
#include <commdlg.h>
#include <compat_seams.h>
#include <dlgs.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "display/display.h"
#include "test_windows.h"
#include "wait_until.h"

namespace {

constexpr int kResults = 101, kMenu = 103, kList = 1003;

std::string TextOf(HWND h) {
    char text[512] = "";
    GetWindowTextA(h, text, sizeof text);
    return text;
}

constexpr int kWaitMs = 10000;

// Waits (on the change count) for a top-level window of the class, with
// the title when one is given.
HWND WaitForWindow(const char *cls, const char *title = nullptr) {
    HWND found = nullptr;
    WaitUntil(
        [&] {
            for (HWND h : compat::display::windows_under(nullptr)) {
                compat::display::WindowSnapshot s;
                if (compat::display::snapshot(h, &s) && s.class_name == cls &&
                    (!title || s.text == title) && (s.style & WS_VISIBLE)) {
                    found = h;
                    return true;
                }
            }
            return false;
        },
        kWaitMs, WindowChangePause());
    return found;
}

TEST(Dialogs, RightClickBecomesContextMenuOfTheDialog) {
    Recorder rec;
    recorder = &rec;
    HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kResults), nullptr, RecordProc, 0);
    ASSERT_NE(dlg, nullptr);
    HWND list = GetDlgItem(dlg, kList);
    RECT d, l;
    compat::display::WindowSnapshot s;
    ASSERT_TRUE(compat::display::snapshot(dlg, &s));
    d = s.rect;
    ASSERT_TRUE(compat::display::snapshot(list, &s));
    l = s.rect;
    EXPECT_EQ(d.left, (1024 - 298) / 2) << "DS_CENTER";

    PostMessageA(list, WM_RBUTTONUP, 0, MAKELPARAM(5, 7));
    PostMessageA(GetFocus(), WM_KEYDOWN, 0x5D /* VK_APPS */, 0);
    Pump(dlg);
    ASSERT_EQ(rec.msgs.size(), 3u);
    EXPECT_EQ(rec.msgs[1], static_cast<UINT>(WM_CONTEXTMENU));
    EXPECT_EQ(rec.wps[1], reinterpret_cast<WPARAM>(list));
    POINT click{5, 7};
    ASSERT_TRUE(ClientToScreen(list, &click));
    EXPECT_EQ(static_cast<short>(LOWORD(rec.lps[1])), click.x);
    EXPECT_EQ(static_cast<short>(HIWORD(rec.lps[1])), click.y);
    EXPECT_GE(click.x, d.left + l.left + 5) << "the list's client area is inside its rect";
    EXPECT_GE(click.y, d.top + l.top + 7);
    EXPECT_EQ(rec.msgs[2], static_cast<UINT>(WM_CONTEXTMENU));
    EXPECT_EQ(static_cast<short>(LOWORD(rec.lps[2])), -1) << "the keyboard's menu key";
    EXPECT_EQ(static_cast<short>(HIWORD(rec.lps[2])), -1);
    DestroyWindow(dlg);
    recorder = nullptr;
}

// Another thread plays the user: it waits for the pop-up, sends the owner a
// message (carried out inside the menu's loop), then chooses or cancels.
TEST(Menus, TrackPopupMenuChooseAndCancel) {
    for (bool choose : {true, false}) {
        HWND owner =
            CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kResults), nullptr, RecordProc, 0);
        ASSERT_NE(owner, nullptr);
        HMENU menu = LoadMenuA(nullptr, MAKEINTRESOURCEA(kMenu));
        std::vector<compat::display::MenuLine> lines;
        LRESULT sent = 0;
        std::thread user([&] {
            HWND popup = WaitForWindow("#32768");
            if (!popup) return;
            compat::display::read_menu(popup, &lines);
            sent = SendMessageA(owner, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("sent"));
            if (choose)
                PostMessageA(popup, compat::display::kMenuChoose, 0, 0);
            else
                PostMessageA(popup, WM_KEYDOWN, VK_ESCAPE, 0);
        });
        BOOL r = TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTBUTTON, 10, 20, 0, owner, nullptr);
        user.join();
        EXPECT_EQ(r, choose ? TRUE : FALSE);
        EXPECT_EQ(sent, TRUE);
        EXPECT_EQ(TextOf(owner), "sent");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "复制");
        EXPECT_EQ(lines[0].id, 40000u);
        MSG m;
        BOOL posted = PeekMessageA(&m, owner, WM_COMMAND, WM_COMMAND, PM_REMOVE);
        EXPECT_EQ(posted, choose ? TRUE : FALSE);
        if (posted) {
            EXPECT_EQ(LOWORD(m.wParam), 40000);
        }
        for (HWND h : compat::display::windows_under(nullptr)) {
            char cls[16] = "";
            GetClassNameA(h, cls, sizeof cls);
            EXPECT_STRNE(cls, "#32768") << "the pop-up is gone";
        }
        DestroyMenu(menu);
        DestroyWindow(owner);
    }
}

// Win32 keeps a menu on the screen, so the keyboard's request at (-1, -1)
// opens it at the screen's corner; the point asked stays readable.
TEST(Menus, TrackPopupMenuKeepsTheMenuOnTheScreen) {
    struct Row {
        POINT asked, placed;
    } rows[] = {
        {{10, 20}, {10, 20}},
        {{-1, -1}, {0, 0}},
        {{-5, 30}, {0, 30}},
        {{0, 0}, {0, 0}},
    };
    HWND owner = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kResults), nullptr, RecordProc, 0);
    ASSERT_NE(owner, nullptr);
    HMENU menu = LoadMenuA(nullptr, MAKEINTRESOURCEA(kMenu));
    for (const Row &row : rows) {
        const std::string name = std::to_string(row.asked.x) + ", " + std::to_string(row.asked.y);
        compat::display::WindowSnapshot seen;
        POINT asked{99, 99};
        std::thread user([&] {
            HWND popup = WaitForWindow("#32768");
            if (!popup) return;
            std::vector<compat::display::MenuLine> lines;
            compat::display::snapshot(popup, &seen);
            compat::display::read_menu(popup, &lines, &asked);
            PostMessageA(popup, WM_KEYDOWN, VK_ESCAPE, 0);
        });
        TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTBUTTON, row.asked.x, row.asked.y, 0, owner,
                       nullptr);
        user.join();
        EXPECT_EQ(seen.rect.left, row.placed.x) << name;
        EXPECT_EQ(seen.rect.top, row.placed.y) << name;
        EXPECT_EQ(asked.x, row.asked.x) << name;
        EXPECT_EQ(asked.y, row.asked.y) << name;
    }
    DestroyMenu(menu);
    DestroyWindow(owner);
}

// The Save As dialog, answered from another thread.
// What the person does in it: cancels, or presses OK (Saves) after typing
// a name (none: the initial one stays) and then answers the overwrite
// question, in order.
struct Person {
    bool cancel = false;
    std::string typed;
    std::vector<int> answers;
};
Person Cancels() { return Person{true, "", {}}; }
Person Saves(std::string typed = "", std::vector<int> answers = {}) {
    return Person{false, std::move(typed), std::move(answers)};
}

// What GetSaveFileNameA returns and leaves: lpstrFile and the working
// directory afterwards; for a path that does not fit, the size it needs,
// which the buffer's first two bytes then hold.
struct Outcome {
    BOOL result;
    DWORD error;
    std::string file;
    std::string cwd;
    size_t needed = 0;
};
Outcome Saved(std::string file, std::string cwd) {
    return {TRUE, 0, std::move(file), std::move(cwd)};
}
Outcome NotSaved(std::string file, std::string cwd) {
    return {FALSE, 0, std::move(file), std::move(cwd)};
}
Outcome TooLong(size_t needed, std::string cwd) {
    return {FALSE, FNERR_BUFFERTOOSMALL, "", std::move(cwd), needed};
}

struct SaveCase {
    const char *name;
    std::string initial;  // lpstrFile offered
    Person person;
    Outcome outcome;
    const char *extension = nullptr;  // lpstrDefExt
    DWORD size = 300;                 // nMaxFile
};

void AnswerSave(const Person &c) {
    // The dialog's words are the layer's own, in the environment's language.
    using compat::display::OwnText;
    HWND dlg = WaitForWindow("#32770", compat::display::own_text(OwnText::SaveTitle));
    if (!dlg) return;
    HWND edit = GetDlgItem(dlg, cmb13);
    if (!c.typed.empty())
        SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(c.typed.c_str()));
    if (c.cancel) {
        PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    PostMessageA(dlg, WM_COMMAND, IDOK, 0);
    for (int answer : c.answers) {
        HWND box = WaitForWindow("#32770", compat::display::own_text(OwnText::ReplaceTitle));
        if (!box) return;
        PostMessageA(box, WM_COMMAND, static_cast<WPARAM>(answer), 0);
        if (answer == IDNO) {
            // Back in the dialog: wait for the box to go, then cancel.
            WaitUntil([&] { return !IsWindow(box); }, kWaitMs, WindowChangePause());
            PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
        }
    }
}

std::string WorkingDirectory() {
    char buffer[4096] = "";
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Rows in order: each starts where the one before left the working
// directory. As on Win32 the dialog returns a full path, taking a name
// without a folder in the offered path's folder or else the working
// directory, and a chosen file's folder becomes the working directory. A
// name typed with no extension gets the default one before the dialog
// checks its length or asks about replacing it.
TEST(SaveAs, OkCancelTooLongAndOverwrite) {
    const std::string before = WorkingDirectory();
    char made[] = "/tmp/qv_save_XXXXXX", home_made[] = "/tmp/qv_home_XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    ASSERT_NE(mkdtemp(home_made), nullptr);
    const std::string dir = made, home = home_made;
    ASSERT_EQ(chdir(home.c_str()), 0);
    const std::string existing = dir + "/old.txt";
    FILE *f = fopen(existing.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    const DWORD fits = static_cast<DWORD>(dir.size() + 20);  // "/" and 18 bytes, and the zero
    const std::string long_name = dir + "/" + std::string(18, 'x');
    SaveCase cases[] = {
        {"Cancel", dir + "/a.txt", Cancels(), NotSaved(dir + "/a.txt", home)},
        {"a bare name with no folder offered: the working directory", "", Saves("c.txt"),
         Saved(home + "/c.txt", home)},
        {"OK keeps the initial name", dir + "/a.txt", Saves(), Saved(dir + "/a.txt", dir)},
        {"a bare name: the offered path's folder", home + "/x.txt", Saves("b.txt"),
         Saved(home + "/b.txt", home)},
        {"OK with a typed full path", "", Saves(dir + "/new.txt"), Saved(dir + "/new.txt", dir)},
        {"a path too long for the buffer", "", Saves(long_name + "x"),
         TooLong(long_name.size() + 2, dir), nullptr, fits},
        {"overwrite Yes", "", Saves(existing, {IDYES}), Saved(existing, dir)},
        {"overwrite No, then Cancel", "", Saves(existing, {IDNO}), NotSaved("", dir)},
        {"no default extension: a bare name stays bare", "", Saves("keep"),
         Saved(dir + "/keep", dir)},
        {"a bare name gets the default extension", "", Saves("keep"), Saved(dir + "/keep.txt", dir),
         "txt"},
        {"the question is about the name with the default extension", "",
         Saves(dir + "/old", {IDYES}), Saved(existing, dir), "txt"},
        {"No to that question, then Cancel", "", Saves(dir + "/old", {IDNO}), NotSaved("", dir),
         "txt"},
        {"a typed extension is kept, whatever its case", "", Saves("r.TXT"),
         Saved(dir + "/r.TXT", dir), "txt"},
        {"a name ending in a dot takes the extension after it", "", Saves("d."),
         Saved(dir + "/d.txt", dir), "txt"},
        {"a dot in a folder's name is no extension", "", Saves(home + "/v1.0/notes"),
         Saved(home + "/v1.0/notes.txt", dir), "txt"},
        {"at most three characters of the default are taken", "", Saves("m"),
         Saved(dir + "/m.tex", dir), "text"},
        {"a name that fits only without the default extension", "", Saves(long_name),
         TooLong(long_name.size() + 5, dir), "txt", fits},
    };
    for (const SaveCase &c : cases) {
        HWND owner =
            CreateDialogParamA(nullptr, MAKEINTRESOURCEA(kResults), nullptr, RecordProc, 0);
        char file[300] = "";
        snprintf(file, sizeof file, "%s", c.initial.c_str());
        OPENFILENAMEA ofn;
        memset(&ofn, 0, sizeof ofn);
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = owner;
        ofn.lpstrFile = file;
        ofn.nMaxFile = c.size;
        ofn.Flags = OFN_OVERWRITEPROMPT;
        ofn.lpstrDefExt = c.extension;
        std::thread user([&] { AnswerSave(c.person); });
        BOOL r = GetSaveFileNameA(&ofn);
        user.join();
        EXPECT_EQ(r, c.outcome.result) << c.name;
        EXPECT_EQ(CommDlgExtendedError(), c.outcome.error) << c.name;
        if (c.outcome.needed != 0) {
            EXPECT_EQ(static_cast<unsigned char>(file[0]) | static_cast<unsigned char>(file[1])
                                                                << 8,
                      static_cast<int>(c.outcome.needed))
                << c.name << ": the size needed, in the first two bytes";
        } else {
            EXPECT_EQ(std::string(file), c.outcome.file) << c.name;
        }
        EXPECT_EQ(WorkingDirectory(), c.outcome.cwd) << c.name;
        EXPECT_TRUE(IsWindowEnabled(owner)) << c.name;
        DestroyWindow(owner);
    }
    EXPECT_EQ(chdir(before.c_str()), 0);
    unlink(existing.c_str());
    rmdir(dir.c_str());
    rmdir(home.c_str());
}

}  // namespace
