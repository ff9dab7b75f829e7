/*
 * Checks how socket address text is read, at two levels. The first test runs a table through
 * SocketAddr::parse, comparing the printed form of accepted text and the error of refused text.
 * The second gives hosts to config::parse_socket_address and takes inet_pton as the reference, for
 * both the verdict and the resulting bytes.
 */
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/src/runtime/net/socket_addr.hpp"
#include "model/src/config/socket_address.hpp"

namespace {

using wrenfold::net::SocketAddr;

TEST(SocketAddr, ParsesAddressesNotHostNames) {
    struct Case {
        const char* text;
        const char* normal;  // nullptr: refused
    };
    // A port must fit 16 bits, so 65536 is the first value too large. An IPv6 host needs its
    // brackets: in "::1:80" the last colon could belong to either the host or the port.
    const Case cases[] = {
        {"127.0.0.1:921", "127.0.0.1:921"},
        {"0.0.0.0:5880", "0.0.0.0:5880"},
        {"[::1]:5880", "[::1]:5880"},
        {"[fe80::1%2]:80", "[fe80::1%2]:80"},
        {"localhost:921", nullptr},
        {"gspro.local:921", nullptr},
        {"127.0.0.1", nullptr},
        {"127.0.0.1:", nullptr},
        {"127.0.0.1:65536", nullptr},
        {"127.0.0.1:-1", nullptr},
        {"1.2.3:80", nullptr},
        {"::1:80", nullptr},
        {"[::1]80", nullptr},
        {"", nullptr},
        {" 127.0.0.1:921", nullptr},
    };
    for (const auto& c : cases) {
        auto addr = SocketAddr::parse(c.text);
        if (c.normal) {
            // ASSERT leaves the test on failure, so the dereference below is reached only with a
            // value.
            ASSERT_TRUE(addr) << c.text;
            EXPECT_EQ(addr->to_string(), c.normal);
        } else {
            ASSERT_FALSE(addr) << c.text;
            EXPECT_EQ(addr.error(), "invalid socket address syntax");
        }
    }
}

// The portable parser that the configuration checks share reads hosts exactly as the C
// library does.
TEST(SocketAddr, HostsReadAsTheCLibraryReadsThem) {
    const char* v4[] = {"0.0.0.0", "1.2.3.4", "255.255.255.255", "256.0.0.1", "01.2.3.4", "1.02.3.4", "0.0.0.00",
                        "1.2.3", "1.2.3.4.", ".1.2.3.4", "1..2.3", "1.2.3.4.5", "1.2.3.-4", "1.2.3.4 ", "a.b.c.d",
                        "1234.1.1.1", "0x1.1.1.1", ""};
    for (const char* host : v4) {
        in_addr expected{};
        const bool valid = inet_pton(AF_INET, host, &expected) == 1;
        // The port is a fixed valid one, so only the host can decide whether the text is accepted.
        const auto parsed = wrenfold::config::parse_socket_address(std::string(host) + ":1");
        ASSERT_EQ(parsed.has_value(), valid) << host;
        if (valid) {
            EXPECT_EQ(std::memcmp(parsed->bytes.data(), &expected, 4), 0) << host;
        }
    }
    const char* v6[] = {"::", "::1", "1::", "1::2", "::ffff:1.2.3.4", "1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:7:8",
                        "1:2:3:4:5:6:7::", "::2:3:4:5:6:7:8", "1:2:3:4:5:6:7::8", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7",
                        "ABCD:ef01::", "12345::", "1:::2", "1::2::3", ":1::", "1:", ":", "", "::1.2.3", "::1.2.3.4.5",
                        "::01.2.3.4", "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3.4:5", "::a.2.3.4", "g::", "0:0:0:0:0:0:0:0",
                        "fe80::1:2", "::ffff:255.255.255.255", "1::2:3:4:5:6:7", "1::2:3:4:5:6:7:8"};
    for (const char* host : v6) {
        in6_addr expected{};
        const bool valid = inet_pton(AF_INET6, host, &expected) == 1;
        const auto parsed = wrenfold::config::parse_socket_address("[" + std::string(host) + "]:1");
        ASSERT_EQ(parsed.has_value(), valid) << host;
        if (valid) {
            EXPECT_EQ(std::memcmp(parsed->bytes.data(), &expected, 16), 0) << host;
        }
    }
}

}  // namespace
