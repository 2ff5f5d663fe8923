// Taking results out of the results window: Save to file through the Save
// As dialog, and Copy from the context menu.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

bool ReadWholeFile(const std::string &path, std::string *bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *bytes = s.str();
    return true;
}

void WriteWholeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The names in a folder, sorted ("." and ".." among them).
std::vector<std::string> NamesIn(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *e = readdir(dir)) names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class Export : public Scenario {
protected:
    // A finished run with these addresses; returns its results window.
    ProgramDriver::Window FinishedRun(const std::string &typed, size_t lines) {
        ProgramDriver::Window results = StartRun(typed);
        EXPECT_TRUE(program.WaitForLineCount(ListOf(results), lines));
        EXPECT_TRUE(WaitForWorkerEnd());
        return results;
    }

    // Save to file: opens the Save As dialog and returns it.
    ProgramDriver::Window OpenSaveAs(const ProgramDriver::Window &results) {
        ProgramDriver::Window dialog;
        EXPECT_EQ(program.Click(program.ChildId(results.hwnd, kSave)), "ok");
        EXPECT_TRUE(program.WaitForWindow(kDialogClass, kSaveAsTitle, &dialog));
        return dialog;
    }

    // The dialog's file-name box: the edit inside the field of that id (on
    // Win32 the field is a combo box around it).
    Hwnd FileNameBox(const ProgramDriver::Window &dialog) {
        ProgramDriver::Child field;
        if (!program.GetChild(dialog.hwnd, kSaveAsFileName, &field)) return 0;
        while (field.class_name != "Edit")
            if (!program.GetChild(field.hwnd, kSaveAsFileName, &field)) return 0;
        return field.hwnd;
    }

    // Types the name into the dialog and presses Save.
    void TypeAndSave(const ProgramDriver::Window &dialog, const std::string &name) {
        ASSERT_EQ(program.SetText(FileNameBox(dialog), name), "ok") << name;
        ASSERT_EQ(program.Click(program.ChildId(dialog.hwnd, kIdOk)), "ok") << name;
    }

    // A message box owned by the Save As dialog (the overwrite question).
    bool WaitForQuestion(const ProgramDriver::Window &dialog, ProgramDriver::Window *out) {
        return program.WaitUntil([&] {
            for (const ProgramDriver::Window &w : program.Windows())
                if (w.owner == dialog.hwnd && program.MessageBoxStyle(w.hwnd) != ~0u) {
                    *out = w;
                    return true;
                }
            return false;
        });
    }
};

