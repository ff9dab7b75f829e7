/*
 * Detects when the GSPro link's target is one of this program's own Open Connect listeners and
 * holds the link back while that lasts. Socket addresses of both families are reduced to one
 * 16-byte form, the target's wildcard is replaced by loopback, and the result is compared with
 * each listener. The waiting function repeats that comparison against a freshly read listener
 * list, reporting the clash once at the start and withdrawing its standing alert when the clash
 * ends.
 */
#include "app/src/actors/gspro/self_link.hpp"

#include <netinet/in.h>

#include <array>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "app/src/actors/gspro/actor.hpp"
#include "app/src/runtime/logging.hpp"
#include "model/src/config/section_kind_rows.hpp"

namespace wrenfold::actors::gspro {
namespace {

// An address as IPv6 bytes, IPv4 ones mapped (::ffff:a.b.c.d), so both families compare alike.
struct Ip {
    std::array<unsigned char, 16> bytes{};
    bool v4 = false;  // an IPv4 address, written either way

    bool unspecified() const {
        static constexpr std::array<unsigned char, 12> zero{};
        const bool rest_zero = std::memcmp(bytes.data() + 12, zero.data(), 4) == 0;
        // A mapped IPv4 address has 0xff in bytes 10 and 11, so only its last four bytes can be
        // tested for zero.
        return v4 ? rest_zero : std::memcmp(bytes.data(), zero.data(), 12) == 0 && rest_zero;
    }
    bool loopback() const {
        // The whole 127.x.x.x range is loopback for IPv4, whereas IPv6 has the single address ::1.
        if (v4) return bytes[12] == 127;
        static constexpr std::array<unsigned char, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return bytes == one;
    }
};

Ip ip_of(const net::SocketAddr& a) {
    Ip ip;
    if (a.family() == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&a.storage);
        ip.bytes[10] = ip.bytes[11] = 0xff;
        std::memcpy(ip.bytes.data() + 12, &in->sin_addr, 4);
        ip.v4 = true;
        return ip;
    }
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a.storage);
    std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
    // An IPv4 address written as ::ffff:a.b.c.d in an IPv6 socket address is flagged as IPv4, so
    // it compares equal to its plain form.
    ip.v4 = IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr);
    return ip;
}

// Where a connection to `ip` goes: the wildcard connects to this machine's loopback.
Ip destination(Ip ip) {
    if (!ip.unspecified()) return ip;
    if (ip.v4) {
        // The other two bytes are already zero, which makes this 127.0.0.1.
        ip.bytes[12] = 127;
        ip.bytes[15] = 1;
    } else {
        ip.bytes[15] = 1;
    }
    return ip;
}

}  // namespace

std::vector<net::SocketAddr> configured_listeners(const config::WrenfoldConfig& config) {
    std::vector<net::SocketAddr> out;
    for (const auto& [key, section] : config.openconnect_server)
        if (auto bind = net::SocketAddr::parse(config::address_of(section)))
            out.push_back(*bind);
    return out;
}

bool reaches(const net::SocketAddr& target, const net::SocketAddr& listener) {
    if (target.port() != listener.port()) return false;
    const Ip to = destination(ip_of(target));
    const Ip at = ip_of(listener);
    if (at.unspecified()) {
        // 0.0.0.0 takes IPv4 only; :: takes both.
        const bool family_served = to.v4 || !at.v4;
        return family_served && to.loopback();
    }
    return to.bytes == at.bytes;
}

namespace {
constexpr std::string_view kOwnServerText =
    "GSPro link target {} is this program's own Open Connect server; move one of them to another port";
}  // namespace

std::string own_server_text(const net::SocketAddr& target) {
    return fmt::format(fmt::runtime(kOwnServerText), target.to_string());
}

OwnServer wait_while_own_server(const net::SocketAddr& target, const OwnListeners& listeners,
                                std::chrono::milliseconds recheck, Reporter& reporter, const WaitUntil& wait) {
    // An empty function turns the check off.
    if (!listeners) return OwnServer::None;
    // Calls listeners() anew each time, which is how a changed configuration is noticed.
    const auto clashes = [&] {
        for (const auto& listener : listeners())
            if (reaches(target, listener)) return true;
        return false;
    };
    if (!clashes()) return OwnServer::None;
    const auto text = own_server_text(target);
    reporter.warn("{}", text);
    reporter.standing_alert(std::string(kOwnServerAlert), orvane::message::Severity::Error, text);
    reporter.status(event::ActorStatus::Disconnected, {{std::string(kErrorKey), text}});
    // The configuration changes without telling the link: it looks again now and then.
    do {
        // Waits before checking again, because the clash was established just above. A stop
        // returns from here without another check.
        if (!wait(std::chrono::steady_clock::now() + recheck)) return OwnServer::Stopped;
    } while (clashes());
    reporter.clear_standing_alert(kOwnServerAlert);
    return OwnServer::Ended;
}

}  // namespace wrenfold::actors::gspro
