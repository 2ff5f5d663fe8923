// The layer's own texts follow the language of the user interface: which
// language the environment names, and what a message box's buttons and
// the Save As dialog say in each. Narrow literals are GBK, as the texts of
// windows are.
//
// POSIX only: the language comes from the environment here (Windows takes
// it from the system), and the Save As dialog read is the layer's own.
#include <commdlg.h>
#include <compat_seams.h>
#include <dlgs.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "ui_language.h"
#include "user_stand_in.h"
#include "wait_until.h"

namespace {

constexpr LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr LANGID kChinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
constexpr int kWaitMs = 10000;

std::string TextOf(HWND h) {
    char text[512] = "";
    GetWindowTextA(h, text, sizeof text);
    return text;
}

// The variable that names the language of messages first, as POSIX orders
// them; an empty one counts as unset, and only a name beginning "zh" is
// Chinese, where the character type's character set can write it (a
// locale that is not installed is C's ASCII).
TEST(UiLanguage, LcAllThenLcMessagesThenLangNameIt) {
    struct Row {
        const char *name;
        UsingUiLanguage::Variables set;
        LANGID expected;
    } rows[] = {
        {"none set", {nullptr, nullptr, nullptr}, kEnglish},
        {"LANG Chinese", {nullptr, nullptr, "zh_CN.UTF-8"}, kChinese},
        {"LANG Chinese in GBK", {nullptr, nullptr, "zh_CN.GBK"}, kChinese},
        {"LANG Chinese, not installed: C's ASCII writes no Chinese",
         {nullptr, nullptr, "zh_QQ.UTF-8"},
         kEnglish},
        {"LC_MESSAGES Chinese, the character type C", {nullptr, "zh_CN.UTF-8", "C"}, kEnglish},
        {"LANG C", {nullptr, nullptr, "C.UTF-8"}, kEnglish},
        {"LANG another language", {nullptr, nullptr, "de_DE.UTF-8"}, kEnglish},
        {"LC_MESSAGES before LANG", {nullptr, "zh_CN.UTF-8", "C.UTF-8"}, kChinese},
        {"LC_MESSAGES English before a Chinese LANG", {nullptr, "C", "zh_CN.UTF-8"}, kEnglish},
        {"LC_ALL before both", {"C.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8"}, kEnglish},
        {"LC_ALL Chinese", {"zh_CN.GBK", nullptr, "C"}, kChinese},
        {"an empty LC_ALL is unset", {"", nullptr, "zh_CN.UTF-8"}, kChinese},
        {"an empty LC_MESSAGES is unset", {nullptr, "", "zh_CN.UTF-8"}, kChinese},
        {"an empty LANG is unset", {nullptr, nullptr, ""}, kEnglish},
    };
    for (const Row &row : rows) {
        UsingUiLanguage language(row.set);
        EXPECT_EQ(language.language(), row.expected) << row.name;
        EXPECT_EQ(GetUserDefaultUILanguage(), row.expected) << row.name << ": kept";
    }
}

struct BoxJob {
    UINT type;
    int result = -1;
};

DWORD WINAPI ShowBox(LPVOID param) {
    BoxJob *job = static_cast<BoxJob *>(param);
    job->result = MessageBoxA(nullptr, "text", "caption", job->type);
    return 0;
}

// Each button's words in the box's order, in the language of the
// environment; the Chinese ones with the accelerators a Chinese Windows
// gives them.
TEST(MessageBoxes, ButtonWordsFollowTheLanguage) {
    struct Row {
        const char *lang;
        UINT type;
        std::vector<int> ids;
        std::vector<std::string> words;
    } rows[] = {
        {"C.UTF-8", MB_OK, {IDOK}, {"OK"}},
        {"C.UTF-8", MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, {"Yes", "No", "Cancel"}},
        {"C.UTF-8",
         MB_ABORTRETRYIGNORE,
         {IDABORT, IDRETRY, IDIGNORE},
         {"Abort", "Retry", "Ignore"}},
        {"zh_CN.UTF-8", MB_OK, {IDOK}, {"确定"}},
        {"zh_CN.UTF-8", MB_OKCANCEL, {IDOK, IDCANCEL}, {"确定", "取消"}},
        {"zh_CN.UTF-8", MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, {"是(&Y)", "否(&N)", "取消"}},
        {"zh_CN.GBK", MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, {"重试(&R)", "取消"}},
        {"zh_CN.GBK",
         MB_ABORTRETRYIGNORE,
         {IDABORT, IDRETRY, IDIGNORE},
         {"中止(&A)", "重试(&R)", "忽略(&I)"}},
    };
    for (const Row &row : rows) {
        const std::string name = std::string(row.lang) + ", type " + std::to_string(row.type);
        UsingUiLanguage language(UsingUiLanguage::Lang(row.lang));
        BoxJob job{row.type};
        HANDLE worker = CreateThread(nullptr, 0, ShowBox, &job, 0, nullptr);
        ASSERT_NE(worker, nullptr) << name;
        MessageBoxSeen seen;
        ASSERT_TRUE(WaitForMessageBox(&seen)) << name;
        std::vector<std::string> words;
        for (int id : row.ids) words.push_back(TextOf(GetDlgItem(seen.box, id)));
        EXPECT_EQ(words, row.words) << name;
        EXPECT_TRUE(PressMessageBoxButton(seen.box, row.ids.front())) << name;
        ASSERT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0) << name;
        CloseHandle(worker);
        EXPECT_EQ(job.result, row.ids.front()) << name;
    }
}

