// Save to file when the file cannot be written: the program's windows run in
// this process, a stand-in for the user on a thread of its own presses Save
// in the Save As dialog (which offers the path the test puts in the run
// state), answers Yes to its question and OK to the warning that follows.
// After every failed Save the old file is as it was (or still absent), no
// file of the Save is left in the folder, one error box over the results
// window names the file and the system's reason, the list is unchanged and
// the layer holds what it held before.
//
// The failures come from the layer's failure seam (CompatFailCall: the k-th
// opening, write, flush, close or move of a file fails with an errno), and
// from places the file system itself refuses. A full disk is a seam row:
// a small file system of its own would need root to mount.
#include <winsock2.h>
#include <windows.h>
#include <compat_os.h>
#include <compat_seams.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "locdb/location_db.h"
#include "memory_network.h"
#include "program_run.h"
#include "qqwry_builder.h"
#include "resource.h"
#include "run_state.h"
#include "ui/ui.h"

// What Win32 documents ReplaceFileA may leave when it fails half-way, which
// the layer's one rename never does: the test program is linked with the
// layer's ReplaceFileA wrapped (-Wl,--wrap with its C++ name), and this
// stand-in does what the system would, on the real files, when a test asks.
enum class HalfWay { None, ReplacedGone, ReplacedRenamed };
static HalfWay half_way = HalfWay::None;

extern "C" BOOL __real__Z12ReplaceFileAPKcS0_S0_jPvS1_(LPCSTR, LPCSTR, LPCSTR, DWORD, LPVOID,
                                                       LPVOID);
extern "C" BOOL __wrap__Z12ReplaceFileAPKcS0_S0_jPvS1_(LPCSTR replaced, LPCSTR replacement,
                                                       LPCSTR backup, DWORD flags, LPVOID exclude,
                                                       LPVOID reserved) {
    switch (half_way) {
    case HalfWay::ReplacedGone:
        // ERROR_UNABLE_TO_MOVE_REPLACEMENT without a backup name: the
        // replaced file no longer exists, the replacement keeps its name.
        std::remove(replaced);
        SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
        return FALSE;
    case HalfWay::ReplacedRenamed:
        // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the replaced file is under
        // another name, the replacement under its own.
        std::rename(replaced, (std::string(replaced) + "~old").c_str());
        SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
        return FALSE;
    case HalfWay::None: break;
    }
    return __real__Z12ReplaceFileAPKcS0_S0_jPvS1_(replaced, replacement, backup, flags, exclude,
                                                  reserved);
}

namespace {

namespace fs = std::filesystem;

constexpr int kRunTimeoutMs = 120000;
constexpr int kFileNameField = 1148;  // the Save As dialog's, as on Win32

// What the stand-in saw of one message box.
struct BoxSeen {
    UINT style = 0;
    HWND owner = nullptr;
    std::string caption;
    std::string text;
};

// Answers the Save As dialog and the message boxes of the UI thread until
// it is stopped: Save in the dialog, Yes to a question, OK to anything else.
// The program's own windows (the main and results windows) are passed over.
class User {
public:
    User(DWORD ui_thread, std::set<HWND> passed_over)
        : ui_thread_(ui_thread), answered_(std::move(passed_over)), thread_([this] { Watch(); }) {}
    ~User() { Stop(); }

    // Called on the UI thread: it takes messages while the stand-in ends, so
    // that a read of a window's text under way is answered.
    std::vector<BoxSeen> Stop() {
        if (thread_.joinable()) {
            stopping_ = true;
            CompatSignalWindowChange();
            while (!finished_) {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
                MSG msg;
                while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
            }
            thread_.join();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes_;
    }
    bool SawDialog() const { return saw_dialog_; }

private:
    static std::string TextOf(HWND w) {
        char text[4096] = "";
        GetWindowTextA(w, text, sizeof text);
        return text;
    }

    static BOOL CALLBACK Visit(HWND w, LPARAM self) {
        reinterpret_cast<User *>(self)->Answer(w);
        return TRUE;
    }

    void Answer(HWND w) {
        if (answered_.count(w)) return;
        const UINT style = CompatGetMessageBoxStyle(w);
        if (style != COMPAT_NO_MESSAGE_BOX) {
            BoxSeen box;
            box.style = style;
            box.owner = GetWindow(w, GW_OWNER);
            box.caption = TextOf(w);
            char text[4096] = "";
            GetDlgItemTextA(w, COMPAT_MESSAGE_BOX_TEXT_ID, text, sizeof text);
            box.text = text;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                boxes_.push_back(box);
            }
            answered_.insert(w);
            const bool question = (style & MB_TYPEMASK) == MB_YESNO;
            PostMessageA(w, WM_COMMAND, question ? IDYES : IDOK, 0);
        } else if (IsSaveDialog(w)) {
            saw_dialog_ = true;
            answered_.insert(w);
            PostMessageA(w, WM_COMMAND, IDOK, 0);
        }
    }

