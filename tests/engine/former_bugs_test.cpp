// Former bugs of the check run: each row is a run that once went wrong,
// named by the fault, and run through one check: the lines it must give,
// and nothing of the layer's left behind once the run is released as the
// results window's Close releases it. The tests of each area hold the
// behaviour around the fault; these rows keep the fault itself from coming
// back through the whole run. Add a row for every fault fixed.
#include <gtest/gtest.h>

#include <compat_seams.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "engine_harness.h"
#include "fake_service.h"
#include "qqwry_builder.h"
#include "user_stand_in.h"

namespace {

std::string Join(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string &s : lines) out += "[" + s + "]";
    return out;
}

void WriteWorldDb() {
    QqwryBuilder db;
    db.Add(Ip(0, 0, 0, 0), Ip(255, 255, 255, 255), "中国", "北京");
    db.Write();
}

struct FormerBug {
    const char *was;                             // what the run used to do
    std::function<void(FakeService &)> prepare;  // the database and the service's replies
    std::string text;                            // the input
    // Stop the run as Close does once the service holds this many stalled
    // requests (0: let it end).
    size_t stop_after_stalled;
    std::vector<std::string> lines;  // the list afterwards, in any order
};

// The database, once loaded, stays for the process: the row without one
// comes first.
const FormerBug kFormerBugs[] = {
#ifndef _WIN32
    {"a qqwry.dat that is a FIFO with no writer blocked the worker, and Close with it",
     [](FakeService &) { ASSERT_EQ(mkfifo("qqwry.dat", 0600), 0); },
     "192.0.2.1",
     0,
     {"ip 192.0.2.1   不在黑名单    Unknown"}},
#endif
    {"a reply too short for a verdict showed the earlier address's verdict",
     [](FakeService &service) {
         WriteWorldDb();
         const std::string full = FakeService::ReplyText(true);
         service.SetPolicy([full](const std::string &address) {
             return address == "192.0.2.1" ? FakeReply{full} : FakeReply{full.substr(0, 53)};
         });
     },
     "192.0.2.1\r\n192.0.2.2",
     0,
     {"ip 192.0.2.1   在黑名单中   中国 北京", ""}},
    {"a stop while the query waited for its reply left the query's socket open",
     [](FakeService &service) {
         WriteWorldDb();
         service.SetDefault(FakeReply{FakeService::ReplyText(true), 0, true});
     },
     "192.0.2.1\r\n192.0.2.2",
     1,
     {}},
    {"a wildcard range stopped in its middle left its list behind or freed it twice",
     [](FakeService &service) {
         WriteWorldDb();
         service.SetPolicy([](const std::string &address) {
             return FakeReply{FakeService::ReplyText(false), 0, address == "192.0.2.3"};
         });
     },
     "192.0.2.*",
     1,
     {"ip 192.0.2.0   不在黑名单   中国 北京", "ip 192.0.2.1   不在黑名单   中国 北京",
      "ip 192.0.2.2   不在黑名单   中国 北京"}},
};

TEST(CheckRunFormerBugs, StayFixed) {
    AutoDismisser user;  // the missing database's warning
    for (const FormerBug &bug : kFormerBugs) {
        SCOPED_TRACE(bug.was);
        const CompatResourceCounts before = CompatGetResourceCounts();
        {
            TempWorkDir dir;
            FakeService service;
            service.RouteServiceHere();
            bug.prepare(service);
            EngineRun run;
            if (bug.stop_after_stalled == 0) {
                run.RunToEnd(bug.text);
            } else {
                run.Start(bug.text);
                EXPECT_TRUE(run.PumpUntil([&] {
                    return service.WaitForStalled(bug.stop_after_stalled, 0);
                })) << "the run never reached the stalled reply";
                run.Stop();
            }
            EXPECT_EQ(Join(run.Lines()), Join(bug.lines));
            run.Release();
            service.Release();
            ClearServiceRoutes();
        }
        const CompatResourceCounts after = CompatGetResourceCounts();
        EXPECT_EQ(after.sockets, before.sockets) << "sockets left open";
        EXPECT_EQ(after.global_blocks, before.global_blocks) << "memory blocks left";
    }
}

}  // namespace
