#include "os/quiet_send.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace compat {
namespace host {

namespace {

// SIGPIPE is sent to the thread that wrote, so it is blocked here for the
// call, and one that the call raised is taken before it is unblocked. One
// that was pending before the call is left for its owner.
template <class Call>
ssize_t with_sigpipe_held(Call call) {
    sigset_t pipe_only, previous, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = call();
    const int error = errno;
    if (!was_pending) {
        // Whatever the call returned: a pipe's reader that goes while a
        // write waits for room raises SIGPIPE and yet gets the count of
        // what was written. Checked first: where SIGPIPE is ignored it may
        // never be pending, and sigwait would wait for good.
        sigpending(&pending);
        int taken;
        if (sigismember(&pending, SIGPIPE) == 1) sigwait(&pipe_only, &taken);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
}

}  // namespace

ptrdiff_t send_quietly(int fd, const void *data, size_t len) {
#if QV_HAVE_MSG_NOSIGNAL
    const ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
#elif defined(SO_NOSIGPIPE)
    // Said again before each send, since the descriptor may come from
    // elsewhere (the display's channel). A pipe refuses it as no socket.
    const int one = 1;
    const bool socket =
        setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one) == 0 || errno != ENOTSOCK;
    const ssize_t n = socket ? send(fd, data, len, 0) : -1;
#else
    const ssize_t n = with_sigpipe_held([&] { return send(fd, data, len, 0); });
#endif
    // A pipe's write raises SIGPIPE too, and no flag keeps it away.
    if (n < 0 && errno == ENOTSOCK) return with_sigpipe_held([&] { return write(fd, data, len); });
    return n;
}

}  // namespace host
}  // namespace compat
