#pragma once
// A machine of its own for a test: a network namespace behind a veth pair, whose link the test
// takes down (the machine vanished: asleep, unplugged, off the Wi-Fi) and brings back.
//
// Only this process's descriptor holds the namespace, so the kernel removes it and its pair on
// every way out, a crash or a kill included; the destructor removes them at once. Each one
// claims a pair name in the host's namespace, so tests running side by side (in other
// processes too) never share a name or a subnet.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "app/src/runtime/net/socket_addr.hpp"

namespace wrenfold::testing {

class NetNamespace {
    struct Key {};

public:
    // A namespace with its link up, or why this process cannot make one (it takes root or
    // CAP_NET_ADMIN, and iproute2's `ip`).
    static tl::expected<std::unique_ptr<NetNamespace>, std::string> make();

    NetNamespace(Key, int fd) : fd_(fd) {}
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;
    ~NetNamespace();

    // The host's end of the link, and the namespace's.
    net::SocketAddr host(std::uint16_t port = 0) const;
    net::SocketAddr address(std::uint16_t port = 0) const;

    // Runs `work` on a thread inside the namespace: the sockets it makes belong there.
    void inside(const std::function<void()>& work) const;

    // Takes the namespace's end of the link down or up: the machine leaves the network or
    // comes back. The error text of `ip` when it fails.
    tl::expected<void, std::string> set_link(bool up) const;

private:
    std::string host_end() const;
    std::string far_end() const;

    int fd_;
    unsigned index_ = 0;
    bool claimed_ = false;  // the pair exists under this index's names
};

}  // namespace wrenfold::testing
