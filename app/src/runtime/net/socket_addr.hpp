#pragma once
// Socket addresses as the configuration writes them: an IPv4 address and port, or an IPv6
// address in brackets (optionally with a scope) and port. Host names are never looked up.

#include <cstdint>
#include <string>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

#include <tl/expected.hpp>

namespace wrenfold::net {

struct SocketAddr {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    std::uint16_t port() const;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }

    // "127.0.0.1:921", "[::1]:5880", "[fe80::1%2]:80".
    std::string to_string() const;
    // The address alone, without the port: "127.0.0.1", "::1". An IPv4 address that an IPv6
    // socket reports mapped ("::ffff:127.0.0.1") is given as IPv4, so one host has one text.
    std::string host() const;

    // Error: "invalid socket address syntax".
    static tl::expected<SocketAddr, std::string> parse(std::string_view text);

    static SocketAddr from_native(const sockaddr* addr, socklen_t length);
    friend bool operator==(const SocketAddr& a, const SocketAddr& b) { return a.to_string() == b.to_string(); }
};

}  // namespace wrenfold::net