    // The Save As dialog has its file-name field; a message box whose loop
    // has not begun yet has no style to read, and waits for the next look.
    static bool IsSaveDialog(HWND w) { return GetDlgItem(w, kFileNameField) != nullptr; }

    void Watch() {
        while (!stopping_) {
            const unsigned long seen = CompatWindowChangeCount();
            EnumThreadWindows(ui_thread_, Visit, reinterpret_cast<LPARAM>(this));
            CompatWaitWindowChange(seen, 1000);
        }
        finished_ = true;
    }

    const DWORD ui_thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> saw_dialog_{false};
    std::atomic<bool> finished_{false};
    std::set<HWND> answered_;  // the watcher's own
    std::mutex mutex_;
    std::vector<BoxSeen> boxes_;
    std::thread thread_;
};

std::set<std::string> NamesIn(const std::string &folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(folder, ec))
        names.insert(e.path().filename().string());
    return names;
}

std::string Show(const std::set<std::string> &names) {
    std::string text;
    for (const std::string &n : names) text += n + " ";
    return text;
}

// The system's reason as the warning gives it: its text without the line
// break that ends it.
std::string Reason(DWORD error) {
    char text[256] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
    return std::string(text, n);
}

std::string WarningFor(const std::string &path, DWORD error) {
    return "结果没有保存到文件 " + path + "：\r\n" + Reason(error);
}

class SaveFailures : public ::testing::Test {
protected:
    void SetUp() override {
        // Long location texts make lines of about 90 bytes, so that the
        // 768 lines of the run take two writes of 64 KiB.
        std::string country, area;
        for (int i = 0; i < 12; ++i) country += "澳大利亚";
        for (int i = 0; i < 4; ++i) area += "墨尔本";
        QqwryBuilder().Add(Ip(0, 0, 0, 0), Ip(255, 255, 255, 255), country, area).Write();
        ReleaseLocationDb();  // an earlier test's database stays loaded otherwise
        folder_ = fs::current_path().string();
        main_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                                   MainDlgProc, 0);
        ASSERT_NE(main_, nullptr);
        RunToEnd("10.0.0.*\r\n10.0.1.*\r\n10.0.2.*");
        lines_ = ResultLines();
        ASSERT_EQ(lines_.size(), 768u);
        for (const std::string &line : lines_) list_bytes_ += line + "\r\n";
        ASSERT_GT(list_bytes_.size(), 65536u);
        ASSERT_LT(list_bytes_.size(), 2u * 65536u);
    }
    void TearDown() override {
        CompatFailNothing();
        if (::Run.resultsWindow)
            SendMessageA(::Run.resultsWindow, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        DestroyWindow(main_);
    }

    void RunToEnd(const std::string &input) {
        SetDlgItemTextA(main_, IDC_INPUT, input.c_str());
        SendMessageA(main_, WM_COMMAND, MAKEWPARAM(IDC_QUERY, BN_CLICKED), 0);
        ASSERT_NE(::Run.worker, nullptr);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunTimeoutMs);
        while (WaitForSingleObject(::Run.worker, 0) != WAIT_OBJECT_0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the run never ended";
            MsgWaitForMultipleObjects(1, &::Run.worker, FALSE, 100, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        }
    }

    // Save to file with the path offered in the dialog, as the user would.
    std::vector<BoxSeen> Save(const std::string &path) {
        std::snprintf(::Run.savePath, SAVE_PATH_SIZE, "%s", path.c_str());
        User user(GetCurrentThreadId(), {main_, ::Run.resultsWindow});
        SendMessageA(::Run.resultsWindow, WM_COMMAND, MAKEWPARAM(IDC_SAVE, BN_CLICKED), 0);
        std::vector<BoxSeen> boxes = user.Stop();
        EXPECT_TRUE(user.SawDialog()) << path;
        return boxes;
    }

    // A failed Save: the file as before ("" for none), the folder's names
    // as before, the one warning, the list and the layer's objects as before.
    void ExpectFailedSave(const std::string &label, const std::string &path, const std::string &old,
                          const std::string &warning, const std::string &folder) {
        const std::set<std::string> names = NamesIn(folder);
        const CompatResourceCounts counts = CompatGetResourceCounts();
        std::vector<BoxSeen> boxes = Save(path);
        CompatFailNothing();
        if (old.empty())
            EXPECT_FALSE(fs::is_regular_file(path)) << label;
        else
            EXPECT_EQ(FileContents(path), old) << label << ": the old file changed";
        EXPECT_EQ(NamesIn(folder), names)
            << label << ": now " << Show(NamesIn(folder)) << "; before " << Show(names);
        std::vector<BoxSeen> warnings;
        for (const BoxSeen &b : boxes)
            if ((b.style & MB_TYPEMASK) != MB_YESNO) warnings.push_back(b);
        ASSERT_EQ(warnings.size(), 1u) << label << ": warnings";
        EXPECT_EQ(warnings[0].style, static_cast<UINT>(MB_ICONERROR)) << label;
        EXPECT_EQ(warnings[0].owner, ::Run.resultsWindow) << label;
        EXPECT_EQ(warnings[0].caption, "警告") << label;
        EXPECT_EQ(warnings[0].text, warning) << label;
        EXPECT_EQ(ResultLines(), lines_) << label << ": the list changed";
        EXPECT_TRUE(SameCounts(CompatGetResourceCounts(), counts)) << label << ": objects left";
    }

    MemoryNetwork net_;
    TempWorkDir dir_;
    std::string folder_;
    HWND main_ = nullptr;
    std::vector<std::string> lines_;
    std::string list_bytes_;
};