// Every row is one Save through the dialog, in this order, all from the
// same results window: the name typed, whether the overwrite question
// comes, the file that then holds the list, and the files that must still
// hold what they held before.
TEST_F(Export, SaveWritesTheListUnderTheChosenName) {
    program.service().Answer("1.2.3.10", FakeService::Listed(true));
    ProgramDriver::Window results = FinishedRun("1.2.3.2\r1.2.3.10\r198.51.100.7", 3);
    // The last line is as long as a result line gets.
    ASSERT_EQ(ResultLine("198.51.100.7", false).size(), 99u);
    const std::string list_bytes =
        WithCrLf({ResultLine("1.2.3.10", true), ResultLine("1.2.3.2", false),
                  ResultLine("198.51.100.7", false)});
    const std::string d = program.dir() + "/";
    auto in_d = [&](const std::string &name) { return ProgramDriver::ProgramPath(d + name); };
    const std::string network =
        ProgramDriver::Win32() ? "\\\\qv-no-such-host\\share\\net" : "/" + d + "net";
    const std::string old_bytes = "what the file held before\r\n";

    struct Row {
        const char *name;
        std::string typed;
        bool question;        // the dialog asks before it takes the name
        std::string written;  // the file that then holds the list; "" none
        std::vector<std::string> untouched;
        bool warns = false;             // the Save fails and says so
        bool program_question = false;  // the program asks about the name with ".txt"
    } rows[] = {
        // Wine's dialog hands the program the network path as a path of
        // drive Z: (Z:\\qv-no-such-host\...), in a folder that does not
        // exist: a Save that fails, and says so; elsewhere the program
        // refuses it and says so.
        {"a network path writes nothing", network, false, "", {d + "net.txt"}, true},
        {"a name without .txt gets it", in_d("results"), false, d + "results.txt", {d + "results"}},
        {"an existing name is taken after the question",
         in_d("results.txt"),
         true,
         d + "results.txt",
         {}},
        {"the extension test is case-sensitive",
         in_d("report.TXT"),
         false,
         d + "report.TXT.txt",
         {d + "report.TXT"}},
        {"the program asks about the .txt file of a name with another extension",
         in_d("report.TXT"),
         false,
         d + "report.TXT.txt",
         {d + "report.TXT"},
         false,
         true},
        {"the dialog asks about the .txt file of a name typed without it",
         in_d("results"),
         true,
         d + "results.txt",
         {d + "results"}},
        {"a name without a folder is taken in the dialog's folder",
         "relative",
         false,
         d + "relative.txt",
         {d + "relative"}},
    };
    for (Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Files that exist before this Save hold the old bytes; the ones a
        // row must not touch exist only if they did already.
        if (!row.written.empty() && Exists(row.written)) WriteWholeFile(row.written, old_bytes);
        ProgramDriver::Window dialog = OpenSaveAs(results);
        EXPECT_EQ(dialog.owner, results.hwnd);
        TypeAndSave(dialog, row.typed);
        if (HasFatalFailure()) return;
        if (row.question) {
            ProgramDriver::Window question;
            ASSERT_TRUE(WaitForQuestion(dialog, &question));
            EXPECT_EQ(program.MessageBoxStyle(question.hwnd) & kMbTypeMask, kMbYesNo);
            ASSERT_TRUE(program.PressMessageBoxButton(question.hwnd, kIdYes));
        }
        ASSERT_TRUE(program.WaitForGone(dialog.hwnd));
        if (row.program_question) {
            ProgramDriver::Window box;
            ASSERT_TRUE(program.WaitForMessageBox("确认另存为", &box));
            EXPECT_EQ(box.owner, results.hwnd);
            EXPECT_EQ(program.MessageBoxStyle(box.hwnd), kMbYesNo | kMbIconWarning);
            EXPECT_EQ(program.MessageBoxText(box.hwnd),
                      ProgramDriver::ProgramPath(row.written) + " 已存在。\r\n要替换它吗？");
            ASSERT_TRUE(program.PressMessageBoxButton(box.hwnd, kIdYes));
        }
        if (row.warns) {
            ProgramDriver::Window box;
            ASSERT_TRUE(program.WaitForMessageBox(kWarning, &box));
            EXPECT_EQ(box.owner, results.hwnd);
            EXPECT_EQ(program.MessageBoxStyle(box.hwnd), kMbIconError);
            ASSERT_TRUE(program.PressMessageBoxButton(box.hwnd, kIdOk));
        }
        ASSERT_TRUE(program.Idle(results.hwnd));
        if (!row.written.empty()) {
            std::string bytes;
            ASSERT_TRUE(ReadWholeFile(row.written, &bytes)) << row.written;
            EXPECT_EQ(bytes, list_bytes) << row.written;
        }
        for (const std::string &path : row.untouched) EXPECT_FALSE(Exists(path)) << path;
    }

    // Cancel writes nothing.
    WriteWholeFile(d + "results.txt", old_bytes);
    ProgramDriver::Window dialog = OpenSaveAs(results);
    ASSERT_EQ(program.SetText(FileNameBox(dialog), in_d("results")), "ok");
    ASSERT_EQ(program.Click(program.ChildId(dialog.hwnd, kIdCancel)), "ok");
    ASSERT_TRUE(program.WaitForGone(dialog.hwnd));
    ASSERT_TRUE(program.Idle(results.hwnd));
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(d + "results.txt", &bytes));
    EXPECT_EQ(bytes, old_bytes) << "cancelled";
    EXPECT_FALSE(Exists(d + ".txt"));
    CloseResults(results);

    // The next results window offers the path chosen last, as the dialog
    // gave it, with its ".txt": Save as offered asks about replacing that
    // file and writes there again, with one ".txt".
    ProgramDriver::Window next = FinishedRun("192.0.2.1", 1);
    dialog = OpenSaveAs(next);
    ASSERT_EQ(program.Click(program.ChildId(dialog.hwnd, kIdOk)), "ok");
    ProgramDriver::Window question;
    ASSERT_TRUE(WaitForQuestion(dialog, &question));
    ASSERT_TRUE(program.PressMessageBoxButton(question.hwnd, kIdYes));
    ASSERT_TRUE(program.WaitForGone(dialog.hwnd));
    ASSERT_TRUE(program.Idle(next.hwnd));
    ASSERT_TRUE(ReadWholeFile(d + "relative.txt", &bytes));
    EXPECT_EQ(bytes, WithCrLf({ResultLine("192.0.2.1", false)}));
    EXPECT_FALSE(Exists(d + "relative.txt.txt"));
    CloseResults(next);
    ExpectNothingLeftOfRuns();
    EndProgram();
}

