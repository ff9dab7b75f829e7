#include <gtest/gtest.h>

#include "app/src/runtime/net/socket_addr.hpp"

namespace {

using wrenfold::net::SocketAddr;

TEST(SocketAddr, ParsesAddressesNotHostNames) {
    struct Case {
        const char* text;
        const char* normal;  // nullptr: refused
    };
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
            ASSERT_TRUE(addr) << c.text;
            EXPECT_EQ(addr->to_string(), c.normal);
        } else {
            ASSERT_FALSE(addr) << c.text;
            EXPECT_EQ(addr.error(), "invalid socket address syntax");
        }
    }
}

}  // namespace
