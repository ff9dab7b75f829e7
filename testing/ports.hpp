#pragma once
// Ports for listeners that a test starts after it has chosen their port (the real program, a
// server that moves or comes back). A port from bind(0) comes from the kernel's range for
// outgoing connections, where any test's outgoing connection could take it between its release
// and the listener's bind; these lie outside that range. Test processes run side by side: each
// holds a lock on its ports' bytes in one file in the temporary folder for as long as it runs,
// so no two of them choose the same port.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

namespace wrenfold::testing {

// The kernel's range for outgoing connections (and bind(0)), inclusive.
struct PortRange {
    unsigned low = 32768;
    unsigned high = 60999;
};

inline PortRange ephemeral_ports() {
    PortRange range;
    unsigned low = 0, high = 0;
    if (std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high && low <= high && high <= 65535)
        range = {low, high};
    return range;
}

namespace detail {

// Whether nothing at all is bound to the port: without SO_REUSEADDR, a connection on it that
// waits out its TIME_WAIT counts as well.
inline bool unbound(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

// Takes the port from other test processes until this one ends; false when one of them holds it.
// Without the lock file, the check above alone guards the choice.
inline bool hold_against_other_processes(std::uint16_t port) {
    static const int fd = [] {
        std::error_code ec;
        const auto path = std::filesystem::temp_directory_path(ec) / "wrenfold-test-ports.lock";
        return ec ? -1 : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }();
    if (fd < 0) return true;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = port;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace detail

// A port of 127.0.0.1 (and every address) that nothing is bound to, outside the range above:
// above 1024 and below its low end, or above its high end. Never the same one twice in a process.
inline std::uint16_t free_port() {
    static std::mutex mutex;
    static std::set<std::uint16_t> given;
    static std::mt19937 random{std::random_device{}()};
    const std::lock_guard lock(mutex);

    const auto [low, high] = ephemeral_ports();
    const unsigned below = low > 1025 ? low - 1025 : 0;  // 1025 .. low - 1
    const unsigned above = 65535 - high;                 // high + 1 .. 65535
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::uint16_t port = 0;
        if (below + above == 0) {  // the whole range is for outgoing connections
            port = static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(1025, 65535)(random));
        } else {
            const unsigned i = std::uniform_int_distribution<unsigned>(0, below + above - 1)(random);
            port = static_cast<std::uint16_t>(i < below ? 1025 + i : high + 1 + (i - below));
        }
        if (given.contains(port) || !detail::unbound(port) || !detail::hold_against_other_processes(port)) continue;
        given.insert(port);
        return port;
    }
    throw std::runtime_error("no free port outside the range for outgoing connections");
}

}  // namespace wrenfold::testing
