#include "os/os_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#if QV_HAVE_EVENTFD
#include <sys/eventfd.h>
#endif

#include <string>

#include "os/host.h"
#include "os/quiet_send.h"

namespace {

// Closes fd for a call that fails, keeping the failure's errno.
void close_after_failure(int fd) {
    const int error = errno;
    close(fd);
    errno = error;
}

int host_tcp_socket(void) {
#if QV_HAVE_SOCK_FLAGS
    return socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
#else
    // A program started by another thread between the two calls could
    // inherit the socket; the layer starts none.
    const int fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0 || compat::host::make_nonblocking_cloexec(fd)) return fd;
    close_after_failure(fd);
    return -1;
#endif
}

int host_connect_ipv4(int fd, uint32_t addr, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = port;
    sa.sin_addr.s_addr = addr;
    return connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
}

int host_pending_error(int fd) {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
    return error;
}

ptrdiff_t host_send_bytes(int fd, const void *data, size_t len) {
    return compat::host::send_quietly(fd, data, len);
}

ptrdiff_t host_recv_bytes(int fd, void *data, size_t len) { return recv(fd, data, len, 0); }

int host_close_fd(int fd) { return close(fd); }

long host_file_mode(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    return static_cast<long>(st.st_mode);
}

int host_file_open(const char *path, int flags, int mode) {
    for (;;) {
        const int fd = open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

ptrdiff_t host_file_read(int fd, void *data, size_t len) {
    for (;;) {
        const ssize_t n = read(fd, data, len);
        if (n >= 0 || errno != EINTR) return n;
    }
}

ptrdiff_t host_file_write(int fd, const void *data, size_t len) {
    for (;;) {
        const ssize_t n = write(fd, data, len);
        if (n >= 0 || errno != EINTR) return n;
    }
}

int host_file_sync(int fd) { return fsync(fd); }

long host_file_stat(int fd, long long *size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    *size = static_cast<long long>(st.st_size);
    return static_cast<long>(st.st_mode);
}

// The folder a path's last name lies in: "." for a bare name, "/" at the root.
std::string folder_of(const char *path) {
    const char *slash = strrchr(path, '/');
    if (!slash) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}

int host_file_move(const char *from, const char *to, int sync_folder) {
    if (rename(from, to) != 0) return -1;
    if (!sync_folder) return 0;
    const int folder = open(folder_of(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    // A file system that cannot flush a folder (EINVAL) keeps names as it
    // keeps them; there is nothing more to wait for.
    const int synced = fsync(folder) == 0 || errno == EINVAL ? 0 : -1;
    if (synced != 0) {
        close_after_failure(folder);
        return -1;
    }
    close(folder);
    return 0;
}

int host_file_remove(const char *path) { return unlink(path); }

int host_file_owner(const char *path, CompatFileOwner *owner) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    owner->uid = static_cast<long>(st.st_uid);
    owner->gid = static_cast<long>(st.st_gid);
    return 0;
}

int host_file_set_owner(const char *path, long uid, long gid) {
    return chown(path, static_cast<uid_t>(uid), static_cast<gid_t>(gid));
}

int host_file_set_mode(const char *path, int mode) {
    return chmod(path, static_cast<mode_t>(mode));
}

int host_file_real_path(const char *path, char *out, size_t size) {
    char *real = realpath(path, nullptr);
    if (!real) return -1;
    const size_t length = strlen(real);
    const bool fits = length < size;
    if (fits) memcpy(out, real, length + 1);
    free(real);
    if (fits) return 0;
    errno = ENAMETOOLONG;
    return -1;
}

#if QV_HAVE_EVENTFD

// One eventfd: a signal adds to its counter, a read takes the whole count.
int host_wake_make(int fds[2]) {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return -1;
    fds[0] = fds[1] = fd;
    return 0;
}

int host_wake_signal(int fd) {
    const uint64_t one = 1;
    // EAGAIN: the counter is at its limit, so it is readable already.
    return write(fd, &one, sizeof one) == sizeof one || errno == EAGAIN ? 0 : -1;
}

int host_wake_drain(int fd) {
    uint64_t count;
    return read(fd, &count, sizeof count) == sizeof count || errno == EAGAIN ? 0 : -1;
}

int host_wake_close(const int fds[2]) { return close(fds[0]); }

#else

// A pipe: a signal writes a byte, a drain reads until none is left.
int host_wake_make(int fds[2]) {
#if QV_HAVE_PIPE2
    return pipe2(fds, O_NONBLOCK | O_CLOEXEC);
#else
    if (pipe(fds) != 0) return -1;
    if (compat::host::make_nonblocking_cloexec(fds[0]) &&
        compat::host::make_nonblocking_cloexec(fds[1]))
        return 0;
    close_after_failure(fds[1]);
    close_after_failure(fds[0]);
    return -1;
#endif
}

int host_wake_signal(int fd) {
    const char one = 1;
    // EAGAIN: the pipe is full, so it is readable already.
    return write(fd, &one, 1) == 1 || errno == EAGAIN ? 0 : -1;
}

int host_wake_drain(int fd) {
    char taken[256];
    for (;;) {
        const ssize_t n = read(fd, taken, sizeof taken);
        // A read that comes short has emptied the pipe.
        if (n == static_cast<ssize_t>(sizeof taken) || (n < 0 && errno == EINTR)) continue;
        return n >= 0 || errno == EAGAIN ? 0 : -1;
    }
}

int host_wake_close(const int fds[2]) {
    const int read_end = close(fds[0]);
    return close(fds[1]) == 0 && read_end == 0 ? 0 : -1;
}

#endif

const CompatOsCalls host_calls = {
    host_tcp_socket,    host_connect_ipv4,   host_pending_error, host_send_bytes,
    host_recv_bytes,    host_close_fd,       host_file_mode,     host_file_open,
    host_file_read,     host_file_write,     host_file_sync,     host_file_stat,
    host_file_move,     host_file_remove,    host_file_owner,    host_file_set_owner,
    host_file_set_mode, host_file_real_path, host_wake_make,     host_wake_signal,
    host_wake_drain,    host_wake_close,
};

CompatOsCalls live_calls = host_calls;

// Writes an entry only when it was replaced, so that putting the socket
// calls back never writes an entry another thread is reading.
template <class Call>
void put_back(Call &live, Call host) {
    if (live != host) live = host;
}

}  // namespace

namespace compat {
CompatOsCalls &os() { return live_calls; }
}  // namespace compat

CompatOsCalls *CompatGetOsCalls(void) { return &live_calls; }
const CompatOsCalls *CompatHostOsCalls(void) { return &host_calls; }
void CompatRestoreOsCalls(void) {
    put_back(live_calls.tcp_socket, host_calls.tcp_socket);
    put_back(live_calls.connect_ipv4, host_calls.connect_ipv4);
    put_back(live_calls.pending_error, host_calls.pending_error);
    put_back(live_calls.send_bytes, host_calls.send_bytes);
    put_back(live_calls.recv_bytes, host_calls.recv_bytes);
    put_back(live_calls.close_fd, host_calls.close_fd);
    put_back(live_calls.file_mode, host_calls.file_mode);
    put_back(live_calls.file_open, host_calls.file_open);
    put_back(live_calls.file_read, host_calls.file_read);
    put_back(live_calls.file_write, host_calls.file_write);
    put_back(live_calls.file_sync, host_calls.file_sync);
    put_back(live_calls.file_stat, host_calls.file_stat);
    put_back(live_calls.file_move, host_calls.file_move);
    put_back(live_calls.file_remove, host_calls.file_remove);
    put_back(live_calls.file_owner, host_calls.file_owner);
    put_back(live_calls.file_set_owner, host_calls.file_set_owner);
    put_back(live_calls.file_set_mode, host_calls.file_set_mode);
    put_back(live_calls.file_real_path, host_calls.file_real_path);
    put_back(live_calls.wake_make, host_calls.wake_make);
    put_back(live_calls.wake_signal, host_calls.wake_signal);
    put_back(live_calls.wake_drain, host_calls.wake_drain);
    put_back(live_calls.wake_close, host_calls.wake_close);
}
