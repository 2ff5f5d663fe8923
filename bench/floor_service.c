/* A stand-in blacklist service for the floors benchmark (bench/floors.py),
 * kept as plain as a server can be so that it costs every client the same:
 * one connection at a time, blocking calls, no allocation per exchange.
 *
 * It listens on 127.0.0.1 at a port the system picks and prints
 * "port N" on its standard output. For each connection it reads the
 * 1,024-byte request block, sends the "not listed" reply and closes.
 *
 * Standard input is its control channel: the line "count" is answered with
 * "served S bad B" (exchanges completed; requests that were short or did
 * not begin as a request should, or replies that could not be sent), and
 * the end of standard input ends the service, so it never outlives the
 * benchmark that started it. */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "floor_reply.h"

#define REQUEST_SIZE 1024

static const char Reply[] = FLOOR_REPLY;
static const char RequestStart[] = "GET http://";

static atomic_ulong Served;
static atomic_ulong Bad;

/* Reads exactly size bytes unless the peer closes or fails first; returns
 * how many came. */
static size_t ReadFull(int fd, char *buffer, size_t size) {
    size_t got = 0;

    while (got < size) {
        ssize_t n = recv(fd, buffer + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    return got;
}

static int WriteFull(int fd, const char *data, size_t size) {
    size_t sent = 0;

    while (sent < size) {
        ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        sent += (size_t)n;
    }
    return 1;
}

static void *Control(void *unused) {
    char line[64];

    (void)unused;
    while (fgets(line, sizeof line, stdin) != NULL) {
        if (strcmp(line, "count\n") == 0)
            printf("served %lu bad %lu\n", atomic_load(&Served), atomic_load(&Bad));
        else
            printf("unknown\n");
        fflush(stdout);
    }
    /* The benchmark has gone: so does the service. */
    _exit(0);
    return NULL;
}

int main(void) {
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    pthread_t control;
    char request[REQUEST_SIZE];
    int one = 1;
    int listener;

    signal(SIGPIPE, SIG_IGN);
    listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        perror("floor_service: socket");
        return 1;
    }
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 ||
        listen(listener, 128) != 0 ||
        getsockname(listener, (struct sockaddr *)&address, &length) != 0) {
        perror("floor_service: listen");
        return 1;
    }
    printf("port %u\n", (unsigned)ntohs(address.sin_port));
    fflush(stdout);
    if (pthread_create(&control, NULL, Control, NULL) != 0) {
        fprintf(stderr, "floor_service: cannot start the control thread\n");
        return 1;
    }

    for (;;) {
        int fd = accept(listener, NULL, NULL);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            perror("floor_service: accept");
            return 1;
        }
        if (ReadFull(fd, request, sizeof request) == sizeof request &&
            memcmp(request, RequestStart, sizeof RequestStart - 1) == 0 &&
            WriteFull(fd, Reply, sizeof Reply - 1))
            atomic_fetch_add(&Served, 1);
        else
            atomic_fetch_add(&Bad, 1);
        close(fd);
    }
}
