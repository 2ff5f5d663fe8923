// The fake service's sockets on POSIX hosts. Linux's own calls where the
// build found them (cmake/host_calls.cmake), portable ones elsewhere.
#include "host_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#if QV_HAVE_EVENTFD
#include <sys/eventfd.h>
#endif

#include <map>
#include <mutex>

namespace {

// A descriptor made without the flags gets them here; false (and the
// descriptor closed) when that fails.
[[maybe_unused]] bool NonBlockingCloseOnExec(int fd) {  // for the fallbacks
    // Reads the status flags first so O_NONBLOCK is added to them rather than replacing them;
    // FD_CLOEXEC is a descriptor flag and goes through F_SETFD instead.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
        fcntl(fd, F_SETFD, FD_CLOEXEC) == 0)
        return true;
    // On any failure the descriptor is closed here, so callers only return -1 and never close it
    // themselves.
    close(fd);
    return false;
}

// Sending to a peer that has gone must fail, not end the test program.
void NoSigpipe(int fd) {
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
    // Where send has no MSG_NOSIGNAL, this socket option keeps a write to a closed peer from
    // raising SIGPIPE; HostSend then passes no flags. Its result is not checked.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#else
    (void)fd;  // MSG_NOSIGNAL on each send
#endif
}

}  // namespace

int HostBoundSocket(uint16_t port) {
#if QV_HAVE_SOCK_FLAGS
    // The flags are set in the same call, so the descriptor is never blocking or inheritable
    // across an exec, even briefly.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
#else
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || !NonBlockingCloseOnExec(fd)) return -1;
#endif
    int one = 1;
    // Lets a test bind a port again while an earlier connection on it is still closing; the result
    // is not checked.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // Bound to loopback only; a port of 0 lets the system choose one, which HostLocalPort reads
    // back.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool HostListen(int fd, int backlog) { return listen(fd, backlog) == 0; }

uint16_t HostLocalPort(int fd) {
    sockaddr_in sa{};
    socklen_t size = sizeof sa;
    // Returns 0 on failure, a value a bound socket does not report.
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &size) != 0) return 0;
    return ntohs(sa.sin_port);
}

int HostAccept(int listener) {
#if QV_HAVE_ACCEPT4
    int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
#else
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0 || !NonBlockingCloseOnExec(fd)) return -1;
#endif
    // Each accepted socket gets the no-SIGPIPE setting and TCP_NODELAY, so small writes go out at
    // once instead of being held back to merge.
    NoSigpipe(fd);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

ptrdiff_t HostRecv(int fd, void *data, size_t len) { return recv(fd, data, len, 0); }
ptrdiff_t HostSend(int fd, const void *data, size_t len) {
#ifdef MSG_NOSIGNAL
    return send(fd, data, len, MSG_NOSIGNAL);
#else
    return send(fd, data, len, 0);
#endif
}
// Reads errno, so it must be called right after the failed call, before anything else can change
// errno.
bool HostRetryLater() { return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK; }
void HostShutdownWrite(int fd) { shutdown(fd, SHUT_WR); }
void HostClose(int fd) { close(fd); }

int HostPoll(HostPollEntry *entries, size_t n, int timeout_ms) {
    pollfd fds[8];
    // Only up to eight entries fit the stack array; more returns -1 before any poll.
    if (n > 8) return -1;
    for (size_t i = 0; i < n; ++i) {
        fds[i].fd = entries[i].fd;
        fds[i].events = static_cast<short>(((entries[i].events & kHostReadable) ? POLLIN : 0) |
                                           ((entries[i].events & kHostWritable) ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    int r = poll(fds, n, timeout_ms);
    // A poll interrupted by a signal reports 0, like a time-out with nothing ready, so callers
    // simply poll again.
    if (r < 0) return errno == EINTR ? 0 : -1;
    for (size_t i = 0; i < n; ++i) {
        const short got = fds[i].revents;
        // POLLERR, POLLHUP and POLLNVAL all become kHostClosed, which can come alongside the
        // readable and writable bits.
        entries[i].revents = static_cast<short>(
            ((got & POLLIN) ? kHostReadable : 0) | ((got & POLLOUT) ? kHostWritable : 0) |
            ((got & (POLLERR | POLLHUP | POLLNVAL)) ? kHostClosed : 0));
    }
    return r;
}

#if QV_HAVE_EVENTFD

// Each kick adds one to the eventfd counter and a single 8-byte read resets it to zero, so one
// drain clears any number of kicks.
int HostMakeKick() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
void HostKick(int kick) {
    uint64_t one = 1;
    ssize_t n = write(kick, &one, sizeof one);
    (void)n;
}
void HostDrainKick(int kick) {
    uint64_t drained;
    ssize_t n = read(kick, &drained, sizeof drained);
    (void)n;
}
void HostCloseKick(int kick) { close(kick); }

#else

// A pipe: the kick is its read end, polled and drained; the write end is
// found through it.
namespace {
std::mutex kick_mutex;
// Maps each kick's read end, the handle callers hold, to its write end.
std::map<int, int> kick_write_ends;
}  // namespace

int HostMakeKick() {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    if (!NonBlockingCloseOnExec(ends[0])) {
        close(ends[1]);
        return -1;
    }
    if (!NonBlockingCloseOnExec(ends[1])) {
        close(ends[0]);
        return -1;
    }
    std::lock_guard<std::mutex> lock(kick_mutex);
    // Registered under the lock so HostKick on another thread finds the entry.
    kick_write_ends[ends[0]] = ends[1];
    return ends[0];
}
void HostKick(int kick) {
    std::lock_guard<std::mutex> lock(kick_mutex);
    const char one = 1;
    ssize_t n = write(kick_write_ends.at(kick), &one, 1);
    (void)n;  // EAGAIN: full, so readable already
}
void HostDrainKick(int kick) {
    char taken[256];
    // Reads until the pipe is empty, where the nonblocking read fails, so the read end stops
    // polling readable.
    while (read(kick, taken, sizeof taken) > 0) {
    }
}
void HostCloseKick(int kick) {
    std::lock_guard<std::mutex> lock(kick_mutex);
    // Both ends close and the entry goes while the lock is held, so HostKick cannot find a write
    // end that is being closed.
    close(kick_write_ends.at(kick));
    kick_write_ends.erase(kick);
    close(kick);
}

#endif