// A character typed at the box presses the button whose words mark it as
// their mnemonic, in either case; the English words mark none. A command
// posted after the character ends a box the character left open.
TEST(MessageBoxes, AButtonsMnemonicPressesIt) {
    struct Row {
        const char *name;
        const char *lang;
        UINT type;
        char typed;
        int expected;
    } rows[] = {
        {"N is No", "zh_CN.UTF-8", MB_YESNO, 'n', IDNO},
        {"Y in upper case is Yes", "zh_CN.UTF-8", MB_YESNOCANCEL, 'Y', IDYES},
        {"I is Ignore", "zh_CN.GBK", MB_ABORTRETRYIGNORE, 'i', IDIGNORE},
        {"R is Retry", "zh_CN.GBK", MB_RETRYCANCEL, 'r', IDRETRY},
        {"OK and Cancel have no mnemonic", "zh_CN.UTF-8", MB_OKCANCEL, 'c', IDCANCEL},
        {"a character no button marks", "zh_CN.UTF-8", MB_YESNO, 'x', IDCANCEL},
        {"the English words mark none", "C.UTF-8", MB_YESNO, 'n', IDCANCEL},
    };
    for (const Row &row : rows) {
        UsingUiLanguage language(UsingUiLanguage::Lang(row.lang));
        BoxJob job{row.type};
        HANDLE worker = CreateThread(nullptr, 0, ShowBox, &job, 0, nullptr);
        ASSERT_NE(worker, nullptr) << row.name;
        MessageBoxSeen seen;
        ASSERT_TRUE(WaitForMessageBox(&seen)) << row.name;
        HWND focused = GetDlgItem(seen.box, row.type == MB_OKCANCEL           ? IDOK
                                            : row.type == MB_ABORTRETRYIGNORE ? IDABORT
                                            : row.type == MB_RETRYCANCEL      ? IDRETRY
                                                                              : IDYES);
        PostMessageA(focused, WM_CHAR, static_cast<WPARAM>(row.typed), 1);
        PostMessageA(seen.box, WM_COMMAND, IDCANCEL, 0);
        ASSERT_EQ(WaitForSingleObject(worker, 30000), WAIT_OBJECT_0) << row.name;
        CloseHandle(worker);
        EXPECT_EQ(job.result, row.expected) << row.name;
    }
}

// A visible top-level "#32770" window with the title, once there is one.
HWND WaitForTitled(const std::string &title) {
    HWND found = nullptr;
    WaitUntil(
        [&] {
            for (HWND h : compat::display::windows_under(nullptr)) {
                compat::display::WindowSnapshot s;
                if (compat::display::snapshot(h, &s) && s.class_name == "#32770" &&
                    s.text == title && (s.style & WS_VISIBLE)) {
                    found = h;
                    return true;
                }
            }
            return false;
        },
        kWaitMs, WindowChangePause());
    return found;
}

// What the Save As dialog and its question on replacing a file say.
struct SaveWords {
    std::string title, label, save, cancel, question, question_title;
};

// The dialog's words, then its question on replacing the file (answered
// No), then Cancel.
SaveWords ReadSaveDialog(const SaveWords &expected) {
    SaveWords seen;
    HWND dlg = WaitForTitled(expected.title);
    if (!dlg) return seen;
    seen.title = TextOf(dlg);
    for (HWND h : compat::display::windows_under(dlg)) {
        compat::display::WindowSnapshot s;
        if (compat::display::snapshot(h, &s) && s.class_name == "Static") seen.label = s.text;
    }
    seen.save = TextOf(GetDlgItem(dlg, IDOK));
    seen.cancel = TextOf(GetDlgItem(dlg, IDCANCEL));
    PostMessageA(dlg, WM_COMMAND, IDOK, 0);
    HWND box = WaitForTitled(expected.question_title);
    if (box) {
        seen.question_title = TextOf(box);
        seen.question = TextOf(GetDlgItem(box, COMPAT_MESSAGE_BOX_TEXT_ID));
        PostMessageA(box, WM_COMMAND, IDNO, 0);
        WaitUntil([&] { return !IsWindow(box); }, kWaitMs, WindowChangePause());
    }
    PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
    return seen;
}

TEST(SaveAs, ItsWordsFollowTheLanguage) {
    char made[] = "/tmp/qv_words_XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string existing = std::string(made) + "/old.txt";
    FILE *f = fopen(existing.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    struct Row {
        const char *lang;
        SaveWords words;
    } rows[] = {
        {"C.UTF-8",
         {"Save As", "File &name:", "&Save", "Cancel",
          existing + " already exists.\nDo you want to replace it?", "Confirm Save As"}},
        {"zh_CN.UTF-8",
         {"另存为", "文件名(&N):", "保存(&S)", "取消", existing + " 已存在。\n要替换它吗？",
          "确认另存为"}},
    };
    for (const Row &row : rows) {
        UsingUiLanguage language(UsingUiLanguage::Lang(row.lang));
        char file[300] = "";
        snprintf(file, sizeof file, "%s", existing.c_str());
        OPENFILENAMEA ofn;
        memset(&ofn, 0, sizeof ofn);
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFile = file;
        ofn.nMaxFile = sizeof file;
        ofn.Flags = OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR;
        SaveWords seen;
        std::thread user([&] { seen = ReadSaveDialog(row.words); });
        EXPECT_FALSE(GetSaveFileNameA(&ofn)) << row.lang << ": cancelled";
        user.join();
        EXPECT_EQ(seen.title, row.words.title) << row.lang;
        EXPECT_EQ(seen.label, row.words.label) << row.lang;
        EXPECT_EQ(seen.save, row.words.save) << row.lang;
        EXPECT_EQ(seen.cancel, row.words.cancel) << row.lang;
        EXPECT_EQ(seen.question, row.words.question) << row.lang;
        EXPECT_EQ(seen.question_title, row.words.question_title) << row.lang;
    }
    unlink(existing.c_str());
    rmdir(made);
}

}  // namespace
