/*
 * Converts socket addresses between text, the kernel's structs and one sockaddr_storage that holds
 * either family. The family field picks the struct through which the storage is read; whatever is
 * not AF_INET is read as IPv6. Ports are stored in network order and swapped on the way in and
 * out. Equality compares the to_string text, so port and scope count there, while host leaves both
 * out.
 */
#include "app/src/runtime/net/socket_addr.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>

#include "model/src/config/socket_address.hpp"

namespace wrenfold::net {

std::uint16_t SocketAddr::port() const {
    if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
}

std::string SocketAddr::to_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
        return std::string(buf) + ":" + std::to_string(port());
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    // The brackets keep the colons of the address apart from the one before the port.
    std::string out = "[" + std::string(buf);
    if (in6->sin6_scope_id != 0) out += "%" + std::to_string(in6->sin6_scope_id);
    return out + "]:" + std::to_string(port());
}

std::string SocketAddr::host() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, buf, sizeof buf);
        return buf;
    }
    const auto& a = reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
    // A mapped address carries its IPv4 part in the last 4 of its 16 bytes, hence the offset 12.
    if (IN6_IS_ADDR_V4MAPPED(&a)) inet_ntop(AF_INET, &a.s6_addr[12], buf, sizeof buf);
    else inet_ntop(AF_INET6, &a, buf, sizeof buf);
    return buf;
}

tl::expected<SocketAddr, std::string> SocketAddr::parse(std::string_view text) {
    // One parser for the configuration's checks and for binding and connecting.
    const auto parts = config::parse_socket_address(text);
    // The parser's error text is passed on unchanged.
    if (!parts) return tl::unexpected(parts.error());
    SocketAddr addr;
    if (parts->v6) {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, parts->bytes.data(), 16);
        in6.sin6_port = htons(parts->port);
        in6.sin6_scope_id = parts->scope;
        // Filled in as its own type and then copied, which leaves the rest of the storage zero.
        // `length` is the size of the IPv6 struct, as bind and connect expect, not that of the
        // storage.
        std::memcpy(&addr.storage, &in6, sizeof in6);
        addr.length = sizeof in6;
        return addr;
    }
    sockaddr_in in{};
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_addr, parts->bytes.data(), 4);
    in.sin_port = htons(parts->port);
    std::memcpy(&addr.storage, &in, sizeof in);
    addr.length = sizeof in;
    return addr;
}

SocketAddr SocketAddr::from_native(const sockaddr* native, socklen_t length) {
    SocketAddr addr;
    // The copy stops at the size of the storage, however long the caller says the address is.
    std::memcpy(&addr.storage, native, std::min<std::size_t>(length, sizeof addr.storage));
    addr.length = length;
    return addr;
}

}  // namespace wrenfold::net