// The chosen path and ".txt" must fit the path buffer (1,000 bytes with its
// zero); a path that leaves no room for ".txt" is not cut short to make
// room, it is not written at all, and the Save says why. The folders exist,
// so a shortened or overrun name would show up as a file in them. The next
// dialog offers the path chosen last.
TEST_F(Export, APathWithNoRoomForTxtIsNotWritten) {
    if (ProgramDriver::Win32()) {
        EndProgram();
        GTEST_SKIP() << "Win32's Save As dialog takes no path longer than MAX_PATH (Wine's "
                        "fails on one), so no such path reaches the program there";
    }
    ProgramDriver::Window results = FinishedRun("1.2.3.2", 1);
    std::string folder = program.dir();
    while (folder.size() < 800) {
        folder += "/" + std::string(150, 'd');
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    }
    folder += "/";
    // Chosen first, so that the dialog has a path to offer afterwards.
    const std::string first = folder + "first.txt";
    ProgramDriver::Window dialog = OpenSaveAs(results);
    TypeAndSave(dialog, first);
    ASSERT_TRUE(program.WaitForGone(dialog.hwnd));
    ASSERT_TRUE(program.Idle(results.hwnd));
    ASSERT_EQ(unlink(first.c_str()), 0);
    struct Row {
        size_t length;    // of the typed path
        const char *end;  // how the typed path ends
        bool written;     // as the typed path with ".txt" after it
    } rows[] = {{995, "n", true},     {996, "n", false},     {997, "n", false},
                {999, "n", false},    {1000, "n", false},    {996, ".TXT", false},
                {999, ".TXT", false}, {1000, ".txt", false}, {1200, "n", false}};
    std::string offered = first;
    for (const Row &row : rows) {
        SCOPED_TRACE("a path of " + std::to_string(row.length) + " bytes ending in " + row.end);
        const std::string typed =
            folder + std::string(row.length - folder.size() - strlen(row.end), 'n') + row.end;
        dialog = OpenSaveAs(results);
        EXPECT_EQ(program.Text(FileNameBox(dialog)), offered) << "the path chosen last";
        TypeAndSave(dialog, typed);
        ASSERT_TRUE(program.WaitForGone(dialog.hwnd));
        if (!row.written) {
            ProgramDriver::Window box;
            ASSERT_TRUE(program.WaitForMessageBox(kWarning, &box));
            EXPECT_EQ(box.owner, results.hwnd);
            EXPECT_EQ(program.MessageBoxText(box.hwnd), "结果没有保存：\r\n所选文件的路径太长。");
            ASSERT_TRUE(program.PressMessageBoxButton(box.hwnd, kIdOk));
        }
        ASSERT_TRUE(program.Idle(results.hwnd));
        const std::string saved = std::string(row.end) == ".txt" ? typed : typed + ".txt";
        std::string bytes;
        EXPECT_EQ(ReadWholeFile(saved, &bytes), row.written);
        if (row.written) {
            EXPECT_EQ(bytes, WithCrLf({ResultLine("1.2.3.2", false)}));
            ASSERT_EQ(unlink(saved.c_str()), 0);
        }
        // The dialog gives a bare name its ".txt" and takes the path when
        // that fits; then the path is the one chosen last.
        const size_t returned = row.length + (std::string(row.end) == "n" ? 4 : 0);
        if (returned < 1000) offered = std::string(row.end) == "n" ? typed + ".txt" : typed;
        DIR *d = opendir(folder.c_str());
        ASSERT_NE(d, nullptr);
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
        EXPECT_TRUE(names.empty()) << names.size() << " files, the first " << names[0];
    }
    CloseResults(results);
    ExpectNothingLeftOfRuns();
    EndProgram();
}

