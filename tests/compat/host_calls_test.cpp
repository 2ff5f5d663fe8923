// The host calls under the layer (compat_os.h) that every POSIX host must
// give alike, whichever the build chose (cmake/host_calls.cmake): Linux's
// own or their POSIX fallbacks (QV_POSIX_HOST=ON). The socket calls' use
// by Winsock is in sockets_test.cpp.
//
// POSIX only: it works with POSIX descriptors and signals, and replaces the
// layer's own wake channel.
#include <windows.h>
#include <compat_os.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

bool Readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Signals beyond what a pipe holds (64 KiB on Linux) must neither block nor
// fail, and one drain must take them all, or a thread signalled that often
// would hang its waker or wake for good.
TEST(HostCalls, WakeChannelSignalsAndDrains) {
    const CompatOsCalls *host = CompatHostOsCalls();
    struct Case {
        const char *name;
        int signals;
    } cases[] = {{"no signal", 0}, {"one signal", 1}, {"more than a pipe holds", 200000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2] = {-1, -1};
        ASSERT_EQ(host->wake_make(fds), 0) << strerror(errno);
        for (int fd : fds) {
            EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
            EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        }
        int failed = 0;
        for (int i = 0; i < c.signals; ++i) failed += host->wake_signal(fds[1]) != 0;
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(Readable(fds[0]), c.signals > 0);
        EXPECT_EQ(host->wake_drain(fds[0]), 0);
        EXPECT_FALSE(Readable(fds[0]));
        EXPECT_EQ(host->wake_drain(fds[0]), 0) << "draining an empty channel";
        EXPECT_EQ(host->wake_signal(fds[1]), 0);
        EXPECT_TRUE(Readable(fds[0])) << "signalled again after a drain";
        EXPECT_EQ(host->wake_close(fds), 0);
    }
}

int FailToMakeWakeChannel(int *) {
    errno = EMFILE;
    return -1;
}

DWORD WINAPI Nothing(LPVOID) { return 0; }

// Without a wake channel no wait of a thread could be stopped. A thread
// that CreateThread would make is not made: the call fails as Win32's does
// without resources. A thread the layer did not create cannot do without
// one on its first call into the layer, and the process ends, saying why
// on standard error, with exit code 71.
TEST(HostCalls, NoWakeChannel) {
    GTEST_FLAG_SET(death_test_style, "fast");  // no new program: runs under an emulator too
    EXPECT_EXIT(
        {
            CompatGetOsCalls()->wake_make = FailToMakeWakeChannel;
            HANDLE made = CreateThread(nullptr, 0, Nothing, nullptr, 0, nullptr);
            if (made != nullptr || GetLastError() != ERROR_TOO_MANY_OPEN_FILES) _exit(10);
            std::thread([] { GetCurrentThreadId(); }).join();
        },
        ::testing::ExitedWithCode(71), "^quorvane: too many open files");
}

// A send to a peer that has gone fails with EPIPE and leaves the thread's
// signals as they were: no SIGPIPE (whose default ends the program), none
// left pending, none taken that was pending before, the mask unchanged.
// The automation back end's channel may be a pipe, which no send flag
// reaches, so the same holds there; to a peer still there the bytes go.
TEST(HostCalls, SendToAGonePeerRaisesNoSigpipe) {
    struct Case {
        const char *name;
        bool pipe;            // a pipe, else a socket pair
        bool pending_before;  // SIGPIPE blocked and pending before the send
    } cases[] = {{"socket, SIGPIPE unblocked", false, false},
                 {"socket, SIGPIPE pending already", false, true},
                 {"pipe, SIGPIPE unblocked", true, false},
                 {"pipe, SIGPIPE pending already", true, true}};
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // pair[0] is written, pair[1] read.
        int pair[2];
        if (c.pipe) {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            pair[0] = fds[1];
            pair[1] = fds[0];
        } else {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        }
        EXPECT_EQ(CompatHostOsCalls()->send_bytes(pair[0], "x", 1), 1) << strerror(errno);
        EXPECT_TRUE(Readable(pair[1])) << "the byte reached the peer";
        close(pair[1]);
        sigset_t before;
        if (c.pending_before) {
            ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr), 0);
            ASSERT_EQ(pthread_kill(pthread_self(), SIGPIPE), 0);
        }
        pthread_sigmask(SIG_BLOCK, nullptr, &before);

        errno = 0;
        EXPECT_EQ(CompatHostOsCalls()->send_bytes(pair[0], "x", 1), -1);
        EXPECT_EQ(errno, EPIPE);

        sigset_t after, pending;
        pthread_sigmask(SIG_BLOCK, nullptr, &after);
        EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE)) << "mask changed";
        sigpending(&pending);
        EXPECT_EQ(sigismember(&pending, SIGPIPE) == 1, c.pending_before);
        if (c.pending_before) {
            int taken;
            sigwait(&pipe_only, &taken);
            pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
        }
        close(pair[0]);
    }
}

// A pipe's reader that goes while a write waits for room: the write returns
// the bytes it got into the pipe, and the kernel raises SIGPIPE all the
// same. Former bug: only a failed write had its SIGPIPE taken, so the
// batch display's output to `| head -1` ended the program by SIGPIPE.
TEST(HostCalls, WriteCutShortByAGoneReaderRaisesNoSigpipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int capacity = fcntl(fds[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    std::thread reader([&] {
        // Once the pipe is full the writer waits in its write for room.
        int queued = 0;
        while (ioctl(fds[0], FIONREAD, &queued) == 0 && queued < capacity) {
            pollfd p{fds[0], POLLIN, 0};
            poll(&p, 1, 10);
        }
        close(fds[0]);
    });
    const std::string bytes(static_cast<size_t>(capacity) * 4, 'x');
    const ptrdiff_t n = CompatHostOsCalls()->send_bytes(fds[1], bytes.data(), bytes.size());
    reader.join();
    EXPECT_TRUE(n == capacity || (n == -1 && errno == EPIPE)) << n << " " << strerror(errno);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "a SIGPIPE left pending";
    close(fds[1]);
}

}  // namespace