// Each file call of a Save fails in turn, over an old file or where there
// is none. The Save's calls: the temporary file is made and opened for
// writing (opening 1), written 64 KiB at a time (two writes), flushed,
// closed, given the old file's permissions (where there is one) and moved
// over the chosen file.
TEST_F(SaveFailures, EveryFileCallFailingKeepsTheOldFile) {
    const std::string old = "what the file held before\r\n";
    // Whether the chosen file already holds something when the Save begins.
    enum class Over { OldFile, NoFile };
    struct Row {
        const char *name;
        CompatCallKind kind;  // the call that fails: its k-th time, with this errno
        unsigned long k;
        int error;
        Over over;
        DWORD reason;  // the reason the warning gives
    } rows[] = {
        {"making the temporary file: disk full", COMPAT_CALL_FILE_OPEN, 1, ENOSPC, Over::OldFile,
         ERROR_DISK_FULL},
        {"making the temporary file: access denied", COMPAT_CALL_FILE_OPEN, 1, EACCES, Over::NoFile,
         ERROR_ACCESS_DENIED},
        {"making the temporary file: read-only disk", COMPAT_CALL_FILE_OPEN, 1, EROFS,
         Over::OldFile, ERROR_WRITE_PROTECT},
        {"making the temporary file: too many files", COMPAT_CALL_FILE_OPEN, 1, EMFILE,
         Over::OldFile, ERROR_TOO_MANY_OPEN_FILES},
        {"the first write: disk full", COMPAT_CALL_FILE_WRITE, 1, ENOSPC, Over::OldFile,
         ERROR_DISK_FULL},
        {"the first write: disk full, no old file", COMPAT_CALL_FILE_WRITE, 1, ENOSPC, Over::NoFile,
         ERROR_DISK_FULL},
        {"the second write: disk full", COMPAT_CALL_FILE_WRITE, 2, ENOSPC, Over::OldFile,
         ERROR_DISK_FULL},
        {"the second write: quota used up", COMPAT_CALL_FILE_WRITE, 2, EDQUOT, Over::OldFile,
         ERROR_DISK_FULL},
        {"a write: I/O error", COMPAT_CALL_FILE_WRITE, 1, EIO, Over::OldFile, ERROR_WRITE_FAULT},
        {"the flush: disk full", COMPAT_CALL_FILE_SYNC, 1, ENOSPC, Over::OldFile, ERROR_DISK_FULL},
        {"the flush: I/O error", COMPAT_CALL_FILE_SYNC, 1, EIO, Over::NoFile, ERROR_WRITE_FAULT},
        {"the close: disk full", COMPAT_CALL_FILE_CLOSE, 1, ENOSPC, Over::OldFile, ERROR_DISK_FULL},
        {"the close: I/O error", COMPAT_CALL_FILE_CLOSE, 1, EIO, Over::OldFile, ERROR_WRITE_FAULT},
        // Over an old file the move is ReplaceFileA's rename.
        {"keeping the old file's permissions: I/O error", COMPAT_CALL_FILE_MODE, 1, EIO,
         Over::OldFile, ERROR_WRITE_FAULT},
        {"the move: access denied", COMPAT_CALL_FILE_MOVE, 1, EACCES, Over::OldFile,
         ERROR_UNABLE_TO_REMOVE_REPLACED},
        {"the move: access denied, no old file", COMPAT_CALL_FILE_MOVE, 1, EACCES, Over::NoFile,
         ERROR_ACCESS_DENIED},
        {"the move: I/O error", COMPAT_CALL_FILE_MOVE, 1, EIO, Over::OldFile, ERROR_WRITE_FAULT},
        {"the move: read-only disk", COMPAT_CALL_FILE_MOVE, 1, EROFS, Over::NoFile,
         ERROR_WRITE_PROTECT},
    };
    const std::string path = folder_ + "/results.txt";
    for (const Row &row : rows) {
        std::error_code ec;
        fs::remove(path, ec);
        if (row.over == Over::OldFile) PutFile(path, old);
        CompatFailCall(row.kind, row.k, row.error, COMPAT_FAIL_ONCE);
        ExpectFailedSave(row.name, path, row.over == Over::OldFile ? old : "",
                         WarningFor(path, row.reason), folder_);
        if (HasFatalFailure()) return;
    }

    // Without a failure the same Save writes the list, and only the file.
    PutFile(path, old);
    const std::set<std::string> names = NamesIn(folder_);
    std::vector<BoxSeen> boxes = Save(path);
    EXPECT_EQ(boxes.size(), 1u) << "the question alone";
    EXPECT_TRUE(FileContents(path) == list_bytes_) << "the list was not saved whole";
    EXPECT_EQ(NamesIn(folder_), names);
}