// An empty list saves as an empty file, emptying one that held text.
TEST_F(Export, AnEmptyListSavesZeroBytes) {
    ProgramDriver::Window results = StartRefusedRun();
    const std::string path = program.dir() + "/empty.txt";
    WriteWholeFile(path, "old text\r\n");

    ProgramDriver::Window dialog = OpenSaveAs(results);
    TypeAndSave(dialog, ProgramDriver::ProgramPath(path));
    ProgramDriver::Window question;
    ASSERT_TRUE(WaitForQuestion(dialog, &question));
    ASSERT_TRUE(program.PressMessageBoxButton(question.hwnd, kIdYes));
    ASSERT_TRUE(program.WaitForGone(dialog.hwnd));
    ASSERT_TRUE(program.Idle(results.hwnd));
    std::string bytes = "unread";
    ASSERT_TRUE(ReadWholeFile(path, &bytes));
    EXPECT_EQ(bytes, "");
    CloseResults(results);
    EndProgram();
}

// A Save the system refuses keeps the old file whole, leaves no file of its
// own in the folder, and says so over the results window with the error
// icon: the file's name, then the system's reason (whose words are the
// system's own).
TEST_F(Export, AFailedSaveKeepsTheOldFileAndSaysSo) {
    ProgramDriver::Window results = FinishedRun("1.2.3.2\r1.2.3.10", 2);
    const std::string d = program.dir() + "/";
    const std::string old_bytes = "what the file held before\r\n";
    ASSERT_EQ(mkdir((d + "taken.TXT.txt").c_str(), 0700), 0);
    WriteWholeFile(d + "read-only.txt", old_bytes);
    ASSERT_EQ(chmod((d + "read-only.txt").c_str(), 0444), 0);
    struct Row {
        const char *name;
        std::string typed;   // as typed into the dialog
        std::string target;  // the file the program then writes to
        bool question;
        std::string old;     // what the target holds ("" nothing)
        std::string reason;  // the program's own words, where the reason is not the system's
    } rows[] = {
        // The dialog returns "taken.TXT"; the name with ".txt" is a folder.
        {"a name that is a folder", d + "taken.TXT", d + "taken.TXT.txt", false, "", ""},
        // Some systems (Wine) let a rename replace a read-only file, and
        // root passes the host's permissions: the program refuses it.
        {"a read-only file", d + "read-only.txt", d + "read-only.txt", true, old_bytes,
         "文件是只读的，没有替换它。"},
        {"a folder that does not exist", d + "gone/results", d + "gone/results.txt", false, "", ""},
        // sysfs takes no new file, not even from root.
        {"a folder that takes no new file", "/sys/qv-results", "/sys/qv-results.txt", false, "",
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> before = NamesIn(d);
        ProgramDriver::Window dialog = OpenSaveAs(results);
        TypeAndSave(dialog, ProgramDriver::ProgramPath(row.typed));
        if (HasFatalFailure()) return;
        if (row.question) {
            ProgramDriver::Window question;
            ASSERT_TRUE(WaitForQuestion(dialog, &question));
            ASSERT_TRUE(program.PressMessageBoxButton(question.hwnd, kIdYes));
        }
        ASSERT_TRUE(program.WaitForGone(dialog.hwnd));
        ProgramDriver::Window box;
        ASSERT_TRUE(program.WaitForMessageBox(kWarning, &box));
        EXPECT_EQ(box.owner, results.hwnd);
        EXPECT_EQ(program.MessageBoxStyle(box.hwnd), kMbIconError);
        const std::string head =
            "结果没有保存到文件 " + ProgramDriver::ProgramPath(row.target) + "：\r\n";
        const std::string text = program.MessageBoxText(box.hwnd);
        EXPECT_EQ(text.substr(0, head.size()), head) << text;
        EXPECT_GT(text.size(), head.size()) << "the reason: " << text;
        if (!row.reason.empty()) {
            EXPECT_EQ(text, head + row.reason);
        }
        ASSERT_TRUE(program.PressMessageBoxButton(box.hwnd, kIdOk));
        ASSERT_TRUE(program.Idle(results.hwnd));
        std::string bytes;
        if (row.old.empty()) {
            EXPECT_FALSE(ReadWholeFile(row.target, &bytes) && !bytes.empty()) << row.target;
        } else {
            ASSERT_TRUE(ReadWholeFile(row.target, &bytes));
            EXPECT_EQ(bytes, row.old);
        }
        EXPECT_EQ(NamesIn(d), before) << "a file of the Save is left";
    }
    struct stat st;
    ASSERT_EQ(stat((d + "taken.TXT.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(NamesIn(d + "taken.TXT.txt").size(), 2u) << "the folder holds only . and ..";
    EXPECT_EQ(program.ListTexts(ListOf(results)).size(), 2u);
    chmod((d + "read-only.txt").c_str(), 0644);
    CloseResults(results);
    ExpectNothingLeftOfRuns();
    EndProgram();
}

// A Save over a file keeps what the name was: the old file's permission
// bits (a private list stays private), and through a link the link, with the
// file it leads to holding the list. Nothing else is left in the folders.
// Wine's ReplaceFileA keeps neither the host's permission bits nor a link:
// under Wine the rows check that a Save over a file replaces it and leaves
// nothing of its own.
TEST_F(Export, ASaveOverAFileKeepsWhatTheNameWas) {
    ProgramDriver::Window results = FinishedRun("1.2.3.2\r1.2.3.10", 2);
    const std::string list_bytes =
        WithCrLf({ResultLine("1.2.3.10", false), ResultLine("1.2.3.2", false)});
    const std::string d = program.dir() + "/";
    ASSERT_EQ(mkdir((d + "real").c_str(), 0700), 0);
    struct Row {
        const char *name;
        std::string chosen;  // the name saved to
        std::string file;    // the file that holds the list afterwards
        mode_t mode;
        bool link;  // chosen is a link to file
    } rows[] = {
        {"a private file", d + "private.txt", d + "private.txt", 0600, false},
        {"a file its group reads", d + "group.txt", d + "group.txt", 0640, false},
        {"a file all may run", d + "run.txt", d + "run.txt", 0755, false},
        {"a link to a file in another folder", d + "link.txt", d + "real/list.txt", 0604, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.link && ProgramDriver::Win32()) continue;  // Wine replaces the link
        WriteWholeFile(row.file, "what the file held before\r\n");
        ASSERT_EQ(chmod(row.file.c_str(), row.mode), 0);
        if (row.link) {
            ASSERT_EQ(symlink("real/list.txt", row.chosen.c_str()), 0);
        }
        const std::vector<std::string> before = NamesIn(d);
        const std::vector<std::string> before_real = NamesIn(d + "real");

        ProgramDriver::Window dialog = OpenSaveAs(results);
        TypeAndSave(dialog, ProgramDriver::ProgramPath(row.chosen));
        if (HasFatalFailure()) return;
        ProgramDriver::Window question;
        ASSERT_TRUE(WaitForQuestion(dialog, &question));
        ASSERT_TRUE(program.PressMessageBoxButton(question.hwnd, kIdYes));
        ASSERT_TRUE(program.WaitForGone(dialog.hwnd));
        ASSERT_TRUE(program.Idle(results.hwnd));

        std::string bytes;
        ASSERT_TRUE(ReadWholeFile(row.file, &bytes));
        EXPECT_EQ(bytes, list_bytes);
        EXPECT_EQ(NamesIn(d), before) << "a file of the Save is left, or one is gone";
        EXPECT_EQ(NamesIn(d + "real"), before_real);
        if (ProgramDriver::Win32()) continue;  // Wine does not keep the host's permission bits
        struct stat st;
        ASSERT_EQ(stat(row.file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        if (row.link) {
            ASSERT_EQ(lstat(row.chosen.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
            char target[256] = "";
            EXPECT_GT(readlink(row.chosen.c_str(), target, sizeof target - 1), 0);
            EXPECT_STREQ(target, "real/list.txt");
        }
    }
    for (const ProgramDriver::Window &w : program.Windows())
        EXPECT_EQ(program.MessageBoxStyle(w.hwnd), ~0u) << "a Save that replaced said something";
    CloseResults(results);
    ExpectNothingLeftOfRuns();
    EndProgram();
}

// A Save writes the list first to a file beside the chosen one whose name
// says whose it is, the same for every Save to that name: what a Save cut
// short (killed between its write and its rename) left there, the next
// Save to the name clears; the like file of another name it leaves alone,
// since a Save to that name may be writing it.
TEST_F(Export, ASaveClearsWhatASaveCutShortLeft) {
    ProgramDriver::Window results = FinishedRun("1.2.3.2", 1);
    const std::string d = program.dir() + "/";
    // The name a Save to kept.txt writes first: a 32-bit FNV-1a hash of
    // the file's name, in hex.
    uint32_t hash = 2166136261u;
    for (unsigned char c : std::string("kept.txt")) hash = (hash ^ c) * 16777619u;
    char own[40];
    snprintf(own, sizeof own, "quorvane-save-%08x.tmp", static_cast<unsigned>(hash));
    const std::string left = d + own;
    const std::string other = d + "quorvane-save-00000000.tmp";
    WriteWholeFile(left, "half a list, cut sh");
    WriteWholeFile(other, "another Save's list");

    ProgramDriver::Window dialog = OpenSaveAs(results);
    TypeAndSave(dialog, ProgramDriver::ProgramPath(d + "kept"));
    ASSERT_TRUE(program.WaitForGone(dialog.hwnd));
    ASSERT_TRUE(program.Idle(results.hwnd));
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(d + "kept.txt", &bytes));
    EXPECT_EQ(bytes, WithCrLf({ResultLine("1.2.3.2", false)}));
    EXPECT_FALSE(Exists(left)) << left;
    ASSERT_TRUE(ReadWholeFile(other, &bytes));
    EXPECT_EQ(bytes, "another Save's list");
    CloseResults(results);
    ExpectNothingLeftOfRuns();
    EndProgram();
}

// Copy takes the selected lines in list order, each with CR LF, however
// long; with nothing selected it empties the clipboard. While another
// program holds the clipboard, Copy changes nothing and keeps no block.
TEST_F(Export, CopyPutsTheSelectedLinesOnTheClipboard) {
    ProgramDriver::Window results =
        FinishedRun("1.2.3.1\r1.2.3.2\r198.51.100.7\r1.2.3.3\r1.2.3.5", 5);
    const Hwnd list = ListOf(results);
    std::vector<std::string> lines = program.ListTexts(list);
    ASSERT_EQ(lines.size(), 5u);

    auto copy = [&] {
        ASSERT_EQ(program.RightClick(list, 40, 60), "ok");
        ProgramDriver::Menu menu;
        ASSERT_TRUE(program.WaitForMenu(&menu));
        ASSERT_EQ(program.Choose(kCopyCommand), "ok");
        ASSERT_TRUE(program.WaitUntil([&] { return !program.OpenMenu(nullptr); }));
        ASSERT_TRUE(program.Idle(results.hwnd));
    };
    for (int i : {4, 0, 2}) ASSERT_EQ(program.Select(list, i, true), "ok");
    ASSERT_TRUE(program.Idle(results.hwnd));
    copy();
    ProgramDriver::Clipboard clip = program.ReadClipboard();
    EXPECT_TRUE(clip.present);
    EXPECT_EQ(clip.text, WithCrLf({lines[0], lines[2], lines[4]}));
    EXPECT_EQ(lines[4], ResultLine("198.51.100.7", false));

    const long long blocks = program.LiveCounts().blocks;
    ASSERT_EQ(program.HoldClipboard(true), "ok");
    ASSERT_EQ(program.Select(list, 1, true), "ok");
    copy();
    ASSERT_EQ(program.HoldClipboard(false), "ok");
    EXPECT_EQ(program.ReadClipboard().text, clip.text);
    EXPECT_EQ(program.LiveCounts().blocks, blocks) << "the refused block is released";

    ASSERT_EQ(program.Select(list, -1, false), "ok");
    ASSERT_TRUE(program.Idle(results.hwnd));
    copy();
    const ProgramDriver::Clipboard emptied = program.ReadClipboard();
    EXPECT_EQ(emptied.text, "");
    CloseResults(results);
    // Whether the clipboard takes a block of no bytes is the system's
    // choice; one it holds is its own, one it refused must be released.
    ExpectNothingLeftOfRuns(emptied.present ? 1 : 0);
    EndProgram();
}

}  // namespace
}  // namespace e2e
