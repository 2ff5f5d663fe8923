// What a person sees when memory or descriptors run out during a query. The
// program's windows run in this process against the in-memory service; the
// layer's seam (compat_os.h) makes the failure happen, a stand-in for the
// person presses OK on each message box, and each case checks what the
// person was told (text, caption, style, owner), the lines the results
// window shows, that Close gives the main window back with nothing of the
// run left behind, and that the next query gives all its lines.
#include <winsock2.h>
#include <windows.h>
#include <compat_os.h>
#include <compat_seams.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "locdb/location_db.h"
#include "memory_network.h"
#include "program_run.h"
#include "qqwry_builder.h"
#include "resource.h"
#include "run_state.h"
#include "types.h"
#include "ui/ui.h"
#include "user_stand_in.h"

namespace {

constexpr int kRunTimeoutMs = 120000;

const char kCaption[] = "警告";
const char kNoRoomText[] = "内存不足，无法再添加结果，查询已停止";
const char kNoRangeText[] = "内存不足，无法查询这个IP段";
const char kNoConnectionText[] = "连接spam服务器失败！";
const char kNoThreadMemoryText[] = "内存不足，无法开始查询";
const char kNoThreadFilesText[] = "打开的文件过多，无法开始查询";
const char kChina[] = "中国";  // the locations of the database the tests write
const char kAustralia[] = "澳大利亚";

// A message box as the person meets it.
enum class Owner { MainWindow, None };
struct Box {
    std::string text;
    UINT style;
    Owner owner;
};

// Whether a query starts a run.
enum class Start { Run, NoRun };

std::string Show(const std::vector<Box> &boxes) {
    std::string s;
    for (const Box &b : boxes)
        s += "[" + b.text + ", style " + std::to_string(b.style) +
             (b.owner == Owner::MainWindow ? ", owned by the main window] " : ", no owner] ");
    return s.empty() ? "none" : s;
}

// The address of a results line ("ip 1.2.3.4   ...").
std::string AddressOf(const std::string &line) {
    const size_t start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

// "a.b.c.0" .. "a.b.c.(n-1)", one a line.
std::string Singles(const std::string &prefix, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "\r\n" + prefix + std::to_string(i);
    return text;
}

// Takes descriptors away, leaving `left` free, until it goes: the soft limit
// is lowered (to a thousand at most, so that filling it is quick) and
// filled with copies of one descriptor.
class FewDescriptors {
public:
    explicit FewDescriptors(int left) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lower = saved_;
        if (lower.rlim_cur > 1024) lower.rlim_cur = 1024;
        setrlimit(RLIMIT_NOFILE, &lower);
        for (;;) {
            const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) break;
            taken_.push_back(fd);
        }
        for (int i = 0; i < left && !taken_.empty(); ++i) {
            close(taken_.back());
            taken_.pop_back();
        }
    }
    ~FewDescriptors() {
        for (int fd : taken_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    FewDescriptors(const FewDescriptors &) = delete;
    FewDescriptors &operator=(const FewDescriptors &) = delete;

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

// UndefinedBehaviorSanitizer's runtime checks the type of a polymorphic
// object it has not met before with a pipe of its own (its test of whether
// memory can be read); with no descriptor free every such check fails and
// ends the test. Its handler is there only in a build that makes the check.
extern "C" void __ubsan_handle_dynamic_type_cache_miss(void *, void *, void *)
    __attribute__((weak));

bool TypeChecksNeedDescriptors() { return __ubsan_handle_dynamic_type_cache_miss != nullptr; }

// The descriptors a thread's wake channel takes on this host: one eventfd,
// or a pipe's two ends.
int WakeChannelDescriptors() {
    int fds[2] = {-1, -1};
    if (CompatHostOsCalls()->wake_make(fds) != 0) return 2;
    const int n = fds[0] == fds[1] ? 1 : 2;
    CompatHostOsCalls()->wake_close(fds);
    return n;
}

// How a query went, as the person saw it.
struct Outcome {
    bool started = false;            // a worker ran
    bool ended = false;              // and has ended
    std::vector<std::string> lines;  // their addresses
    size_t unlocated = 0;            // lines that show no location
    std::vector<Box> boxes;
    bool main_enabled_after_close = false;
    CompatResourceCounts after_close{};
};

class ResourceFailures : public ::testing::Test {
protected:
    void SetUp() override {
        QqwryBuilder()
            .Add(Ip(1, 0, 0, 0), Ip(1, 255, 255, 255), "澳大利亚", "墨尔本")
            .Add(Ip(2, 0, 0, 0), Ip(255, 255, 255, 255), "中国", "北京")
            .Write();
        ReleaseLocationDb();  // an earlier test's database stays loaded otherwise
        // Every connection holds real descriptors (a socket pair) and waits
        // as a real one does.
        net_.SetWouldBlock(true);
        ::FailureCount = 0;
        main_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                                   MainDlgProc, 0);
        ASSERT_NE(main_, nullptr);
        baseline_ = CompatGetResourceCounts();
    }
    void TearDown() override {
        CompatFailNothing();
        CompatParkNextThreadAt(0);
        net_.SetOnAnswer(nullptr);
        if (::Run.resultsWindow) Close();
        DestroyWindow(main_);
    }

    void Press() {
        SendMessageA(main_, WM_COMMAND, MAKEWPARAM(IDC_QUERY, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(main_, IDC_QUERY)));
    }

    void Close() {
        SendMessageA(::Run.resultsWindow, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }

    // The addresses of the results list's lines; *unlocated counts those
    // that show no location.
    std::vector<std::string> Lines(size_t *unlocated = nullptr) {
        std::vector<std::string> lines;
        HWND list = GetDlgItem(::Run.resultsWindow, IDC_RESULT_LIST);
        const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            char line[RESULT_LINE_SIZE] = {};
            SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
            lines.push_back(AddressOf(line));
            const std::string text = line;
            if (unlocated && text.find(kChina) == std::string::npos &&
                text.find(kAustralia) == std::string::npos)
                ++*unlocated;
        }
        return lines;
    }

    // Takes the worker's messages until it has ended.
    bool RunToEnd() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunTimeoutMs);
        while (WaitForSingleObject(::Run.worker, 0) != WAIT_OBJECT_0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            MsgWaitForMultipleObjects(1, &::Run.worker, FALSE, 100, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        }
        return true;
    }

    // Query over input, the run to its end, and Close; arm (may be null)
    // arms a failure just before the press, which lasts until the run has
    // ended. The person presses OK on every message box.
    Outcome Query(const std::string &input, const std::function<void()> &arm = nullptr) {
        Outcome out;
        const size_t boxes_before = person_.Count();
        SetDlgItemTextA(main_, IDC_INPUT, input.c_str());
        if (arm) arm();
        Press();
        out.started = ::Run.worker != nullptr;
        if (out.started) {
            out.ended = RunToEnd();
            out.lines = Lines(&out.unlocated);
        }
        CompatFailNothing();
        const std::vector<MessageBoxSeen> seen_all = person_.Seen();
        for (size_t i = boxes_before; i < seen_all.size(); ++i) {
            const MessageBoxSeen &seen = seen_all[i];
            EXPECT_EQ(seen.caption, kCaption) << seen.text;
            EXPECT_TRUE(seen.owner == nullptr || seen.owner == main_) << seen.text;
            out.boxes.push_back(
                Box{seen.text, seen.style, seen.owner == main_ ? Owner::MainWindow : Owner::None});
        }
        if (::Run.resultsWindow) Close();
        EXPECT_EQ(::Run.resultsWindow, nullptr);
        EXPECT_EQ(::Run.worker, nullptr);
        EXPECT_EQ(::Run.inputCopy, nullptr);
        EXPECT_EQ(::Run.wildcardList, nullptr);
        out.main_enabled_after_close = IsWindowEnabled(main_) != FALSE;
        out.after_close = CompatGetResourceCounts();
        return out;
    }

    // The next query, with nothing failing, gives every line of its input.
    void ExpectNextQueryWorks(const std::string &label, const std::string &input,
                              size_t addresses) {
        Outcome next = Query(input);
        EXPECT_TRUE(next.started && next.ended) << label << ": the next query";
        EXPECT_EQ(next.lines.size(), addresses) << label << ": the next query's lines";
        EXPECT_EQ(Show(next.boxes), "none") << label << ": the next query";
        EXPECT_EQ(Describe(next.after_close), Describe(baseline_)) << label << ": the next query";
    }

    // The points (COMPAT_CALL_MEMORY) from the press of Query to the start
    // of the worker's thread: the last of them is the thread's own.
    unsigned long PointsUpToTheWorker(const std::string &input) {
        SetDlgItemTextA(main_, IDC_INPUT, input.c_str());
        CompatFailCall(COMPAT_CALL_MEMORY, ULONG_MAX, ENOMEM, COMPAT_FAIL_ONCE);  // counts only
        CompatParkNextThreadAt(1);
        Press();
        char point[64];
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunTimeoutMs);
        while (!CompatParkedPoint(point, sizeof point) &&
               std::chrono::steady_clock::now() < deadline)
            CompatWaitWindowChange(CompatWindowChangeCount(), 10);
        const unsigned long points = CompatCallCount(COMPAT_CALL_MEMORY);
        CompatFailNothing();
        if (::Run.resultsWindow) Close();
        return points;
    }

