/*
 * Judges by the Host and Origin headers whether a request names this machine and comes from its
 * own pages. Names are compared in lower case: from_host_name stores them that way, and
 * is_local_host lowers the header's name before the lookup.
 */
#include "app/src/actors/web/request_guard.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace wrenfold::actors::web {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool is_port(std::string_view text) {
    return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}

bool is_address(int family, std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    // inet_pton needs a terminating zero, which a string_view does not promise.
    const std::string terminated(text);
    std::array<unsigned char, 16> out;
    return ::inet_pton(family, terminated.c_str(), out.data()) == 1;
}

}  // namespace

LocalNames LocalNames::of_this_machine() {
    std::array<char, 256> name{};
    // The last byte stays zero even if the name is cut short; on failure the empty name leaves
    // only "localhost".
    if (::gethostname(name.data(), name.size() - 1) != 0) name[0] = '\0';
    return from_host_name(name.data());
}

LocalNames LocalNames::from_host_name(std::string_view host_name) {
    LocalNames out{{"localhost"}};
    std::string base = lower(host_name);
    // "Range.local" and "range" both end up as "range" and "range.local".
    if (base.ends_with(".local")) base.resize(base.size() - 6);
    if (!base.empty() && base != "localhost") {
        out.names.push_back(base);
        out.names.push_back(base + ".local");
    }
    return out;
}

bool is_local_host(std::string_view host, const LocalNames& local) {
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        const auto rest = host.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
        // For "[::1]:8080" the rest is ":8080" and the address tested is "::1".
        return is_address(AF_INET6, host.substr(1, close - 1));
    }
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        if (!is_port(host.substr(colon + 1))) return false;  // also a bare IPv6 address
        host = host.substr(0, colon);
    }
    if (is_address(AF_INET, host)) return true;
    if (host.ends_with('.')) host.remove_suffix(1);  // the fully qualified form of the same name
    const auto name = lower(host);
    return !name.empty() && std::find(local.names.begin(), local.names.end(), name) != local.names.end();
}

bool is_foreign_origin(const std::optional<std::string>& origin, const std::optional<std::string>& host) {
    if (!origin) return false;
    // Without a Host there is nothing to compare the Origin with, so it counts as foreign.
    if (!host) return true;
    return lower(*origin) != lower("http://" + *host);
}

}  // namespace wrenfold::actors::web
