// Close at every stop point of a run, a load of the database's reads among
// them. The program's own windows run in this process; the layer parks the worker at its k-th stop
// point (the places where a stop can take effect), the results window's Close then stops it there,
// and k goes 1, 2, 3, ... until a run gets through without reaching k. After every Close nothing
// the run held is left, the stopped worker asks the service nothing more, and the next run gives
// its lines.
//
// The service is the in-memory one, with every connect and first receive
// reporting "would block" as a real network does: the run's points are then
// the same every time, so the sweep reaches each of them, the waits
// included, and a wildcard range's thousands of points take seconds.
#include <winsock2.h>
#include <windows.h>
#include <compat_seams.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "locdb/location_db.h"
#include "memory_network.h"
#include "qqwry_builder.h"
#include "resource.h"
#include "run_state.h"
#include "ui/ui.h"

namespace {

constexpr int kRunTimeoutMs = 120000;

// Under the sanitizers every exchange costs ten to twenty times as much, and
// a wildcard range's sweep replays the range two thousand times: there, the
// long rows stop at every 17th point. 17 is prime to the eight points of
// one address, so each kind of point is still met at many addresses; the
// plain build visits every point.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr unsigned long kLongRowStride = 17;
#else
constexpr unsigned long kLongRowStride = 1;
#endif
const char kNextRunAddress[] = "7.7.7.7";

std::string Describe(const CompatResourceCounts &c) {
    return "blocks " + std::to_string(c.global_blocks) + ", windows " + std::to_string(c.windows) +
           ", threads " + std::to_string(c.threads) + ", handles " + std::to_string(c.handles) +
           ", sockets " + std::to_string(c.sockets) + ", hooks " + std::to_string(c.hooks);
}

bool SameCounts(const CompatResourceCounts &a, const CompatResourceCounts &b) {
    return a.global_blocks == b.global_blocks && a.windows == b.windows && a.threads == b.threads &&
           a.handles == b.handles && a.sockets == b.sockets && a.hooks == b.hooks;
}

// How an armed run went: parked at a point, or through to its end.
struct RunEnd {
    bool parked = false;
    std::string point;
    bool timed_out = false;
};

// Presses OK on each message box the worker shows, once.
BOOL CALLBACK PressBox(HWND window, LPARAM pressed) {
    auto *seen = reinterpret_cast<std::set<HWND> *>(pressed);
    if (CompatGetMessageBoxStyle(window) != COMPAT_NO_MESSAGE_BOX && seen->insert(window).second)
        PostMessageA(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

// Each row: the run, the service's state for it, and the points that a
// stop must be shown at (the sweep reaches every point; these name the
// kinds the row exists for). Rows are tests of their own, so that each has
// its own time-out and ctest can run them side by side.
struct StopCase {
    const char *name;
    std::string input;
    bool service_answers;
    std::vector<std::string> must_stop_at;
    bool long_row = false;
    bool reload_database = false;  // every run loads the database anew
};

class StopPoints : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        // Its index lies past 3 MiB, so a load takes four reads of 1 MiB.
        QqwryBuilder()
            .Add(Ip(1, 0, 0, 0), Ip(1, 255, 255, 255), "澳大利亚", "墨尔本")
            .Add(Ip(2, 0, 0, 0), Ip(255, 255, 255, 255), "中国", "北京")
            .PadIndexTo(3 * 1048576 + 100)
            .Write();
        net_.SetWouldBlock(true);
        main_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                                   MainDlgProc, 0);
        ASSERT_NE(main_, nullptr);
        baseline_ = CompatGetResourceCounts();
    }
    void TearDown() override {
        CompatParkNextThreadAt(0);
        if (::Run.resultsWindow) Close();
        DestroyWindow(main_);
    }

    // Query over input; returns once the worker parked or ended.
    RunEnd Query(const std::string &input, unsigned long park_at) {
        CompatParkNextThreadAt(park_at);
        SetDlgItemTextA(main_, IDC_INPUT, input.c_str());
        SendMessageA(main_, WM_COMMAND, MAKEWPARAM(IDC_QUERY, BN_CLICKED), 0);
        RunEnd end;
        if (!::Run.worker) {
            end.timed_out = true;
            return end;
        }
        std::set<HWND> pressed;
        char point[64];
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunTimeoutMs);
        for (;;) {
            if (CompatParkedPoint(point, sizeof point)) {
                end.parked = true;
                end.point = point;
                return end;
            }
            if (WaitForSingleObject(::Run.worker, 0) == WAIT_OBJECT_0) return end;
            if (std::chrono::steady_clock::now() > deadline) {
                end.timed_out = true;
                return end;
            }
            EnumThreadWindows(GetThreadId(::Run.worker), PressBox,
                              reinterpret_cast<LPARAM>(&pressed));
            // Takes the worker's list additions; wakes at once for a message,
            // and at the worker's end.
            MsgWaitForMultipleObjects(1, &::Run.worker, FALSE, 1, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        }
    }

