#include "os/host.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace compat {
namespace host {

ptrdiff_t send_quietly(int fd, const void *data, size_t len) {
#if QV_HAVE_MSG_NOSIGNAL
    return send(fd, data, len, MSG_NOSIGNAL);
#elif defined(SO_NOSIGPIPE)
    // Said again before each send, since the descriptor may come from
    // elsewhere (the display's channel); on a non-socket both fail alike.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
    return send(fd, data, len, 0);
#else
    // SIGPIPE is sent to the thread that sent, so it is blocked here for the
    // send, and one that the send raised is taken before it is unblocked.
    // One that was pending before the send is left for its owner.
    sigset_t pipe_only, previous, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = send(fd, data, len, 0);
    const int error = errno;
    if (n < 0 && error == EPIPE && !was_pending) {
        // Checked first: where SIGPIPE is ignored it may never be pending,
        // and sigwait would wait for good.
        sigpending(&pending);
        int taken;
        if (sigismember(&pending, SIGPIPE) == 1) sigwait(&pipe_only, &taken);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
#endif
}

int current_cpu() {
#if QV_HAVE_SCHED_GETCPU
    return sched_getcpu();
#else
    return -1;
#endif
}

bool several_cpus() {
#ifdef _SC_NPROCESSORS_ONLN
    static const bool several = sysconf(_SC_NPROCESSORS_ONLN) != 1;
    return several;
#else
    return true;
#endif
}

bool make_nonblocking_cloexec(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
           fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

void *hold_memory(size_t size) {
    void *held = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return held == MAP_FAILED ? nullptr : held;
}

void let_go_memory(void *held, size_t size) { munmap(held, size); }

}  // namespace host
}  // namespace compat
