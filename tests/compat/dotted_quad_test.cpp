// protocol/dotted_quad.h: the one reader of "a.b.c.d" and "a.b.c.d:port" that
// QV_ROUTES, the automation `route` request and test support share.
#include "protocol/dotted_quad.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using Bytes = std::array<unsigned char, 4>;

Bytes BytesOf(uint32_t addr) {
    Bytes b;
    std::memcpy(b.data(), &addr, 4);
    return b;
}

struct AddressCase {
    const char *text;
    bool ok;
    Bytes bytes;  // in network order: the first part first
};

TEST(DottedQuad, Addresses) {
    const AddressCase cases[] = {
        // Valid.
        {"1.2.3.4", true, {1, 2, 3, 4}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"127.0.0.1", true, {127, 0, 0, 1}},
        // Leading zeros are decimal, not octal.
        {"010.001.0.0255", true, {10, 1, 0, 255}},
        {"00000000000000000000001.2.3.4", true, {1, 2, 3, 4}},
        // Out of range, also where 32 or 64 bits would wrap to a small number.
        {"256.0.0.1", false, {}},
        {"1.2.3.256", false, {}},
        {"1.2.3.1000", false, {}},
        {"4294967296.0.0.1", false, {}},
        {"1.2.3.18446744073709551617", false, {}},
        // Too few or too many parts, or a part left out.
        {"1.2.3", false, {}},
        {"1", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1..3.4", false, {}},
        {".1.2.3", false, {}},
        {"1.2.3.", false, {}},
        {"1.2.3.4.", false, {}},
        // Junk: signs, spaces, other characters, other forms.
        {"+1.2.3.4", false, {}},
        {"1.2.3.-4", false, {}},
        {"-0.1.2.3", false, {}},
        {" 1.2.3.4", false, {}},
        {"1. 2.3.4", false, {}},
        {"1.2.3.4 ", false, {}},
        {"1.2.3.4\n", false, {}},
        {"1.2.3.4x", false, {}},
        {"0x7f.0.0.1", false, {}},
        {"a.b.c.d", false, {}},
        {"1.2.3.4:80", false, {}},
        // Empty.
        {"", false, {}},
        {"...", false, {}},
    };
    for (const AddressCase &c : cases) {
        uint32_t addr = 0;
        ASSERT_EQ(compat::automation::parse_ipv4(c.text, &addr), c.ok)
            << "input: \"" << c.text << "\"";
        if (!c.ok) continue;
        EXPECT_EQ(BytesOf(addr), c.bytes) << "input: \"" << c.text << "\"";
    }
}

struct EndpointCase {
    const char *text;
    bool ok;
    Bytes bytes;
    uint16_t port;  // a number, host order
};

TEST(DottedQuad, AddressesWithPorts) {
    const EndpointCase cases[] = {
        {"127.0.0.1:80", true, {127, 0, 0, 1}, 80},
        {"1.2.3.4:0", true, {1, 2, 3, 4}, 0},
        {"1.2.3.4:65535", true, {1, 2, 3, 4}, 65535},
        {"1.2.3.4:08080", true, {1, 2, 3, 4}, 8080},
        {"1.2.3.4:65536", false, {}, 0},
        {"1.2.3.4:4294967376", false, {}, 0},  // 2^32 + 80
        {"1.2.3.4", false, {}, 0},
        {"1.2.3.4:", false, {}, 0},
        {":80", false, {}, 0},
        {"1.2.3:80", false, {}, 0},
        {"256.2.3.4:80", false, {}, 0},
        {"1.2.3.4:+80", false, {}, 0},
        {"1.2.3.4: 80", false, {}, 0},
        {"1.2.3.4:80 ", false, {}, 0},
        {"1.2.3.4:80x", false, {}, 0},
        {"1.2.3.4:80:81", false, {}, 0},
        {"1.2.3.4::80", false, {}, 0},
        {"1.2.3.4.80", false, {}, 0},
        {"", false, {}, 0},
    };
    for (const EndpointCase &c : cases) {
        uint32_t addr = 0;
        uint16_t port = 0;
        ASSERT_EQ(compat::automation::parse_ipv4_port(c.text, &addr, &port), c.ok)
            << "input: \"" << c.text << "\"";
        if (!c.ok) continue;
        EXPECT_EQ(BytesOf(addr), c.bytes) << "input: \"" << c.text << "\"";
        EXPECT_EQ(port, c.port) << "input: \"" << c.text << "\"";
    }
}

}  // namespace
