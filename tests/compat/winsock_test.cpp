// The Winsock calls the blacklist client makes, as a caller sees them: an
// exchange over loopback, the error each refused call sets, and a socket that
// outlives the thread that made it. On Windows this file is built against
// the real calls, with none of the test seams between.
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_service.h"
#include "test_sockets.h"
#include "wine_check.h"

namespace {

// socket() as a call that fails or not; one that was made is closed.
int MadeSocket(int family, int type) {
    SOCKET s = socket(family, type, 0);
    if (s == INVALID_SOCKET) return SOCKET_ERROR;
    closesocket(s);
    return 0;
}

class Winsock : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);
        EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
    }
    void TearDown() override { EXPECT_EQ(WSACleanup(), 0); }
};

// The client's whole exchange: connect, send the block, receive until the
// service closes, close.
TEST_F(Winsock, AnExchangeOverLoopback) {
    FakeService service;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_EQ(Connect(s, "127.0.0.1", service.port()), 0) << WSAGetLastError();
    const std::string line = "GET http://x/api?ip=10.0.0.1\n\r\n";
    std::string request(FakeService::kRequestSize, '\0');
    request.replace(0, line.size(), line);
    EXPECT_EQ(send(s, request.data(), static_cast<int>(request.size()), 0),
              static_cast<int>(request.size()));
    std::string reply;
    char buf[100];
    int n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) reply.append(buf, n);
    EXPECT_EQ(n, 0) << "the service's close ends the reply: " << WSAGetLastError();
    EXPECT_EQ(reply, FakeService::ReplyText(false));
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), 0) << "and every receive after it";
    EXPECT_EQ(closesocket(s), 0);
    ASSERT_TRUE(service.WaitForRequests(1));
    EXPECT_EQ(service.Requests()[0], request);
}

// Where a row of refused calls holds: the layer makes stream sockets alone,
// where Win32 makes others; Wine answers WSAEADDRNOTAVAIL to a connect whose
// address is short or of another family, where Microsoft documents the
// errors the rows give.
enum Holds { kEverywhere, kLayerOnly, kNotOnWine };

TEST_F(Winsock, RefusedCallsSetTheirError) {
    FakeService deaf;
    deaf.StopListening();
    const uint16_t deaf_port = deaf.port();
    SOCKET open = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(open, INVALID_SOCKET);
    SOCKET closed = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(closesocket(closed), 0);
    struct Call {
        const char *name;
        int (*run)(SOCKET open, SOCKET closed, uint16_t deaf_port);
        int error;
        Holds holds;
    } calls[] = {
        {"socket, family 99", [](SOCKET, SOCKET, uint16_t) { return MadeSocket(99, SOCK_STREAM); },
         WSAEAFNOSUPPORT, kEverywhere},
        {"socket, datagram", [](SOCKET, SOCKET, uint16_t) { return MadeSocket(AF_INET, 2); },
         WSAESOCKTNOSUPPORT, kLayerOnly},
        {"connect, closed socket",
         [](SOCKET, SOCKET closed, uint16_t) { return Connect(closed, "127.0.0.1", 9); },
         WSAENOTSOCK, kEverywhere},
        {"connect, short address",
         [](SOCKET open, SOCKET, uint16_t) {
             sockaddr_in sa = Endpoint("127.0.0.1", 9);
             return connect(open, reinterpret_cast<sockaddr *>(&sa), 8);
         },
         WSAEFAULT, kNotOnWine},
        {"connect, family 99",
         [](SOCKET open, SOCKET, uint16_t) {
             sockaddr_in sa = Endpoint("127.0.0.1", 9);
             sa.sin_family = 99;
             return connect(open, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
         },
         WSAEAFNOSUPPORT, kNotOnWine},
        {"connect, nobody listening",
         [](SOCKET, SOCKET, uint16_t deaf_port) {
             SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
             int rc = Connect(s, "127.0.0.1", deaf_port);
             int error = WSAGetLastError();
             closesocket(s);
             SetLastError(static_cast<DWORD>(error));
             return rc;
         },
         WSAECONNREFUSED, kEverywhere},
        {"send, closed socket",
         [](SOCKET, SOCKET closed, uint16_t) { return send(closed, "abcd", 4, 0); }, WSAENOTSOCK,
         kEverywhere},
        {"send, negative length",
         [](SOCKET open, SOCKET, uint16_t) { return send(open, "abcd", -1, 0); }, WSAEINVAL,
         kEverywhere},
        {"recv, closed socket",
         [](SOCKET, SOCKET closed, uint16_t) {
             char b[4];
             return recv(closed, b, 4, 0);
         },
         WSAENOTSOCK, kEverywhere},
        {"closesocket, closed socket",
         [](SOCKET, SOCKET closed, uint16_t) { return closesocket(closed); }, WSAENOTSOCK,
         kEverywhere},
    };
    for (const Call &c : calls) {
#ifdef _WIN32
        if (c.holds == kLayerOnly) continue;
#endif
        if (c.holds == kNotOnWine && RunningOnWine()) continue;
        SetLastError(0);
        const int result = c.run(open, closed, deaf_port);
        const int wsa_error = WSAGetLastError();
        const DWORD last_error = GetLastError();
        EXPECT_EQ(result, SOCKET_ERROR) << c.name;
        EXPECT_EQ(wsa_error, c.error) << c.name;
        EXPECT_EQ(last_error, static_cast<DWORD>(c.error))
            << c.name << ": one error value for both";
    }
    EXPECT_EQ(closesocket(open), 0);
}

// A SOCKET is the process's: the end of the thread that made it does not
// close it; closesocket does.
SOCKET thread_socket = INVALID_SOCKET;

DWORD WINAPI OpenAndReturn(LPVOID) {
    thread_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return thread_socket == INVALID_SOCKET ? 1 : 0;
}

TEST_F(Winsock, ASocketOutlivesTheThreadThatMadeIt) {
    HANDLE h = CreateThread(nullptr, 0, OpenAndReturn, nullptr, 0, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 0u) << "the thread made its socket";
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(closesocket(thread_socket), 0) << "the thread's socket is still open";
    EXPECT_EQ(closesocket(thread_socket), SOCKET_ERROR) << "and closed once";
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

}  // namespace
