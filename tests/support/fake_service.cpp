/*
 * Runs a test TCP server on a thread of its own. The constructor binds a port and starts Run,
 * which accepts one connection at a time and hands it to Serve. Serve takes a Connection through
 * reading the request, choosing a reply, an optional stall and delay, sending, and waiting for the
 * client to close. Each step records into log_ under mutex_ and notifies changed_, which wakes the
 * WaitFor family on test threads. Other threads change settings under mutex_ and then write to the
 * kick descriptor, and Control applies them whenever a poll on the service thread sees that kick.
 */
#include "fake_service.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host_socket.h"

namespace {

// How long each phase of a connection may take before the service gives up
// on it: reading the request, sending the reply, waiting for the client to
// close. A stall may last longer, since a test holds it on purpose.
constexpr int kPhaseMs = 20000;
// A stall waits for Release for up to 120000 ms, six times a phase.
constexpr int kStallMs = 120000;

// Uses steady_clock, so deadlines do not jump when the wall clock changes; the values only make
// sense as differences.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A setup failure ends the whole test program: perror prints errno's text after the prefix, and
// abort skips all destructors.
[[noreturn]] void Die(const char *what) {
    std::perror(what);
    std::abort();
}

std::string AddressOf(const std::string &request) {
    static const char kField[] = "/api?ip=";
    size_t start = request.find(kField);
    if (start == std::string::npos) return "";
    // sizeof counts the terminating null, hence the minus one, which skips exactly the eight field
    // characters.
    start += sizeof kField - 1;
    size_t end = request.find('\n', start);
    return request.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

// The order matters here. The kick, listener_, port_ and default_reply_ must all exist before the
// thread starts, because Run reads listener_ and listening_ straight away. Port 0 leaves the
// choice of port to the host; HostLocalPort reads back the chosen one, and a 0 there counts as
// failure.
FakeService::FakeService() {
    kick_ = HostMakeKick();
    if (kick_ < 0) Die("fake service: wake-up descriptor");
    listener_ = HostBoundSocket(0);
    if (listener_ < 0 || !HostListen(listener_, 64)) Die("fake service: listen");
    port_ = HostLocalPort(listener_);
    if (port_ == 0) Die("fake service: local port");
    default_reply_ = Listed(false);
    thread_ = std::thread([this] { Run(); });
}

// stopping_ is set under the lock before the kick, so the Control that the kick wakes sees it. The
// join must finish before the descriptors the thread polls are closed.
FakeService::~FakeService() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    HostKick(kick_);
    thread_.join();
    if (listener_ >= 0) HostClose(listener_);
    HostCloseKick(kick_);
}

// Only a listed reply has a lastseen line, so the two texts differ in length.
std::string FakeService::ReplyText(bool listed) {
    std::string text = "<response success=\"true\">\n\t<type>ip</type>\n\t<appears>";
    text += listed ? "yes" : "no";
    text += "</appears>\n";
    if (listed) text += "\t<lastseen>2024-05-01 10:12:33</lastseen>\n";
    text += listed ? "\t<frequency>17</frequency>\n" : "\t<frequency>0</frequency>\n";
    text += "</response>\n";
    return text;
}

// Replaces any earlier answer for the same address. ReplyFor consults answers only while no policy
// is set.
void FakeService::Answer(const std::string &address, FakeReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[address] = std::move(reply);
}

void FakeService::SetDefault(FakeReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    default_reply_ = std::move(reply);
}

// A set policy overrides both answers_ and default_reply_; an empty function brings them back,
// since ReplyFor tests policy_ for emptiness.
void FakeService::SetPolicy(std::function<FakeReply(const std::string &)> policy) {
    std::lock_guard<std::mutex> lock(mutex_);
    policy_ = std::move(policy);
}

// Bumping a generation releases exactly the stalls that recorded the older value. A stall that
// begins after this call records the new value and waits for the next Release.
void FakeService::Release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        release_generation_++;
    }
    HostKick(kick_);
}

// Blocks the caller until Control on the service thread has swapped the listener, for up to
// kDefaultTimeoutMs, and returns either way.
void FakeService::StopListening() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_listening_ = true;
    }
    HostKick(kick_);
    WaitFor([this] { return !listening_; }, kDefaultTimeoutMs);
}

void FakeService::RouteServiceHere() const { RouteServiceTo(port_); }

int FakeService::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

std::vector<FakeConnection> FakeService::Log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

// Entries whose request has not been read yet give empty strings.
std::vector<std::string> FakeService::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> requests;
    for (const FakeConnection &c : log_) requests.push_back(c.request);
    return requests;
}

// wait_for with a predicate rechecks pred under the lock on every notify of changed_. So each
// value a predicate reads must be changed under mutex_ and followed by notify_all. It returns
// pred's last value.
template <class Pred>
bool FakeService::WaitFor(Pred pred, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
}