    TempWorkDir dir_;
    MemoryNetwork net_;
    // The person, on a thread of its own that is the layer's from the start.
    AutoDismisser person_;
    HWND main_ = nullptr;
    CompatResourceCounts baseline_{};
};

// Arms the failure of the k-th call of kind after the service has answered
// the n-th address.
std::function<void(MemoryNetwork &)> AfterAnswer(size_t n, CompatCallKind kind, unsigned long k,
                                                 int error,
                                                 CompatFailMode mode = COMPAT_FAIL_ONCE) {
    return [=](MemoryNetwork &net) {
        const size_t before = net.Addresses().size();  // the network counts for its lifetime
        net.SetOnAnswer([=](size_t answered) {
            if (answered == before + n) CompatFailCall(kind, k, error, mode);
        });
    };
}

// Arms the failure before Query is pressed.
std::function<void(MemoryNetwork &)> BeforeQuery(CompatCallKind kind, unsigned long k, int error,
                                                 CompatFailMode mode = COMPAT_FAIL_ONCE) {
    return [=](MemoryNetwork &) { CompatFailCall(kind, k, error, mode); };
}

// One row per failure. After the service's second answer the next points
// are the second line's addition (the list's point, on the window's
// thread), then the third line's socket or range list: the database has
// been in memory since the first address, so nothing else allocates in
// between.
TEST_F(ResourceFailures, WhatThePersonSees) {
    const Box no_room{kNoRoomText, MB_ICONERROR, Owner::None};
    const Box no_range{kNoRangeText, MB_ICONERROR, Owner::None};
    const Box no_connection{kNoConnectionText, MB_ICONERROR | MB_SYSTEMMODAL, Owner::None};
    const Box no_thread_memory{kNoThreadMemoryText, MB_ICONERROR, Owner::MainWindow};
    const Box no_thread_files{kNoThreadFilesText, MB_ICONERROR, Owner::MainWindow};
    const std::string three = "1.1.1.1\r\n2.2.2.2\r\n3.3.3.3";
    struct Row {
        const char *failure;
        std::string input;
        std::function<void(MemoryNetwork &)> arm;
        Start start;
        std::vector<Box> boxes;
        std::vector<std::string> lines;  // the addresses shown, in list order
        std::vector<std::string> asked;  // the addresses the service was asked
        size_t addresses;                // the input's addresses
    };
    const Row rows[] = {
        {"the results list has no room for a line",
         three + "\r\n4.4.4.4",
         AfterAnswer(2, COMPAT_CALL_MEMORY, 1, ENOMEM),
         Start::Run,
         {no_room},
         {"1.1.1.1"},
         {"1.1.1.1", "2.2.2.2"},
         4},
        {"a wildcard range's list cannot be allocated",
         "1.1.1.1\r\n2.2.2.2\r\n3.3.3.*",
         AfterAnswer(2, COMPAT_CALL_MEMORY, 2, ENOMEM),
         Start::Run,
         {no_range},
         {"1.1.1.1", "2.2.2.2"},
         {"1.1.1.1", "2.2.2.2"},
         258},
        {"no memory for a connection's socket",
         three + "\r\n4.4.4.4",
         AfterAnswer(2, COMPAT_CALL_MEMORY, 2, ENOMEM),
         Start::Run,
         {no_connection},
         {"1.1.1.1", "2.2.2.2", "4.4.4.4"},
         {"1.1.1.1", "2.2.2.2", "4.4.4.4"},
         4},
        {"no descriptor for a connection from the second on",
         three + "\r\n4.4.4.4",
         BeforeQuery(COMPAT_CALL_SOCKET, 2, EMFILE, COMPAT_FAIL_FROM_THEN),
         Start::Run,
         {no_connection, no_connection},
         {"1.1.1.1"},
         {"1.1.1.1"},
         4},
        {"no buffer space for a connection from the second on",
         three + "\r\n4.4.4.4",
         BeforeQuery(COMPAT_CALL_SOCKET, 2, ENOBUFS, COMPAT_FAIL_FROM_THEN),
         Start::Run,
         {no_connection, no_connection},
         {"1.1.1.1"},
         {"1.1.1.1"},
         4},
        {"no descriptor for the worker's wake channel",
         three,
         BeforeQuery(COMPAT_CALL_WAKE_MAKE, 1, EMFILE),
         Start::NoRun,
         {no_thread_files},
         {},
         {},
         3},
        {"no memory for the worker's wake channel",
         three,
         BeforeQuery(COMPAT_CALL_WAKE_MAKE, 1, ENOMEM),
         Start::NoRun,
         {no_thread_memory},
         {},
         {},
         3},
        {"no memory for the worker's thread",
         three,
         [this, &three](MemoryNetwork &) {
             const unsigned long k = PointsUpToTheWorker(three);
             CompatFailCall(COMPAT_CALL_MEMORY, k, ENOMEM, COMPAT_FAIL_ONCE);
         },
         Start::NoRun,
         {no_thread_memory},
         {},
         {},
         3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.failure);
        ::FailureCount = 0;
        const size_t asked_before = net_.Addresses().size();
        Outcome out = Query(row.input, [&] { row.arm(net_); });
        net_.SetOnAnswer(nullptr);
        EXPECT_EQ(out.started, row.start == Start::Run);
        if (out.started) {
            EXPECT_TRUE(out.ended) << "the run never ended";
        }
        EXPECT_EQ(Show(out.boxes), Show(row.boxes));
        EXPECT_EQ(out.lines, row.lines);
        const std::vector<std::string> all = net_.Addresses();
        EXPECT_EQ(
            std::vector<std::string>(all.begin() + static_cast<long>(asked_before), all.end()),
            row.asked);
        EXPECT_TRUE(out.main_enabled_after_close);
        EXPECT_EQ(Describe(out.after_close), Describe(baseline_));
        ExpectNextQueryWorks(row.failure, row.input, row.addresses);
    }
}

