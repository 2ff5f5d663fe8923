/*
 * Routes the layer's socket calls to in-memory handlers. The constructor overwrites entries of
 * CompatGetOsCalls() with MemoryNetworkCalls' static functions, and the destructor calls
 * CompatRestoreOsCalls. The handlers reach the live network through installed and take its mutex_,
 * and the per-descriptor state sits in exchanges. Sends collect the request, and the first receive
 * parses its address, records it and fixes the reply, which later receives drain.
 */
#include "memory_network.h"

#include <compat_os.h>
#include <errno.h>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstring>
#include <map>

#include "fake_service.h"

namespace {

// Set by the constructor and cleared by the destructor; handlers use it unchecked, so they may run
// only while a MemoryNetwork exists.
MemoryNetwork *installed = nullptr;

// Per descriptor: the request so far and what is left of the reply.
struct Exchange {
    std::string request;
    std::string reply;
    bool answered = false;
    bool receive_blocked = false;  // the first receive said "would block" already
    int peer = -1;                 // the other end of a would-block descriptor
};
// File-level and shared by all threads; guarded by the installed network's mutex_.
std::map<int, Exchange> exchanges;
// Counter descriptors start at 1048576 and only increase, so no two of them repeat.
int next_fd = 1 << 20;  // far above any real descriptor

}  // namespace

struct MemoryNetworkCalls {
    static int tcp_socket() {
        std::lock_guard<std::mutex> lock(installed->mutex_);
        Exchange e;
        int fd = next_fd++;
#ifndef _WIN32
        if (installed->would_block_) {
            // A connected pair with a byte waiting: the descriptor polls
            // readable and writable at once, so every wait on it ends.
            int pair[2];
            // If either step fails, -1 is returned and no exchange is recorded.
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
            const char byte = 0;
            if (write(pair[1], &byte, 1) != 1) {
                close(pair[0]);
                close(pair[1]);
                return -1;
            }
            // The caller gets one end; the other is kept in peer so that close_fd can close both.
            fd = pair[0];
            e.peer = pair[1];
        }
#endif
        exchanges[fd] = e;
        return fd;
    }
    // Every attempt takes the next number, refused or not, so Connections() counts both. Refusal
    // is checked before would-block, so a refused connection reports ECONNREFUSED in either mode.
    static int connect_ipv4(int, uint32_t, uint16_t) {
        std::lock_guard<std::mutex> lock(installed->mutex_);
        size_t number = installed->connections_++;
        if (installed->refused_ && installed->refused_(number)) {
            errno = ECONNREFUSED;
            return -1;
        }
        if (installed->would_block_) {
            errno = EINPROGRESS;
            return -1;
        }
        return 0;
    }
    static int pending_error(int) { return 0; }
    // Accepts every byte at once, so the request builds up over however many sends the layer
    // makes.
    static ptrdiff_t send_bytes(int fd, const void *data, size_t len) {
        std::lock_guard<std::mutex> lock(installed->mutex_);
        exchanges[fd].request.append(static_cast<const char *>(data), len);
        return static_cast<ptrdiff_t>(len);
    }
    // The reply is fixed by the first receive that gets past the would-block step, from the
    // request collected so far. For example, with a 60-byte reply and len 16, receives return 16,
    // 16, 16 and 12, and then 0, which reads as end of stream.
    static ptrdiff_t recv_bytes(int fd, void *data, size_t len) {
        std::function<void(size_t)> on_answer;
        size_t answered = 0;
        ptrdiff_t n;
        {
            std::lock_guard<std::mutex> lock(installed->mutex_);
            Exchange &e = exchanges[fd];
            if (installed->would_block_ && !e.receive_blocked) {
                e.receive_blocked = true;
                errno = EAGAIN;
                return -1;
            }
            if (!e.answered) {
                e.answered = true;
                std::string address = RequestAddress(e.request);
                installed->addresses_.push_back(address);
                bool listed = installed->listed_ && installed->listed_(address);
                e.reply = installed->raw_ ? installed->raw_reply_ : FakeService::ReplyText(listed);
                on_answer = installed->on_answer_;
                answered = installed->addresses_.size();
            }
            n = static_cast<ptrdiff_t>(std::min(len, e.reply.size()));
            memcpy(data, e.reply.data(), static_cast<size_t>(n));
            e.reply.erase(0, static_cast<size_t>(n));
        }
        // Runs after the lock is released so the callback may re-enter the layer, and only for the
        // receive that fixed the reply.
        if (on_answer) on_answer(answered);
        return n;
    }
    // Unknown descriptors succeed quietly. Counter descriptors were never real, so only a
    // would-block pair has real ends to close.
    static int close_fd(int fd) {
        std::lock_guard<std::mutex> lock(installed->mutex_);
        auto it = exchanges.find(fd);
        if (it == exchanges.end()) return 0;
#ifndef _WIN32
        if (it->second.peer >= 0) {
            close(it->second.peer);
            close(fd);
        }
#endif
        exchanges.erase(it);
        return 0;
    }
};

// Clears exchanges left by any earlier network, and sets installed before the handlers are put in
// place.
MemoryNetwork::MemoryNetwork() {
    installed = this;
    exchanges.clear();
    CompatOsCalls *calls = CompatGetOsCalls();
    calls->tcp_socket = MemoryNetworkCalls::tcp_socket;
    calls->connect_ipv4 = MemoryNetworkCalls::connect_ipv4;
    calls->pending_error = MemoryNetworkCalls::pending_error;
    calls->send_bytes = MemoryNetworkCalls::send_bytes;
    calls->recv_bytes = MemoryNetworkCalls::recv_bytes;
    calls->close_fd = MemoryNetworkCalls::close_fd;
}

// The calls are restored before the state is cleared, so no new handler call reaches cleared
// entries.
MemoryNetwork::~MemoryNetwork() {
    CompatRestoreOsCalls();
    exchanges.clear();
    installed = nullptr;
}

void MemoryNetwork::SetListed(std::function<bool(const std::string &)> listed) {
    std::lock_guard<std::mutex> lock(mutex_);
    listed_ = std::move(listed);
}

void MemoryNetwork::SetRefused(std::function<bool(size_t)> refused) {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_ = std::move(refused);
}

void MemoryNetwork::SetWouldBlock(bool would_block) {
    std::lock_guard<std::mutex> lock(mutex_);
    would_block_ = would_block;
}

void MemoryNetwork::SetOnAnswer(std::function<void(size_t)> on_answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_answer_ = std::move(on_answer);
}

// raw_ stays true for the rest of this network's life; nothing here resets it.
void MemoryNetwork::SetRawReply(const std::string &bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    raw_reply_ = bytes;
    raw_ = true;
}

std::vector<std::string> MemoryNetwork::Addresses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return addresses_;
}

size_t MemoryNetwork::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

std::string RequestAddress(const std::string &request) {
    static const char kField[] = "/api?ip=";
    size_t at = request.find(kField);
    if (at == std::string::npos) return std::string();
    at += sizeof kField - 1;
    size_t end = request.find('\n', at);
    return request.substr(at, end == std::string::npos ? std::string::npos : end - at);
}
