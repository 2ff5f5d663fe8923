// Close at random moments of 256-address runs, against a service that
// answers each request after a random few milliseconds, so that Close lands
// at every point the worker passes through: before its first connection,
// between connect and send, waiting for a reply, reading it, adding a line.
// Wherever it lands, the run leaves nothing behind in the layer (sockets,
// blocks, handles, threads, windows), every connection the program opened
// is closed by the program, and nothing more reaches the service.
//
// QV_CLOSE_SOAK_COUNT sets the number of Closes (the default keeps CI
// fast); QV_CLOSE_SOAK_SEED replays a run of Close moments and reply delays.
// Every failure names the seed, the iteration and its Close moment.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kDefaultCloses = 25;
constexpr int kLatestCloseMs = 300;
constexpr int kLongestReplyDelayMs = 3;
constexpr int kServiceWaitMs = 60000;  // beyond the service's own 20 s wait for a client's close

// Consecutive runs alternate between these, so that a request of a run that
// was closed cannot pass for one of the run after it.
const char *const kRanges[] = {"10.0.0.", "10.0.1."};

unsigned long long EnvNumber(const char *name, unsigned long long fallback) {
    const char *text = getenv(name);
    if (!text || !*text) return fallback;
    char *end = nullptr;
    const unsigned long long value = strtoull(text, &end, 10);
    return *end == '\0' ? value : fallback;
}

