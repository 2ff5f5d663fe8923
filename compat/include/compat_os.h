/*
 * The host system calls under the layer's sockets and files, and under the
 * wake-ups of its threads, gathered in one table so that tests and fuzz
 * targets can replace any of them: to inject a fault into one call, or to
 * stub the whole network exchange in memory.
 *
 * Conventions of every entry: descriptors are host file descriptors (int);
 * a failure returns -1 with the host's errno set, exactly as the system call
 * it stands for would. Addresses and ports are in network byte order, as in
 * a sockaddr_in. Descriptors that tcp_socket hands out are non-blocking, so
 * send_bytes, recv_bytes and connect_ipv4 report "would block" (EAGAIN, or
 * EINPROGRESS for a connect) instead of blocking; the layer then waits, in a
 * wait that TerminateThread can end, until the host reports the descriptor
 * ready. A stub that reports "would block" must therefore hand out a real
 * descriptor that becomes ready in time (a pipe end will do); a stub that
 * never does may hand out any number >= 0.
 *
 * Replace entries only while no socket call is in progress on any thread,
 * and restore them the same way. Every wait and wake-up of every layer
 * thread goes through the wake_ entries: replace those only while no other
 * thread of the process has called into the layer (a death test's child
 * will do).
 *
 * Example, a fuzz target's exchange without a network: tcp_socket returns
 * a made-up descriptor, connect_ipv4 returns 0, send_bytes returns its
 * length, recv_bytes copies a canned reply and then returns 0, close_fd
 * returns 0.
 */
#ifndef QV_COMPAT_OS_H
#define QV_COMPAT_OS_H

#include <stddef.h>
#include <stdint.h>

/* Who owns a file: its user and group ids. */
typedef struct CompatFileOwner {
    long uid;
    long gid;
} CompatFileOwner;

typedef struct CompatOsCalls {
    /* A new IPv4 TCP socket, non-blocking and close-on-exec. */
    int (*tcp_socket)(void);
    /* Starts connecting; 0 when connected at once, -1 with EINPROGRESS when
     * the outcome comes later (then pending_error tells it). */
    int (*connect_ipv4)(int fd, uint32_t addr, uint16_t port);
    /* The outcome of a connect that was in progress, once the descriptor is
     * writable: 0 when connected, else the errno value of the failure.
     * -1 with errno set when the question itself fails. */
    int (*pending_error)(int fd);
    /* Sends up to len bytes; the number taken. Never raises SIGPIPE. */
    ptrdiff_t (*send_bytes)(int fd, const void *data, size_t len);
    /* Receives up to len bytes; the number received, 0 when the peer has
     * closed the connection. */
    ptrdiff_t (*recv_bytes)(int fd, void *data, size_t len);
    int (*close_fd)(int fd);
    /* The st_mode of the file a path names, following links (stat);
     * -1 with errno set when there is none. */
    long (*file_mode)(const char *path);

    /* Files. file_open opens or creates path as open(2) does, with its
     * flags and the mode of a file it creates; the host adds close-on-exec.
     * A descriptor it gives is closed with close_fd. */
    int (*file_open)(const char *path, int flags, int mode);
    /* Reads or writes up to len bytes at the file's position; the number
     * moved (0 from a read at the end of the file). */
    ptrdiff_t (*file_read)(int fd, void *data, size_t len);
    ptrdiff_t (*file_write)(int fd, const void *data, size_t len);
    /* Puts the file's data and size on its disk (fsync). */
    int (*file_sync)(int fd);
    /* The st_mode of an open file, and its size in *size (fstat). */
    long (*file_stat)(int fd, long long *size);
    /* Gives the file at from the name to, replacing a file there (rename);
     * with sync_folder nonzero it then puts to's folder on its disk, so the
     * new name survives a crash once the call has returned. */
    int (*file_move)(const char *from, const char *to, int sync_folder);
    /* Removes a file's name (unlink). */
    int (*file_remove)(const char *path);
    /* The owner and group of the file a path names, following links (stat). */
    int (*file_owner)(const char *path, CompatFileOwner *owner);
    /* Gives the file a path names another owner and group (chown); -1 in
     * either leaves it as it is. */
    int (*file_set_owner)(const char *path, long uid, long gid);
    /* Sets the permission bits of the file a path names (chmod). */
    int (*file_set_mode)(const char *path, int mode);
    /* The path of the file a path names, every link on the way resolved
     * (realpath), into out of size bytes: ENAMETOOLONG when it does not fit. */
    int (*file_real_path)(const char *path, char *out, size_t size);

    /* A thread's wake channel: another thread signals it to end the
     * thread's sleep in poll. Made into fds: fds[0] is polled for reading
     * and drained, fds[1] is signalled; both are non-blocking and
     * close-on-exec. One eventfd in both where the host has it, a pipe's
     * two ends elsewhere. On failure nothing is left open. */
    int (*wake_make)(int fds[2]);
    /* Makes the channel readable; 0 also when it was already. Never blocks,
     * and is called from signal handlers too, so a replacement must be
     * async-signal-safe as write is. */
    int (*wake_signal)(int signal_fd);
    /* Takes every signal given so far, so that the channel is no longer
     * readable until the next. Never blocks. */
    int (*wake_drain)(int poll_fd);
    /* Closes what wake_make made. */
    int (*wake_close)(const int fds[2]);
} CompatOsCalls;

