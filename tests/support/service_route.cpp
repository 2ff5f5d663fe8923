// The route helpers of fake_service.h. Kept apart from the fake service
// itself, since this side speaks to the layer (winsock2.h) and that side to
// the host's sockets.
#include <compat_seams.h>

#include <cstring>

#include "fake_service.h"
#include "protocol/dotted_quad.h"

namespace {
const uint16_t kServicePort = 80;
}

uint16_t NetworkPort(uint16_t port) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(port >> 8),
                                    static_cast<unsigned char>(port & 0xff)};
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

uint32_t NetworkIpv4(const char *dotted) {
    uint32_t value;
    return compat::automation::parse_ipv4(dotted, &value) ? value : 0;
}

void RouteServiceTo(uint16_t port) {
    CompatRouteConnect(NetworkIpv4(QV_SERVICE_ADDRESS), NetworkPort(kServicePort),
                       NetworkIpv4("127.0.0.1"), NetworkPort(port));
}

void RouteServiceRefused() {
    CompatRouteConnect(NetworkIpv4(QV_SERVICE_ADDRESS), NetworkPort(kServicePort), 0, 0);
}

void ClearServiceRoutes() { CompatClearRoutes(); }
