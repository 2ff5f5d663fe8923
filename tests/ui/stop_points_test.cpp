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

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "locdb/location_db.h"
#include "program_run.h"
#include "run_state.h"

namespace {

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

// Each row: the run, the service's state for it, and the points that a
// stop must be shown at (the sweep reaches every point; these name the
// kinds the row exists for). Rows are tests of their own, so that each has
// its own time-out and ctest can run them side by side.
enum class Service { Answers, Refuses };
enum class Row { Short, Long };               // a long one is swept in strides
enum class Database { Kept, LoadedEachRun };  // every run loads the database anew
struct StopCase {
    const char *name;
    std::string input;
    Service service;
    std::vector<std::string> must_stop_at;
    Row row = Row::Short;
    Database database = Database::Kept;
};

class StopPoints : public ::testing::TestWithParam<StopCase>, protected ProgramRun {
protected:
    void SetUp() override { Open(); }
    void TearDown() override { Shut(); }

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
        EXPECT_TRUE(reference.started && !reference.timed_out)
            << name << ": the reference run never ended";
        sweep.reference_lines = Lines();
        CloseAndExpectNothingLeft(name + ", reference run");

        for (unsigned long k = 1;; k += stride) {
            const std::string label = name + ", stopped at point " + std::to_string(k);
            service_for_run();
            RunEnd end = Query(input, k);
            if (end.timed_out || !end.started) {
                ADD_FAILURE() << label << ": the run neither parked nor ended";
                break;
            }
            if (!end.parked) {
                EXPECT_EQ(Lines(), sweep.reference_lines) << label << ": a run that got through";
                CloseAndExpectNothingLeft(label + " (got through)");
                break;
            }
            sweep.points.push_back(end.point);
            const size_t requests_before = net().Addresses().size();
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
};

// Names the row in test listings, rather than its bytes.
void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

const StopCase kStopCases[] = {
    {"single_addresses",
     "1.1.1.1\r\n2.2.2.2\r\n3.3.3.3",
     Service::Answers,
     {"thread start", "socket", "connect", "connect, waiting", "send", "recv", "recv, waiting",
      "SendMessage, waiting"}},
    {"wildcard_range",
     "1.1.1.1\r\n9.9.9.*",
     Service::Answers,
     {"socket", "connect", "connect, waiting", "send", "recv", "recv, waiting",
      "SendMessage, waiting"},
     Row::Long},
    {"failure_message",
     "1.1.1.1\r\n2.2.2.2",
     Service::Refuses,
     {"thread start", "socket", "connect", "MessageBoxA, waiting"}},
    {"refusal",
     "1.1.1.1\r\n*.*.*.1",
     Service::Answers,
     {"recv, waiting", "SendMessage, waiting", "MessageBoxA, waiting"}},
    {"database_load",
     "1.1.1.1\r\n2.2.2.2",
     Service::Answers,
     {"ReadFile"},
     Row::Short,
     Database::LoadedEachRun},
};

TEST_P(StopPoints, CloseLeavesNothingBehind) {
    const StopCase &c = GetParam();
    const std::function<void()> service_for_run = [this, &c] {
        if (c.database == Database::LoadedEachRun) ReleaseLocationDb();
        if (c.service == Service::Answers)
            net().SetRefused(nullptr);
        else
            net().SetRefused([](size_t) { return true; });
    };
    Sweep sweep =
        StopAtEveryPoint(c.name, c.input, service_for_run, c.row == Row::Long ? kLongRowStride : 1);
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