bool FakeService::WaitForRequests(size_t n, int timeout_ms) const {
    // A request counts once it has been read in full (or its client gave up).
    return WaitFor([&] { return requests_read_ >= n; }, timeout_ms);
}

bool FakeService::WaitForStalled(size_t n, int timeout_ms) const {
    return WaitFor([&] { return stalled_ >= n; }, timeout_ms);
}

// client_closed is set only in Served, so this counts finished connections whose client closed.
bool FakeService::WaitForClientCloses(size_t n, int timeout_ms) const {
    return WaitFor(
        [&] {
            return static_cast<size_t>(
                       std::count_if(log_.begin(), log_.end(),
                                     [](const FakeConnection &c) { return c.client_closed; })) >= n;
        },
        timeout_ms);
}

bool FakeService::WaitForServed(size_t n, int timeout_ms) const {
    return WaitFor([&] { return served_ >= n; }, timeout_ms);
}

// Only the first served_ entries are finished, because connections finish in log order. The scan
// runs newest first, so the latest finished match wins. found stays -1 on timeout.
int FakeService::WaitForAddressServed(const std::string &address, int timeout_ms) const {
    int found = -1;
    WaitFor(
        [&] {
            // i-- > 0 visits served_-1 down to 0 without unsigned wrap; when served_ is 0 the body
            // never runs.
            for (size_t i = served_; i-- > 0;) {
                if (log_[i].address == address) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        },
        timeout_ms);
    return found;
}

// Drains the kick first so the next poll does not report it again. A kick that arrives after the
// drain stays pending, so none is lost.
bool FakeService::Control() {
    HostDrainKick(kick_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_listening_ && listening_) {
        HostClose(listener_);
        // Held but never listening: connections to the port are refused.
        listener_ = HostBoundSocket(port_);
        listening_ = false;
        changed_.notify_all();
    }
    return !stopping_;
}

// Polls fd and the kick with the time left before the deadline. The kick is handled first, so a
// stop returns -1 even when fd is ready; a plain kick with fd also ready returns 1.
int FakeService::WaitOnce(int fd, short events, int64_t deadline_ms) {
    for (;;) {
        int64_t left = deadline_ms - NowMs();
        if (left <= 0) return -1;
        HostPollEntry fds[2] = {{fd, events, 0}, {kick_, kHostReadable, 0}};
        int r = HostPoll(fds, 2, static_cast<int>(left));
        if (r < 0) return -1;
        // r == 0 means the poll timed out; looping recomputes left, which is then 0 or less, and
        // returns -1.
        if (r <= 0) continue;
        if (fds[1].revents && !Control()) return -1;
        if (fds[0].revents) return 1;
        return 0;
    }
}

// The deadline is absolute, so repeated wake-ups never extend it.
bool FakeService::WaitReady(int fd, short events, int64_t deadline_ms) {
    int r;
    while ((r = WaitOnce(fd, events, deadline_ms)) == 0) {
    }
    return r > 0;
}

FakeReply FakeService::ReplyFor(const std::string &address) {
    std::function<FakeReply(const std::string &)> policy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!policy_) {
            auto it = answers_.find(address);
            return it == answers_.end() ? default_reply_ : it->second;
        }
        policy = policy_;
    }
    return policy(address);  // outside the lock: the policy may call back into us
}

// listening_ is written only by Control on this same thread, so reading it here without the lock
// is consistent. After StopListening the thread only waits for kicks.
void FakeService::Run() {
    while (Control()) {
        if (!listening_) {
            HostPollEntry kick = {kick_, kHostReadable, 0};
            HostPoll(&kick, 1, -1);
            continue;
        }
        HostPollEntry fds[2] = {{listener_, kHostReadable, 0}, {kick_, kHostReadable, 0}};
        // A poll woken only by the kick loops back to Control without accepting.
        if (HostPoll(fds, 2, -1) <= 0 || !fds[0].revents) continue;
        int fd = HostAccept(listener_);
        if (fd < 0) continue;
        // Serve runs inline, so later clients wait in the listen backlog; this keeps the log order
        // equal to both arrival and completion order.
        Serve(fd);
        HostClose(fd);
    }
}

// A connection, step by step: its request read, the reply held back if
// asked, sent, and then the client's close awaited; each step runs only
// while the connection goes on.
void FakeService::Serve(int fd) {
    Connection c(fd, Accepted());
    const std::string address = ReadRequest(c);
    FakeReply reply;
    // A client that closed or timed out before its request was complete gets no reply chosen:
    // reply stays empty and unstalled.
    if (c.going_on()) reply = ReplyFor(address);
    if (c.going_on() && reply.stall) Stall(c);
    if (c.going_on() && reply.delay_ms > 0) Delay(c, reply.delay_ms);
    const bool replied = c.going_on() && SendReply(c, reply);
    // The end of the reply is the service closing its side; then it waits
    // for the client to close too.
    HostShutdownWrite(fd);
    AwaitClose(c);
    Served(c, replied);
}

