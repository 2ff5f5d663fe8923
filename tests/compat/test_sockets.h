// Addresses and connects for the layer's socket tests.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <cstring>

#include "fake_service.h"

// Zeroed first, so sin_zero and any padding start at zero before the family, port and address are
// filled in.
inline sockaddr_in Endpoint(const char *addr, uint16_t port) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = NetworkPort(port);
    sa.sin_addr.s_addr = NetworkIpv4(addr);
    return sa;
}

// Returns connect's own result, 0 or SOCKET_ERROR, and leaves its error for WSAGetLastError.
inline int Connect(SOCKET s, const char *addr, uint16_t port) {
    sockaddr_in sa = Endpoint(addr, port);
    return connect(s, reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
}