// Every allocation of a query, the program's and the layer's, fails in
// turn: k = 1, 2, ... until a query gets through all of its points. None may
// end the process; a run that loses lines says so; Close leaves nothing; the
// next query gives every line. The database is released before each query,
// so that its image, the program's own malloc, is one of the points: the
// query that misses it shows lines without a location.
TEST_F(ResourceFailures, EveryAllocationOfAQueryMayFail) {
    const std::string input = "1.1.1.1\r\n2.2.2.2\r\n3.3.3.3";
    bool image_failed = false;
    for (unsigned long k = 1;; ++k) {
        const std::string label = "allocation " + std::to_string(k);
        SCOPED_TRACE(label);
        ::FailureCount = 0;
        ReleaseLocationDb();
        Outcome out =
            Query(input, [k] { CompatFailCall(COMPAT_CALL_MEMORY, k, ENOMEM, COMPAT_FAIL_ONCE); });
        const bool through = CompatCallCount(COMPAT_CALL_MEMORY) < k;
        image_failed = image_failed || out.unlocated > 0;
        if (out.started) {
            EXPECT_TRUE(out.ended) << "the run never ended";
            if (out.lines.size() < 3) {
                EXPECT_FALSE(out.boxes.empty()) << "lines lost unsaid";
            }
        }
        EXPECT_TRUE(out.main_enabled_after_close);
        EXPECT_EQ(Describe(out.after_close), Describe(baseline_));
        if (through) {
            EXPECT_EQ(out.lines.size(), 3u) << "a query that met no failure";
            EXPECT_EQ(Show(out.boxes), "none") << "a query that met no failure";
            std::printf("[ points   ] a query of three addresses: %lu allocations\n", k - 1);
            break;
        }
        ExpectNextQueryWorks(label, input, 3);
        if (HasFailure() || k > 1000) break;
    }
    EXPECT_TRUE(image_failed) << "no query missed the database's image: the program's own "
                                 "allocations are not among the points";
}

