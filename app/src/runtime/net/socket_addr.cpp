#include "app/src/runtime/net/socket_addr.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <charconv>
#include <cstring>

namespace wrenfold::net {
namespace {

constexpr const char* kSyntax = "invalid socket address syntax";

bool parse_port(std::string_view text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Strict dotted quad: four decimal parts, no leading zeros (inet_pton agrees).
bool parse_v4(std::string_view text, in_addr& out) {
    if (text.size() > 15) return false;
    char buf[16] = {};
    std::memcpy(buf, text.data(), text.size());
    return inet_pton(AF_INET, buf, &out) == 1;
}

}  // namespace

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
    std::string out = "[" + std::string(buf);
    if (in6->sin6_scope_id != 0) out += "%" + std::to_string(in6->sin6_scope_id);
    return out + "]:" + std::to_string(port());
}

tl::expected<SocketAddr, std::string> SocketAddr::parse(std::string_view text) {
    SocketAddr addr;
    std::uint16_t port = 0;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return tl::unexpected(kSyntax);
        if (!parse_port(text.substr(close + 2), port)) return tl::unexpected(kSyntax);
        std::string_view host = text.substr(1, close - 1);
        std::uint32_t scope = 0;
        if (const auto pct = host.find('%'); pct != std::string_view::npos) {
            const std::string_view scope_text = host.substr(pct + 1);
            host = host.substr(0, pct);
            if (scope_text.empty()) return tl::unexpected(kSyntax);
            auto [p, ec] = std::from_chars(scope_text.data(), scope_text.data() + scope_text.size(), scope);
            if (ec != std::errc{} || p != scope_text.data() + scope_text.size()) return tl::unexpected(kSyntax);
        }
        if (host.size() >= INET6_ADDRSTRLEN) return tl::unexpected(kSyntax);
        char buf[INET6_ADDRSTRLEN] = {};
        std::memcpy(buf, host.data(), host.size());
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, buf, &in6.sin6_addr) != 1) return tl::unexpected(kSyntax);
        in6.sin6_port = htons(port);
        in6.sin6_scope_id = scope;
        std::memcpy(&addr.storage, &in6, sizeof in6);
        addr.length = sizeof in6;
        return addr;
    }
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return tl::unexpected(kSyntax);
    if (!parse_port(text.substr(colon + 1), port)) return tl::unexpected(kSyntax);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    if (!parse_v4(text.substr(0, colon), in.sin_addr)) return tl::unexpected(kSyntax);
    in.sin_port = htons(port);
    std::memcpy(&addr.storage, &in, sizeof in);
    addr.length = sizeof in;
    return addr;
}

SocketAddr SocketAddr::from_native(const sockaddr* native, socklen_t length) {
    SocketAddr addr;
    std::memcpy(&addr.storage, native, std::min<std::size_t>(length, sizeof addr.storage));
    addr.length = length;
    return addr;
}

}  // namespace wrenfold::net
