// The program's own windows in this process, driven as a person would:
// Query over an input, every message box answered with OK, Close. The
// in-memory service answers; the qqwry.dat fixture sits in a fresh working
// directory. Shared by the walks that stop or fail a run at each of its
// points in turn.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <compat_seams.h>

#include <string>
#include <vector>

#include "memory_network.h"
#include "qqwry_builder.h"

// The lines of the current run's results list, in list order.
std::vector<std::string> ResultLines();

// A message box the run showed: its text and its MessageBoxA style.
struct SeenBox {
    std::string text;
    UINT style = 0;
};

// How a run went: parked at a stop point, or through to its end.
struct RunEnd {
    bool parked = false;
    std::string point;
    bool timed_out = false;
    bool started = true;         // false: Query started no worker
    std::vector<SeenBox> boxes;  // in the order shown
};

class ProgramRun {
public:
    static constexpr int kRunTimeoutMs = 120000;
    static constexpr const char *kNextRunAddress = "7.7.7.7";

    // The fixture database, the in-memory service with real waits, and the
    // main window; the counts a run must come back to.
    void Open();
    // Closes a results window still open and the main window.
    void Shut();

    // Query over input, with the worker parked at its park_at-th stop point
    // (0: not parked); returns once the worker parked or ended.
    RunEnd Query(const std::string &input, unsigned long park_at = 0);
    // The results window's Close.
    void Close();
    std::vector<std::string> Lines() { return ResultLines(); }
    // Closes the run and checks that it left nothing: the layer holds what
    // it held before the first run, the main window is back, and the run's
    // memory is gone from the run state.
    void CloseAndExpectNothingLeft(const std::string &label);
    // The next run, over an address of its own, gives its one line, and the
    // service hears nothing more of the closed run.
    void ExpectNextRunWorks(const std::string &label, size_t requests_before);

    MemoryNetwork &net() { return net_; }
    HWND main() const { return main_; }

private:
    TempWorkDir dir_;
    MemoryNetwork net_;
    HWND main_ = nullptr;
    CompatResourceCounts baseline_{};
};

std::string Describe(const CompatResourceCounts &c);
bool SameCounts(const CompatResourceCounts &a, const CompatResourceCounts &b);