// Places the file system refuses: the warning gives the reason the layer
// reports for each, as Win32 does.
TEST_F(SaveFailures, PlacesThatCannotBeWrittenKeepWhatTheyHold) {
    const std::string old = "kept\r\n";
    const std::string taken = folder_ + "/taken.txt";
    const std::string read_only = folder_ + "/read-only.txt";
    ASSERT_TRUE(fs::create_directory(taken));
    PutFile(read_only, old);
    fs::permissions(read_only,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // A path of 999 bytes, ".txt" included, in a folder that does not exist.
    std::string deep = folder_;
    while (deep.size() < 800) {
        deep += "/" + std::string(150, 'd');
        ASSERT_TRUE(fs::create_directory(deep));
    }
    const std::string long_path =
        deep + "/gone/" + std::string(999 - 4 - deep.size() - 6, 'n') + ".txt";
    ASSERT_EQ(long_path.size(), 999u);

    struct Row {
        const char *name;
        std::string path;
        std::string old;
        std::string warning;
        std::string folder;  // whose names must not change
    } rows[] = {
        {"a name that is a folder", taken, "", WarningFor(taken, ERROR_ACCESS_DENIED), folder_},
        // The program's own words: some systems would replace it.
        {"a read-only file", read_only, old,
         "结果没有保存到文件 " + read_only + "：\r\n文件是只读的，没有替换它。", folder_},
        {"a folder that does not exist", folder_ + "/gone/results.txt", "",
         WarningFor(folder_ + "/gone/results.txt", ERROR_PATH_NOT_FOUND), folder_},
        {"a path of 999 bytes in a folder that does not exist", long_path, "",
         WarningFor(long_path, ERROR_PATH_NOT_FOUND), deep},
    };
    for (const Row &row : rows) {
        ExpectFailedSave(row.name, row.path, row.old, row.warning, row.folder);
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(fs::is_directory(taken));
    EXPECT_TRUE(fs::is_empty(taken));
    fs::permissions(read_only, fs::perms::owner_write, fs::perm_options::add);

    // A folder that takes no new file. sysfs refuses one even to root, which
    // the write bits of a folder do not stop; they stop anyone else.
    if (fs::is_directory("/sys")) {
        const std::string path = "/sys/qv-results.txt";
        const std::vector<BoxSeen> boxes = Save(path);
        EXPECT_FALSE(fs::exists(path));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text == WarningFor(path, ERROR_ACCESS_DENIED) ||
                    boxes[0].text == WarningFor(path, ERROR_WRITE_PROTECT))
            << boxes[0].text;
    }
    if (geteuid() != 0) {
        const std::string closed = folder_ + "/closed";
        ASSERT_TRUE(fs::create_directory(closed));
        fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec);
        ExpectFailedSave("a folder without write rights", closed + "/results.txt", "",
                         WarningFor(closed + "/results.txt", ERROR_ACCESS_DENIED), closed);
        fs::permissions(closed, fs::perms::owner_all);
    }
}

