#include "program_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "locdb/location_db.h"
#include "resource.h"
#include "run_state.h"
#include "ui/ui.h"

namespace {

struct BoxWatch {
    std::set<HWND> pressed;
    std::vector<SeenBox> *seen;
};

// Reads and presses OK on each message box the worker shows, once.
BOOL CALLBACK PressBox(HWND window, LPARAM watch_param) {
    auto *watch = reinterpret_cast<BoxWatch *>(watch_param);
    const UINT style = CompatGetMessageBoxStyle(window);
    if (style == COMPAT_NO_MESSAGE_BOX || !watch->pressed.insert(window).second) return TRUE;
    char text[512] = {};
    GetDlgItemTextA(window, COMPAT_MESSAGE_BOX_TEXT_ID, text, sizeof text);
    watch->seen->push_back({text, style});
    PostMessageA(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

}  // namespace

std::string Describe(const CompatResourceCounts &c) {
    return "blocks " + std::to_string(c.global_blocks) + ", windows " + std::to_string(c.windows) +
           ", threads " + std::to_string(c.threads) + ", handles " + std::to_string(c.handles) +
           ", sockets " + std::to_string(c.sockets) + ", hooks " + std::to_string(c.hooks);
}

bool SameCounts(const CompatResourceCounts &a, const CompatResourceCounts &b) {
    return a.global_blocks == b.global_blocks && a.windows == b.windows && a.threads == b.threads &&
           a.handles == b.handles && a.sockets == b.sockets && a.hooks == b.hooks;
}

void ProgramRun::Open() {
    // Its index lies past 3 MiB, so a load takes four reads of 1 MiB.
    QqwryBuilder()
        .Add(Ip(1, 0, 0, 0), Ip(1, 255, 255, 255), "澳大利亚", "墨尔本")
        .Add(Ip(2, 0, 0, 0), Ip(255, 255, 255, 255), "中国", "北京")
        .PadIndexTo(3 * 1048576 + 100)
        .Write();
    ReleaseLocationDb();  // an earlier test's database stays loaded otherwise
    net_.SetWouldBlock(true);
    main_ = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                               MainDlgProc, 0);
    ASSERT_NE(main_, nullptr);
    baseline_ = CompatGetResourceCounts();
}

void ProgramRun::Shut() {
    CompatParkNextThreadAt(0);
    if (::Run.resultsWindow) Close();
    DestroyWindow(main_);
}

RunEnd ProgramRun::Query(const std::string &input, unsigned long park_at) {
    CompatParkNextThreadAt(park_at);
    SetDlgItemTextA(main_, IDC_INPUT, input.c_str());
    SendMessageA(main_, WM_COMMAND, MAKEWPARAM(IDC_QUERY, BN_CLICKED), 0);
    RunEnd end;
    if (!::Run.worker) {
        end.started = false;
        return end;
    }
    BoxWatch watch{{}, &end.boxes};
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
        EnumThreadWindows(GetThreadId(::Run.worker), PressBox, reinterpret_cast<LPARAM>(&watch));
        // Takes the worker's list additions; wakes at once for a message,
        // and at the worker's end.
        MsgWaitForMultipleObjects(1, &::Run.worker, FALSE, 1, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
}

void ProgramRun::Close() {
    SendMessageA(::Run.resultsWindow, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

std::vector<std::string> ResultLines() {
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

void ProgramRun::CloseAndExpectNothingLeft(const std::string &label) {
    if (::Run.resultsWindow) Close();
    EXPECT_EQ(::Run.resultsWindow, nullptr) << label;
    EXPECT_EQ(::Run.worker, nullptr) << label;
    EXPECT_EQ(::Run.inputCopy, nullptr) << label;
    EXPECT_EQ(::Run.wildcardList, nullptr) << label;
    EXPECT_TRUE(IsWindowEnabled(main_)) << label;
    CompatResourceCounts now = CompatGetResourceCounts();
    EXPECT_TRUE(SameCounts(now, baseline_)) << label << ": after Close " << Describe(now)
                                            << "; before the first run " << Describe(baseline_);
}

void ProgramRun::ExpectNextRunWorks(const std::string &label, size_t requests_before) {
    net_.SetRefused(nullptr);
    RunEnd end = Query(kNextRunAddress);
    ASSERT_FALSE(end.timed_out) << label << ": the next run never ended";
    std::vector<std::string> lines = Lines();
    EXPECT_EQ(lines.size(), 1u) << label << ": the next run's lines";
    if (!lines.empty()) {
        EXPECT_NE(lines[0].find(kNextRunAddress), std::string::npos) << label << ": " << lines[0];
        // The database a stopped run was loading loads now.
        EXPECT_NE(lines[0].find("中国 北京"), std::string::npos) << label << ": " << lines[0];
    }
    std::vector<std::string> requests = net_.Addresses();
    ASSERT_GE(requests.size(), requests_before) << label;
    for (size_t i = requests_before; i < requests.size(); ++i)
        EXPECT_EQ(requests[i], kNextRunAddress) << label << ": a request after Close";
    CloseAndExpectNothingLeft(label + ", the next run");
}