bool StartsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A request of the test's own, on a connection of its own. The service takes
// connections in the order they were made, so once it has served this one,
// it has taken every connection the program made before.
bool SendMarker(uint16_t port, const std::string &address) {
    std::string request = "GET http://marker/api?ip=" + address + "\n\r\n";
    request.resize(FakeService::kRequestSize, '\0');
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    for (size_t done = 0; ok && done < request.size();) {
        const ssize_t n = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    close(fd);
    return ok;
}

// Where the worker was when Close came, as far as the service can tell from
// the run's last connection.
enum Landing { kBeforeFirstConnection, kBeforeSend, kBeforeReply, kAfterReply, kLandings };
const char *const kLandingNames[] = {
    "before its first connection reached the service", "between connect and send",
    "before the service sent its reply", "after the service sent its reply"};

// What the service took between two markers.
struct Taken {
    int asked = 0;                  // requests of the run, in order
    int after_close = 0;            // connections taken after Close was answered
    std::vector<std::string> late;  // requests that no run in progress made
    Landing landing = kBeforeFirstConnection;
};

// Checks the connections log[from, to): all of them belong to the run that
// asks for `range` ("": none), which was closed once at_close of them had
// come.
Taken CheckConnections(const std::vector<FakeConnection> &log, size_t from, size_t to,
                       size_t at_close, const std::string &range) {
    Taken taken;
    bool cut = false;  // a connection closed before its request was sent
    for (size_t j = from; j < to; ++j) {
        const FakeConnection &c = log[j];
        const bool complete = c.request.size() == FakeService::kRequestSize;
        const std::string shown = "connection " + std::to_string(j) + " (" +
                                  (c.address.empty() ? "no address" : c.address) + ")";
        EXPECT_TRUE(c.client_closed) << shown << " was never closed by the program";
        if (j >= at_close) ++taken.after_close;
        if (range.empty() || (complete && !StartsWith(c.address, range))) {
            taken.late.push_back(shown);
            continue;
        }
        EXPECT_FALSE(cut) << shown << " came after one that the worker left before sending";
        if (!complete) {
            cut = true;
            taken.landing = kBeforeSend;
            continue;
        }
        EXPECT_EQ(c.address, range + std::to_string(taken.asked))
            << shown << ": the run asks for its addresses in order";
        ++taken.asked;
        taken.landing = c.replied ? kAfterReply : kBeforeReply;
    }
    EXPECT_TRUE(taken.late.empty())
        << taken.late.size() << " request(s) reached the service after the Close of the run that "
        << "made them, the first: " << taken.late.front();
    // Between the worker's exchanges no connection is open, so at most the
    // one open when Close came reaches the service after it.
    EXPECT_LE(taken.after_close, 1) << "connections taken after Close was answered";
    return taken;
}

// Sends a marker and waits until the service has served it; its index in the
// log, or -1.
int Mark(FakeService &service, const std::string &name) {
    if (!SendMarker(service.port(), name)) {
        ADD_FAILURE() << "cannot reach the service for " << name;
        return -1;
    }
    const int at = service.WaitForAddressServed(name, kServiceWaitMs);
    EXPECT_GE(at, 0) << "the service did not serve " << name;
    return at;
}

class CloseSoak : public Scenario {
protected:
    std::string Replay(unsigned long long seed, unsigned long iteration, int close_at_ms) const {
        std::ostringstream s;
        s << "seed " << seed << ", iteration " << iteration << ", Close " << close_at_ms
          << " ms into the run (replay with QV_CLOSE_SOAK_SEED=" << seed
          << " QV_CLOSE_SOAK_COUNT=" << iteration + 1 << ")";
        return s.str();
    }

    void ExpectBaselineCounts() {
        ASSERT_TRUE(program.Idle(main_.hwnd));
        const ProgramDriver::Counts now = program.LiveCounts();
        EXPECT_EQ(now.sockets, baseline_.sockets) << "sockets";
        EXPECT_EQ(now.blocks, baseline_.blocks) << "global memory blocks";
        EXPECT_EQ(now.handles, baseline_.handles) << "handles";
        EXPECT_EQ(now.threads, baseline_.threads) << "threads";
        EXPECT_EQ(now.windows, baseline_.windows) << "windows";
    }
};

TEST_F(CloseSoak, RandomClosesLeaveNothingBehind) {
    const unsigned long closes = EnvNumber("QV_CLOSE_SOAK_COUNT", kDefaultCloses);
    const unsigned long long seed = EnvNumber("QV_CLOSE_SOAK_SEED", std::random_device{}());
    std::mt19937 close_rng(static_cast<std::mt19937::result_type>(seed));
    std::uniform_int_distribution<int> close_at_dist(0, kLatestCloseMs);
    printf("close soak: %lu Closes, seed %llu\n", closes, seed);

    // The reply delays come from a generator of their own, which only the
    // service's thread uses; it lives as long as the service's copy of the
    // policy does.
    auto delay_rng =
        std::make_shared<std::mt19937>(static_cast<std::mt19937::result_type>(seed + 1));
    program.service().SetPolicy([delay_rng](const std::string &) {
        FakeReply reply = FakeService::Listed(false);
        reply.delay_ms = std::uniform_int_distribution<int>(0, kLongestReplyDelayMs)(*delay_rng);
        return reply;
    });

    FakeService &service = program.service();
    size_t checked = 0;  // log entries checked so far
    int landings[kLandings] = {};
    int stragglers = 0;  // connections made before Close, taken by the service after it
    int late = 0;        // requests of a run that reached the service after its Close
    int requests = 0, longest_close_ms = 0;
    const Clock::time_point soak_start = Clock::now();

    for (unsigned long i = 0; i < closes && !HasFailure(); ++i) {
        const std::string range = kRanges[i % 2];
        const int close_at_ms = close_at_dist(close_rng);
        SCOPED_TRACE(Replay(seed, i, close_at_ms));

        ASSERT_EQ(program.SetText(input_, range + "*"), "ok");
        ASSERT_EQ(program.Click(query_), "ok");
        const Clock::time_point started = Clock::now();
        ProgramDriver::Window results;
        ASSERT_TRUE(program.WaitForWindow(kDialogClass, kResultsTitle, &results));
        const Hwnd close_button = program.ChildId(results.hwnd, kIdCancel);
        ASSERT_NE(close_button, 0u);

        // The random moment is what is under test here, not a wait for something.
        std::this_thread::sleep_until(started + std::chrono::milliseconds(close_at_ms));
        const Clock::time_point pressed = Clock::now();
        ASSERT_EQ(program.Click(close_button), "ok");
        ASSERT_TRUE(program.WaitForGone(results.hwnd)) << "Close did not end the run";
        ASSERT_TRUE(program.WaitUntil([&] { return MainEnabled(); }))
            << "Close did not end the run";
        const auto close_took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
        longest_close_ms = std::max(longest_close_ms, static_cast<int>(close_took.count()));
        const size_t at_close = static_cast<size_t>(service.Connections());

        // The layer's own view: Close has waited for the worker and closed
        // its connection, so the counts are back where they started.
        ExpectBaselineCounts();

        // The service's view. The marker comes after every connection the
        // program made before Close. One of this run's range after the marker
        // is a request after Close: the next run asks for the other range,
        // and its check finds it.
        const int marker_at = Mark(service, "marker-" + std::to_string(i));
        ASSERT_GE(marker_at, 0);
        const Taken taken = CheckConnections(service.Log(), checked, static_cast<size_t>(marker_at),
                                             at_close, range);
        checked = static_cast<size_t>(marker_at) + 1;
        landings[taken.landing]++;
        stragglers += taken.after_close;
        late += static_cast<int>(taken.late.size());
        requests += taken.asked;
    }

    // Nothing more comes once the program has ended; whatever came after
    // the last run's marker is a request after its Close.
    SCOPED_TRACE("seed " + std::to_string(seed) + ", after the last Close");
    EndProgram();
    const int end_at = Mark(service, "marker-end");
    if (end_at >= 0) {
        late += static_cast<int>(
            CheckConnections(service.Log(), checked, static_cast<size_t>(end_at), checked, "")
                .late.size());
    }

    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - soak_start).count();
    printf(
        "close soak: seed %llu, %d requests in %lld s, longest Close %d ms, %d connections "
        "taken after their Close, %d late requests\n",
        seed, requests, seconds, longest_close_ms, stragglers, late);
    for (int l = 0; l < kLandings; ++l) printf("  Close %s: %d\n", kLandingNames[l], landings[l]);
}

}  // namespace
}  // namespace e2e