/* The table the layer calls through. Assign its entries to replace calls. */
CompatOsCalls *CompatGetOsCalls(void);

/* The host's own calls, for a replacement that forwards to them. */
const CompatOsCalls *CompatHostOsCalls(void);

/* Puts the host's calls back into every entry; an entry that holds the
 * host's call already is not written, so restoring the socket calls never
 * touches the wake entries other threads read. */
void CompatRestoreOsCalls(void);

/*
 * Failures a test makes happen: the k-th call of a kind fails as the host
 * would fail it, whatever the table's entry is. A kind counts the layer's
 * calls of one entry (COMPAT_CALL_MEMORY: the layer's allocation points,
 * and those of a test build that routes its own allocations through
 * CompatInjectedFailure). For walks in the style of an I/O-error loop: arm
 * k = 1, 2, 3, ... and run the same work each time, until a run makes fewer
 * than k calls of the kind and so passed every point.
 */
typedef enum CompatCallKind {
    COMPAT_CALL_SOCKET,     /* tcp_socket */
    COMPAT_CALL_CONNECT,    /* connect_ipv4 */
    COMPAT_CALL_SEND,       /* send_bytes */
    COMPAT_CALL_RECV,       /* recv_bytes */
    COMPAT_CALL_WAKE_MAKE,  /* wake_make: a new thread's wake channel */
    COMPAT_CALL_FILE_OPEN,  /* opening or creating a file */
    COMPAT_CALL_FILE_READ,  /* reading from a file */
    COMPAT_CALL_FILE_WRITE, /* writing to a file */
    COMPAT_CALL_FILE_SYNC,  /* flushing a file to its disk */
    COMPAT_CALL_FILE_CLOSE, /* closing a file */
    COMPAT_CALL_FILE_MOVE,  /* renaming a file over another */
    COMPAT_CALL_FILE_OWNER, /* giving a file another owner or group */
    COMPAT_CALL_FILE_MODE,  /* setting a file's permission bits */
    COMPAT_CALL_MEMORY,     /* an allocation */
    COMPAT_CALL_KINDS
} CompatCallKind;

/* How long an armed failure lasts. */
typedef enum CompatFailMode {
    COMPAT_FAIL_ONCE,      /* the k-th call alone fails */
    COMPAT_FAIL_FROM_THEN, /* the k-th call and every later one fail */
} CompatFailMode;

/* Counts the calls of kind from 0 again and makes the k-th (from 1) fail
 * with the errno value error (ENOMEM for memory). k = 0 disarms the kind.
 * Safe from any thread. */
void CompatFailCall(CompatCallKind kind, unsigned long k, int error, CompatFailMode mode);
/* Disarms every kind. */
void CompatFailNothing(void);
/* The calls of kind made since it was last armed. */
unsigned long CompatCallCount(CompatCallKind kind);
/* Called by the layer before each call of kind: counts it, and returns
 * nonzero with errno set when it is to fail. */
int CompatInjectedFailure(CompatCallKind kind);

#endif /* QV_COMPAT_OS_H */