// Out of descriptors as a person meets it: Query with few left. With none,
// the worker cannot be made and the person is told so; with enough for the
// worker alone, each connection fails and the failure rule ends the run;
// with enough for one connection at a time, the whole run goes through.
// Once the descriptors are back, the next query gives all its lines.
TEST_F(ResourceFailures, FewDescriptorsLeft) {
    if (TypeChecksNeedDescriptors())
        GTEST_SKIP() << "the sanitizer's type checks need descriptors of their own";
    const int wake = WakeChannelDescriptors();
    const int connection = 2;  // the in-memory service's socket pair
    const std::string input = "1.2.3.*" + Singles("5.6.7.", 244);
    const Box no_connection{kNoConnectionText, MB_ICONERROR | MB_SYSTEMMODAL, Owner::None};
    const Box no_thread_files{kNoThreadFilesText, MB_ICONERROR, Owner::MainWindow};
    struct Row {
        const char *left;
        int free;
        Start start;
        std::vector<Box> boxes;
        size_t lines;
    };
    const Row rows[] = {
        {"none", 0, Start::NoRun, {no_thread_files}, 0},
        {"the worker's wake channel", wake, Start::Run, {no_connection, no_connection}, 0},
        {"the wake channel and one connection", wake + connection, Start::Run, {}, 500},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string("descriptors left: ") + row.left);
        ::FailureCount = 0;
        Outcome out;
        {
            // The person's stand-in and this thread have their records in
            // the layer (made on their first calls) before the descriptors go.
            FewDescriptors few(row.free);
            out = Query(input);
        }
        EXPECT_EQ(out.started, row.start == Start::Run);
        if (out.started) {
            EXPECT_TRUE(out.ended) << "the run never ended";
        }
        EXPECT_EQ(Show(out.boxes), Show(row.boxes));
        EXPECT_EQ(out.lines.size(), row.lines);
        EXPECT_TRUE(out.main_enabled_after_close);
        EXPECT_EQ(Describe(out.after_close), Describe(baseline_));
        ExpectNextQueryWorks(std::string("descriptors left: ") + row.left, input, 500);
    }
}

}  // namespace
