// IPv4 addresses as people and test harnesses write them: "a.b.c.d", four
// decimal parts of 0 to 255, and "a.b.c.d:port". The whole text must be
// the address: no sign, space or anything else before, between or after.
//
// Leading zeros are taken, and are decimal ("010" is 10, not inet_addr's
// octal 8): the readers this replaces took them so, and a QV_ROUTES value
// or a route request written that way keeps meaning what it meant.
//
// Plain C++ with no host or layer in it, like wire_text.h: the automation
// back end's route request and the Win32 driver's, the layer's start-up
// (QV_ROUTES) and test support all read addresses with this one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace compat {
namespace automation {

namespace dotted_quad_detail {

// Reads a run of decimal digits at text[*at] no greater than max.
inline bool read_decimal(std::string_view text, size_t *at, unsigned max, unsigned *value) {
    const size_t start = *at;
    unsigned v = 0;
    for (; *at < text.size() && text[*at] >= '0' && text[*at] <= '9'; ++*at) {
        v = v * 10 + static_cast<unsigned>(text[*at] - '0');
        if (v > max) return false;  // before it could overflow
    }
    *value = v;
    return *at > start;
}

// Reads the four parts at the start of text; *at is where they end.
inline bool read_quad(std::string_view text, size_t *at, uint32_t *addr) {
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && (*at >= text.size() || text[(*at)++] != '.')) return false;
        unsigned part;
        if (!read_decimal(text, at, 255, &part)) return false;
        bytes[i] = static_cast<unsigned char>(part);
    }
    std::memcpy(addr, bytes, 4);  // network order: the first part first
    return true;
}

}  // namespace dotted_quad_detail

// "a.b.c.d" to the address in network byte order (as in_addr holds it).
inline bool parse_ipv4(std::string_view text, uint32_t *addr) {
    size_t at = 0;
    uint32_t a;
    if (!dotted_quad_detail::read_quad(text, &at, &a) || at != text.size()) return false;
    *addr = a;
    return true;
}

// "a.b.c.d:port" to the address in network byte order and the port, a
// decimal 0 to 65535, as a number (host order).
inline bool parse_ipv4_port(std::string_view text, uint32_t *addr, uint16_t *port) {
    size_t at = 0;
    uint32_t a;
    unsigned p;
    if (!dotted_quad_detail::read_quad(text, &at, &a) || at >= text.size() || text[at++] != ':' ||
        !dotted_quad_detail::read_decimal(text, &at, 65535, &p) || at != text.size())
        return false;
    *addr = a;
    *port = static_cast<uint16_t>(p);
    return true;
}

}  // namespace automation
}  // namespace compat
