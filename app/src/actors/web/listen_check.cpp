#include "app/src/actors/web/listen_check.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/src/runtime/net/socket_addr.hpp"
#include "json/src/describe.hpp"
#include "model/src/config/section_kind.hpp"
#include "model/src/config/validation.hpp"

namespace wrenfold::actors::web {

namespace {

// The system's reason, or none when a listener could bind there.
std::optional<std::string> bind_refusal(const net::SocketAddr& addr) {
    const int fd = ::socket(addr.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string(std::strerror(errno));
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    std::optional<std::string> refusal;
    if (::bind(fd, addr.get(), addr.length) != 0) refusal = std::strerror(errno);
    ::close(fd);
    return refusal;
}

// A bind that takes the port of one of this program's own listeners: that one lets go of it
// when the change applies, or it is the same listener.
template <class Section>
bool takes_own_port(const config::SectionTable<Section>& table, const std::string& text) {
    for (const auto& [key, section] : table)
        if (config::listeners_overlap(config::address_of(section), text)) return true;
    return false;
}

}  // namespace

std::optional<json::Error> check_listenable(const config::WrenfoldConfig& next, const config::WrenfoldConfig& live) {
    std::optional<json::Error> found;
    const auto check = [&]<class Section>(std::string_view kind, const config::SectionTable<Section>& table) {
        for (const auto& [key, section] : table) {
            if (found) return;
            const auto text = config::address_of(section);
            if (takes_own_port(live.webserver, text) || takes_own_port(live.openconnect_server, text)) continue;
            const auto addr = net::SocketAddr::parse(text);
            if (!addr) continue;  // the value checks refuse it
            if (auto refusal = bind_refusal(*addr)) {
                found = json::Error::data(json::invalid_value(json::Unexpected::string(text),
                                                              "an address this machine can listen on (" + *refusal + ")"));
                found->path_rev = {"bind", key, std::string(kind)};
            }
        }
    };
    check("webserver", next.webserver);
    check("openconnect_server", next.openconnect_server);
    return found;
}

}  // namespace wrenfold::actors::web