// Where the system leaves the old file gone from the name, or renamed, and
// the list only in the Save's own file, that file takes the free name; where
// it cannot, it stays, and the warning says where the list is. The list is
// never deleted, and nothing else is said.
TEST_F(SaveFailures, AReplaceCutHalfWayLosesNothing) {
    const std::string old = "what the file held before\r\n";
    const std::string path = folder_ + "/results.txt";
    uint32_t hash = 2166136261u;
    for (unsigned char c : std::string("results.txt")) hash = (hash ^ c) * 16777619u;
    char own[40];
    std::snprintf(own, sizeof own, "quorvane-save-%08x.tmp", static_cast<unsigned>(hash));
    const std::string temp = folder_ + "/" + own;
    struct Row {
        const char *name;
        HalfWay half_way;
        int move_error;  // the errno the program's own move then fails with; 0 none
    } rows[] = {
        {"the old file gone, the name taken", HalfWay::ReplacedGone, 0},
        {"the old file renamed, the name taken", HalfWay::ReplacedRenamed, 0},
        {"the old file gone, the name refused", HalfWay::ReplacedGone, EACCES},
        {"the old file renamed, the name refused", HalfWay::ReplacedRenamed, EACCES},
    };
    for (const Row &row : rows) {
        std::error_code ec;
        for (const std::string &p : {path, path + "~old", temp}) fs::remove(p, ec);
        PutFile(path, old);
        const CompatResourceCounts counts = CompatGetResourceCounts();
        half_way = row.half_way;
        if (row.move_error != 0)
            CompatFailCall(COMPAT_CALL_FILE_MOVE, 1, row.move_error, COMPAT_FAIL_ONCE);
        std::vector<BoxSeen> boxes = Save(path);
        CompatFailNothing();
        half_way = HalfWay::None;

        std::vector<BoxSeen> warnings;
        for (const BoxSeen &b : boxes)
            if ((b.style & MB_TYPEMASK) != MB_YESNO) warnings.push_back(b);
        if (row.half_way == HalfWay::ReplacedRenamed) {
            EXPECT_EQ(FileContents(path + "~old"), old) << row.name;
        }
        if (row.move_error == 0) {
            EXPECT_TRUE(FileContents(path) == list_bytes_) << row.name << ": the list is not there";
            EXPECT_FALSE(fs::exists(temp)) << row.name;
            EXPECT_TRUE(warnings.empty()) << row.name << ": " << warnings[0].text;
        } else {
            EXPECT_FALSE(fs::exists(path)) << row.name;
            EXPECT_TRUE(FileContents(temp) == list_bytes_) << row.name << ": the list was lost";
            ASSERT_EQ(warnings.size(), 1u) << row.name;
            EXPECT_EQ(warnings[0].style, static_cast<UINT>(MB_ICONERROR)) << row.name;
            EXPECT_EQ(warnings[0].owner, ::Run.resultsWindow) << row.name;
            EXPECT_EQ(warnings[0].caption, "警告") << row.name;
            EXPECT_EQ(warnings[0].text, "结果保存在文件 " + temp + " 中，\r\n但没能把它改名为 " +
                                            path + "，那个名字下原来的文件已经不在了：\r\n" +
                                            Reason(ERROR_ACCESS_DENIED))
                << row.name;
        }
        EXPECT_EQ(ResultLines(), lines_) << row.name << ": the list changed";
        EXPECT_TRUE(SameCounts(CompatGetResourceCounts(), counts)) << row.name << ": objects left";
        if (HasFatalFailure()) return;
    }
}

}  // namespace