// The entry is created at accept, so Log() may show empty entries for connections still in
// progress. The index stays valid because log_ only grows.
size_t FakeService::Accepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_++;
    log_.emplace_back();
    changed_.notify_all();
    return log_.size() - 1;
}

// Reads at most kRequestSize bytes, so later bytes are left for TakeInput. A timeout marks the
// connection not live, and end of stream or a hard error marks it closed. Either way the partial
// request is still logged and counted.
std::string FakeService::ReadRequest(Connection &c) {
    char buf[4096];
    std::string request;
    const int64_t deadline = NowMs() + kPhaseMs;
    while (request.size() < kRequestSize) {
        if (!WaitReady(c.fd, kHostReadable, deadline)) {
            c.live = false;
            break;
        }
        ptrdiff_t n = HostRecv(c.fd, buf, std::min(sizeof buf, kRequestSize - request.size()));
        if (n > 0) {
            request.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || !HostRetryLater()) {
            c.closed = true;
            break;
        }
    }
    const std::string address = AddressOf(request);
    std::lock_guard<std::mutex> lock(mutex_);
    log_[c.index].request = request;
    log_[c.index].address = address;
    requests_read_++;
    changed_.notify_all();
    return address;
}

bool FakeService::TakeInput(Connection &c) {
    char buf[4096];
    ptrdiff_t n = HostRecv(c.fd, buf, sizeof buf);
    if (n > 0) {
        c.after.append(buf, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && HostRetryLater()) return true;
    c.closed = true;  // orderly close, or a reset from a client that stopped reading
    return false;
}

// The generation is sampled under the same lock as the stalled_ increment. So a test that sees
// WaitForStalled succeed and then calls Release always releases this stall.
void FakeService::Stall(Connection &c) {
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation = release_generation_;
        stalled_++;
        changed_.notify_all();
    }
    const int64_t deadline = NowMs() + kStallMs;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (release_generation_ != generation) break;
        }
        // A return of 0 (a kick) loops back to compare generations; -1 is the deadline or a stop.
        // Input that arrives during a stall is collected, and a client close ends the stall.
        const int r = WaitOnce(c.fd, kHostReadable, deadline);
        if (r < 0) {
            c.live = false;
            break;
        }
        if (r > 0 && !TakeInput(c)) break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_--;
    changed_.notify_all();
}

// The delay is capped at kMaxDelayMs, so a delay_ms of 30000 waits 10000 ms. Unlike in Stall,
// reaching the deadline is the normal end here.
void FakeService::Delay(Connection &c, int delay_ms) {
    const int64_t until = NowMs() + std::min(delay_ms, kMaxDelayMs);
    for (;;) {
        const int r = WaitOnce(c.fd, kHostReadable, until);
        if (r < 0) {
            c.live = !stopping();  // else the delay is over
            return;
        }
        if (r > 0 && !TakeInput(c)) return;
    }
}

// piece 0 means a single piece the size of the whole reply, and the max with 1 keeps an empty
// reply from giving piece 0. For example, 10 bytes with piece 4 go out as 4, 4 and 2, each piece
// possibly over several sends. An empty reply sends nothing and returns true. One deadline covers
// the whole reply.
bool FakeService::SendReply(Connection &c, const FakeReply &reply) {
    const std::string &bytes = reply.bytes;
    const size_t piece = reply.piece ? reply.piece : std::max<size_t>(bytes.size(), 1);
    const int64_t deadline = NowMs() + kPhaseMs;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const size_t end = std::min(bytes.size(), sent + piece);
        while (sent < end) {
            if (!WaitReady(c.fd, kHostWritable, deadline)) {
                c.live = false;
                return false;
            }
            ptrdiff_t n = HostSend(c.fd, bytes.data() + sent, end - sent);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (n < 0 && !HostRetryLater()) {
                c.live = false;  // the client has gone, e.g. after cutting the reply
                return false;
            }
        }
    }
    return true;
}

// Ends on a client close, a stop, the deadline, or a failed TakeInput; every byte received goes to
// c.after.
void FakeService::AwaitClose(Connection &c) {
    const int64_t deadline = NowMs() + kPhaseMs;
    while (!c.closed && !stopping() && WaitReady(c.fd, kHostReadable, deadline))
        if (!TakeInput(c)) break;
}

// The counter rises only after the entry is complete, so a WaitForServed waiter always sees full
// entries.
void FakeService::Served(const Connection &c, bool replied) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_[c.index].after_request += c.after;
    log_[c.index].client_closed = c.closed;
    log_[c.index].replied = replied;
    served_++;
    changed_.notify_all();
}

bool FakeService::stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}
