// A host that says no, at every point of a run. The program's windows run in
// this process, over the in-memory service; the layer makes the k-th host
// call of one kind fail with a given error, and k goes 1, 2, 3, ... until a
// run makes fewer than k calls of the kind and so got past every point.
// At every k: the run ends by itself (no crash, no hang), each message box
// it shows is one the failure may bring, no line is wrong, Close leaves
// nothing behind, and the next run works.
#include <winsock2.h>
#include <windows.h>
#include <compat_os.h>
#include <compat_seams.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "program_run.h"
#include "run_state.h"

namespace {

const char kConnectionFailed[] = "连接spam服务器失败！";

// As with the stop points, a range's walk replays the range once per point;
// under the sanitizers it fails every 17th point only.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr unsigned long kRangeStride = 17;
#else
constexpr unsigned long kRangeStride = 1;
#endif

// What a failing point may show the person.
enum class Shows {
    kSameLines,       // nothing: the layer gets past the failure by itself
    kConnectionLost,  // the failed-connection message; the address's line is missing
    kNoVerdict,       // a reply cut short: the address's line may be empty
};

struct FailureWalk {
    const char *name;
    std::string input;
    CompatCallKind kind;
    int error;
    CompatFailMode mode;
    Shows shows;
    bool range = false;  // a wildcard range: long, so strided under sanitizers
};

void PrintTo(const FailureWalk &w, std::ostream *os) { *os << w.name; }

const char kThreeAddresses[] = "1.1.1.1\r\n2.2.2.2\r\n3.3.3.3";

const FailureWalk kWalks[] = {
    {"socket_no_descriptor", kThreeAddresses, COMPAT_CALL_SOCKET, EMFILE, COMPAT_FAIL_ONCE,
     Shows::kConnectionLost},
    {"socket_no_descriptor_from_then_on", kThreeAddresses, COMPAT_CALL_SOCKET, EMFILE,
     COMPAT_FAIL_FROM_THEN, Shows::kConnectionLost},
    {"socket_no_buffers", kThreeAddresses, COMPAT_CALL_SOCKET, ENOBUFS, COMPAT_FAIL_ONCE,
     Shows::kConnectionLost},
    {"connect_refused", kThreeAddresses, COMPAT_CALL_CONNECT, ECONNREFUSED, COMPAT_FAIL_ONCE,
     Shows::kConnectionLost},
    {"connect_refused_from_then_on", kThreeAddresses, COMPAT_CALL_CONNECT, ECONNREFUSED,
     COMPAT_FAIL_FROM_THEN, Shows::kConnectionLost},
    {"send_reset", kThreeAddresses, COMPAT_CALL_SEND, ECONNRESET, COMPAT_FAIL_ONCE,
     Shows::kNoVerdict},
    {"send_interrupted", kThreeAddresses, COMPAT_CALL_SEND, EINTR, COMPAT_FAIL_ONCE,
     Shows::kSameLines},
    {"recv_reset", kThreeAddresses, COMPAT_CALL_RECV, ECONNRESET, COMPAT_FAIL_ONCE,
     Shows::kNoVerdict},
    {"recv_interrupted", kThreeAddresses, COMPAT_CALL_RECV, EINTR, COMPAT_FAIL_ONCE,
     Shows::kSameLines},
    {"range_connect_refused", "9.9.9.*", COMPAT_CALL_CONNECT, ECONNREFUSED, COMPAT_FAIL_ONCE,
     Shows::kConnectionLost, true},
    {"range_recv_reset", "9.9.9.*", COMPAT_CALL_RECV, ECONNRESET, COMPAT_FAIL_ONCE,
     Shows::kNoVerdict, true},
};

class HostFailures : public ::testing::TestWithParam<FailureWalk>, protected ProgramRun {
protected:
    void SetUp() override { Open(); }
    void TearDown() override {
        CompatFailNothing();
        Shut();
    }

    // One run with the k-th call failing; how many calls of the kind it made.
    unsigned long FailingRun(const FailureWalk &w, unsigned long k, RunEnd *end) {
        ::FailureCount = 0;  // each run meets its failures as the first of the process
        CompatFailCall(w.kind, k, w.error, w.mode);
        *end = Query(w.input);
        const unsigned long calls = CompatCallCount(w.kind);
        CompatFailNothing();
        return calls;
    }

    // What a run with a failure showed, against the run without one.
    void ExpectFitting(const FailureWalk &w, const std::string &label, const RunEnd &end,
                       const std::vector<std::string> &reference) {
        for (const SeenBox &box : end.boxes) {
            EXPECT_EQ(box.text, kConnectionFailed) << label << ": an unexpected message";
            EXPECT_NE(box.style & MB_ICONERROR, 0u) << label;
        }
        std::vector<std::string> lines = Lines();
        switch (w.shows) {
        case Shows::kSameLines:
            EXPECT_TRUE(end.boxes.empty()) << label;
            EXPECT_EQ(lines, reference) << label;
            break;
        case Shows::kConnectionLost:
            EXPECT_FALSE(end.boxes.empty()) << label << ": a failed connection went untold";
            EXPECT_LT(lines.size(), reference.size()) << label;
            break;
        case Shows::kNoVerdict:
            EXPECT_TRUE(end.boxes.empty()) << label;
            EXPECT_EQ(lines.size(), reference.size()) << label;
            break;
        }
        const std::set<std::string> known(reference.begin(), reference.end());
        for (const std::string &line : lines)
            EXPECT_TRUE(known.count(line) || (w.shows == Shows::kNoVerdict && line.empty()))
                << label << ": a line no run without the failure gives: \"" << line << "\"";
    }
};

TEST_P(HostFailures, EveryPointEndsWell) {
    const FailureWalk &w = GetParam();
    ::FailureCount = 0;
    RunEnd reference_end = Query(w.input);
    ASSERT_TRUE(reference_end.started && !reference_end.timed_out) << w.name;
    const std::vector<std::string> reference = Lines();
    CloseAndExpectNothingLeft(std::string(w.name) + ", reference run");

    const unsigned long stride = w.range ? kRangeStride : 1;
    std::map<std::string, int> outcomes;
    unsigned long points = 0;
    for (unsigned long k = 1;; k += stride) {
        const std::string label = std::string(w.name) + ", call " + std::to_string(k) + " fails";
        RunEnd end;
        const unsigned long calls = FailingRun(w, k, &end);
        ASSERT_TRUE(end.started && !end.timed_out) << label << ": the run never ended";
        if (calls < k) {
            EXPECT_EQ(Lines(), reference) << label << ": a run past every point";
            CloseAndExpectNothingLeft(label + " (past every point)");
            break;
        }
        ++points;
        ExpectFitting(w, label, end, reference);
        ++outcomes[std::to_string(end.boxes.size()) + " message(s), " +
                   std::to_string(Lines().size()) + " line(s)"];
        const size_t requests_before = net().Addresses().size();
        CloseAndExpectNothingLeft(label);
        ::FailureCount = 0;
        ExpectNextRunWorks(label, requests_before);
        if (HasFailure()) break;  // one broken point says enough
    }
    EXPECT_GT(points, 0u) << w.name << ": the run never made such a call";
    std::string seen;
    for (const auto &[outcome, n] : outcomes) seen += outcome + " x" + std::to_string(n) + "; ";
    std::printf("[ points   ] %s: %lu points: %s\n", w.name, points, seen.c_str());
}

INSTANTIATE_TEST_SUITE_P(Walks, HostFailures, ::testing::ValuesIn(kWalks),
                         [](const ::testing::TestParamInfo<FailureWalk> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