    void Close() {
        SendMessageA(::Run.resultsWindow, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }

    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        HWND list = GetDlgItem(::Run.resultsWindow, IDC_RESULT_LIST);
        LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            char line[128] = {};
            SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
            lines.push_back(line);
        }
        return lines;
    }

    // Closes a run and checks that it left nothing: the layer holds what it
    // held before the first run, the main window is back, and the run's
    // memory is gone from the run state.
    void CloseAndExpectNothingLeft(const std::string &label) {
        Close();
        EXPECT_EQ(::Run.resultsWindow, nullptr) << label;
        EXPECT_EQ(::Run.worker, nullptr) << label;
        EXPECT_EQ(::Run.inputCopy, nullptr) << label;
        EXPECT_EQ(::Run.wildcardList, nullptr) << label;
        EXPECT_TRUE(IsWindowEnabled(main_)) << label;
        CompatResourceCounts now = CompatGetResourceCounts();
        EXPECT_TRUE(SameCounts(now, baseline_)) << label << ": after Close " << Describe(now)
                                                << "; before the first run " << Describe(baseline_);
    }

    // The next run, over an address of its own, gives its one line, and
    // the service hears nothing more of the stopped run.
    void ExpectNextRunWorks(const std::string &label, size_t requests_before) {
        net_.SetRefused(nullptr);
        RunEnd end = Query(kNextRunAddress, 0);
        ASSERT_FALSE(end.timed_out) << label << ": the next run never ended";
        std::vector<std::string> lines = Lines();
        EXPECT_EQ(lines.size(), 1u) << label << ": the next run's lines";
        if (!lines.empty()) {
            EXPECT_NE(lines[0].find(kNextRunAddress), std::string::npos)
                << label << ": " << lines[0];
            // The database a stopped run was loading loads now.
            EXPECT_NE(lines[0].find("中国 北京"), std::string::npos) << label << ": " << lines[0];
        }
        std::vector<std::string> requests = net_.Addresses();
        ASSERT_GE(requests.size(), requests_before) << label;
        for (size_t i = requests_before; i < requests.size(); ++i)
            EXPECT_EQ(requests[i], kNextRunAddress) << label << ": a request after Close";
        CloseAndExpectNothingLeft(label + ", the next run");
    }

    struct Sweep {
        std::vector<std::string> points;  // where each k parked, k = 1, 2, ...
        std::vector<std::string> reference_lines;
    };

    // The loop: a reference run unstopped, then k = 1, 2, ... until a run
    // ends without parking. service_for_run puts the service in the state
    // the case needs; the next run always has it answering.
    Sweep StopAtEveryPoint(const std::string &name, const std::string &input,
                           const std::function<void()> &service_for_run, unsigned long stride) {
        Sweep sweep;
        service_for_run();
        RunEnd reference = Query(input, 0);
        EXPECT_FALSE(reference.timed_out) << name << ": the reference run never ended";
        sweep.reference_lines = Lines();
        CloseAndExpectNothingLeft(name + ", reference run");

        for (unsigned long k = 1;; k += stride) {
            const std::string label = name + ", stopped at point " + std::to_string(k);
            service_for_run();
            RunEnd end = Query(input, k);
            if (end.timed_out) {
                ADD_FAILURE() << label << ": the run neither parked nor ended";
                break;
            }
            if (!end.parked) {
                EXPECT_EQ(Lines(), sweep.reference_lines) << label << ": a run that got through";
                CloseAndExpectNothingLeft(label + " (got through)");
                break;
            }
            sweep.points.push_back(end.point);
            const size_t requests_before = net_.Addresses().size();
            CloseAndExpectNothingLeft(label + " (" + end.point + ")");
            ExpectNextRunWorks(label + " (" + end.point + ")", requests_before);
            if (HasFailure()) break;  // one broken point says enough; the rest would repeat it
        }
        return sweep;
    }

    static std::map<std::string, int> Tally(const std::vector<std::string> &points) {
        std::map<std::string, int> tally;
        for (const std::string &p : points) ++tally[p];
        return tally;
    }

    static std::string Show(const std::map<std::string, int> &tally) {
        std::string text;
        for (const auto &[point, n] : tally) text += point + " x" + std::to_string(n) + "; ";
        return text;
    }

    TempWorkDir dir_;
    MemoryNetwork net_;
    HWND main_ = nullptr;
    CompatResourceCounts baseline_{};
};

// Names the row in test listings, rather than its bytes.
void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

const StopCase kStopCases[] = {
    {"single_addresses",
     "1.1.1.1\r\n2.2.2.2\r\n3.3.3.3",
     true,
     {"thread start", "socket", "connect", "connect, waiting", "send", "recv", "recv, waiting",
      "SendMessage, waiting"}},
    {"wildcard_range",
     "1.1.1.1\r\n9.9.9.*",
     true,
     {"socket", "connect", "connect, waiting", "send", "recv", "recv, waiting",
      "SendMessage, waiting"},
     true},
    {"failure_message",
     "1.1.1.1\r\n2.2.2.2",
     false,
     {"thread start", "socket", "connect", "MessageBoxA, waiting"}},
    {"refusal",
     "1.1.1.1\r\n*.*.*.1",
     true,
     {"recv, waiting", "SendMessage, waiting", "MessageBoxA, waiting"}},
    {"database_load", "1.1.1.1\r\n2.2.2.2", true, {"ReadFile"}, false, true},
};

TEST_P(StopPoints, CloseLeavesNothingBehind) {
    const StopCase &c = GetParam();
    const std::function<void()> service_for_run = [this, &c] {
        if (c.reload_database) ReleaseLocationDb();
        if (c.service_answers)
            net_.SetRefused(nullptr);
        else
            net_.SetRefused([](size_t) { return true; });
    };
    Sweep sweep =
        StopAtEveryPoint(c.name, c.input, service_for_run, c.long_row ? kLongRowStride : 1);
    std::map<std::string, int> tally = Tally(sweep.points);
    for (const std::string &point : c.must_stop_at)
        EXPECT_TRUE(tally.count(point))
            << c.name << ": never stopped at \"" << point << "\"; stopped at " << Show(tally);
    std::printf("[ points   ] %s: %zu points: %s\n", c.name, sweep.points.size(),
                Show(tally).c_str());
}

INSTANTIATE_TEST_SUITE_P(Runs, StopPoints, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
