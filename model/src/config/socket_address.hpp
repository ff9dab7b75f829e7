#pragma once
// Socket addresses as the configuration writes them: an IPv4 address and port, or an IPv6
// address in brackets (optionally with a numeric scope) and port. Host names are never
// accepted and nothing is looked up. Plain text work, so the dashboard can check addresses
// with the same rules the running system binds and connects by.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace wrenfold::config {

inline constexpr std::string_view invalid_socket_address = "invalid socket address syntax";

struct SocketAddressParts {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 uses the first four
    std::uint16_t port = 0;
    std::uint32_t scope = 0;  // IPv6 only
};

// "127.0.0.1:921", "[::1]:5880", "[fe80::1%2]:80". Error: "invalid socket address syntax".
tl::expected<SocketAddressParts, std::string> parse_socket_address(std::string_view text);

}  // namespace wrenfold::config
