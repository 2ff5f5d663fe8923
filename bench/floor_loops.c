/* The two floors of the floors benchmark (bench/floors.py): the least a
 * run can cost, made with plain blocking POSIX calls.
 *
 *   floor_loops raw PORT COUNT
 *       COUNT exchanges with the service at 127.0.0.1:PORT, one after
 *       another, each over a connection of its own: connect, send the
 *       1,024-byte request block for 10.20.a.b (the addresses of the line
 *       10.20.*.* in order), receive until the service closes, close.
 *   floor_loops floor PORT COUNT
 *       The same, plus after each exchange a synchronous hand-off of the
 *       result line to a second thread, which takes it and answers while
 *       the first waits (a mutex and two condition variables): what the
 *       design's synchronous LB_ADDSTRING to the UI thread costs at least
 *       without spinning.
 *
 * Each reply is checked (the verdict byte 'n' at offset 53, the whole
 * reply there); on success it prints "wall_ns N", the time from the first
 * exchange to the last answer, and exits 0. Anything else is a failure:
 * a message on standard error and exit code 1. The benchmark takes the
 * CPU time of the whole process from wait4. */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "floor_reply.h"

#ifndef QV_SERVICE_HOST
#define QV_SERVICE_HOST "api.stopforumspam.org"
#endif

#define REQUEST_SIZE 1024
#define REPLY_SIZE 2048
#define VERDICT_OFFSET 53
#define LINE_SIZE 100
#define EXPECTED_REPLY_LENGTH ((int)sizeof(FLOOR_REPLY) - 1)

/* A result line as the program writes one for these addresses, in GBK:
 * "ip %s   不在黑名单   局域网 对方和您在同一内部网". */
static const char LineFormat[] =
    "ip %s   \xb2\xbb\xd4\xda\xba\xda\xc3\xfb\xb5\xa5   \xbe\xd6\xd3\xf2\xcd\xf8 "
    "\xb6\xd4\xb7\xbd\xba\xcd\xc4\xfa\xd4\xda\xcd\xac\xd2\xbb\xc4\xda\xb2\xbf\xcd\xf8";

/* ---- the hand-off: one line at a time, the giver waits for the answer ---- */

static pthread_mutex_t HandOffLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t LineGiven = PTHREAD_COND_INITIALIZER;
static pthread_cond_t LineTaken = PTHREAD_COND_INITIALIZER;
static const char *GivenLine; /* non-null while a line waits to be taken */
static int Answered;
static int Finished;
static unsigned long LinesTaken;
static char TakenLine[LINE_SIZE];

static void *Taker(void *unused) {
    (void)unused;
    pthread_mutex_lock(&HandOffLock);
    for (;;) {
        while (GivenLine == NULL && !Finished) pthread_cond_wait(&LineGiven, &HandOffLock);
        if (GivenLine == NULL) break;
        /* Take a copy, as the list does: the giver's buffer is reused. */
        strncpy(TakenLine, GivenLine, sizeof TakenLine - 1);
        LinesTaken++;
        GivenLine = NULL;
        Answered = 1;
        pthread_cond_signal(&LineTaken);
    }
    pthread_mutex_unlock(&HandOffLock);
    return NULL;
}

static void HandOff(const char *line) {
    pthread_mutex_lock(&HandOffLock);
    GivenLine = line;
    Answered = 0;
    pthread_cond_signal(&LineGiven);
    while (!Answered) pthread_cond_wait(&LineTaken, &HandOffLock);
    pthread_mutex_unlock(&HandOffLock);
}

static void EndTaker(pthread_t taker) {
    pthread_mutex_lock(&HandOffLock);
    Finished = 1;
    pthread_cond_signal(&LineGiven);
    pthread_mutex_unlock(&HandOffLock);
    pthread_join(taker, NULL);
}

/* ---- one exchange ---- */

static void Fail(const char *what, unsigned long i) {
    fprintf(stderr, "floor_loops: exchange %lu: %s: %s\n", i, what, errno ? strerror(errno) : "");
    exit(1);
}

/* Returns the number of reply bytes received. */
static int Exchange(const struct sockaddr_in *service, const char *request, char *reply,
                    unsigned long i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int received = 0, sent = 0;
    ssize_t n;

    if (fd < 0) Fail("socket", i);
    while (connect(fd, (const struct sockaddr *)service, sizeof *service) != 0)
        if (errno != EINTR) Fail("connect", i);
    while (sent < REQUEST_SIZE) {
        n = send(fd, request + sent, REQUEST_SIZE - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("send", i);
        sent += (int)n;
    }
    while (received < REPLY_SIZE) {
        n = recv(fd, reply + received, REPLY_SIZE - received, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("recv", i);
        if (n == 0) break;
        received += (int)n;
    }
    close(fd);
    return received;
}

static long long NowNs(void) {
    struct timespec ts;

    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char **argv) {
    static char request[REQUEST_SIZE];
    static char reply[REPLY_SIZE];
    char address[16], line[LINE_SIZE];
    struct sockaddr_in service;
    pthread_t taker;
    unsigned long count, i;
    long long start, wall;
    int floor, port;

    if (argc != 4 || (strcmp(argv[1], "raw") != 0 && strcmp(argv[1], "floor") != 0)) {
        fprintf(stderr, "usage: floor_loops raw|floor PORT COUNT\n");
        return 2;
    }
    floor = strcmp(argv[1], "floor") == 0;
    port = atoi(argv[2]);
    count = strtoul(argv[3], NULL, 10);
    if (port <= 0 || port > 65535 || count == 0 || count > 65536) {
        fprintf(stderr, "floor_loops: bad port or count\n");
        return 2;
    }
    memset(&service, 0, sizeof service);
    service.sin_family = AF_INET;
    service.sin_port = htons((unsigned short)port);
    service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (floor && pthread_create(&taker, NULL, Taker, NULL) != 0) {
        fprintf(stderr, "floor_loops: cannot start the second thread\n");
        return 1;
    }

    start = NowNs();
    for (i = 0; i < count; i++) {
        snprintf(address, sizeof address, "10.20.%lu.%lu", i >> 8, i & 255);
        memset(request, 0, sizeof request);
        snprintf(request, sizeof request, "GET http://%s/api?ip=%s\n\r\n", QV_SERVICE_HOST,
                 address);
        errno = 0;
        if (Exchange(&service, request, reply, i) != EXPECTED_REPLY_LENGTH ||
            reply[VERDICT_OFFSET] != 'n')
            Fail("not the service's reply", i);
        if (floor) {
            snprintf(line, sizeof line, LineFormat, address);
            HandOff(line);
        }
    }
    wall = NowNs() - start;

    if (floor) {
        EndTaker(taker);
        if (LinesTaken != count) {
            fprintf(stderr, "floor_loops: %lu lines handed off, %lu taken\n", count, LinesTaken);
            return 1;
        }
    }
    printf("wall_ns %lld\n", wall);
    return 0;
}
