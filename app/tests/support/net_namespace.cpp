/*
 * Joins a new network namespace to the host's by a veth pair, built by running the ip tool. make()
 * creates the namespace on a short-lived thread, keeps a descriptor to it and adds the pair under
 * the first free index; both interface names and both addresses derive from that index. Work in
 * the namespace happens in a forked child or on a separate thread, so the calling thread stays in
 * the host's namespace.
 */
#include "app/tests/support/net_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace wrenfold::testing {
namespace {

// One /30 per pair, in 198.18.0.0/15: the range set aside for testing networks, which no real
// network in reach uses.
constexpr unsigned kSubnets = 1u << 15;

// Each index spans four addresses, of which hosts 1 and 2 are usable in a /30. Index 1, host 2
// gives 0xC6120000 + 4 + 2, which is 198.18.0.6.
std::string ipv4(unsigned index, unsigned host) {
    const std::uint32_t a = 0xC6120000u + index * 4 + host;
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." + std::to_string((a >> 8) & 0xff) +
           "." + std::to_string(a & 0xff);
}

// `ip`, wherever the system keeps it (a test's PATH may lack the sbin folders).
std::string ip_command() {
    std::string dirs = "/usr/sbin:/sbin:/usr/bin:/bin";
    if (const char* path = std::getenv("PATH")) dirs = std::string(path) + ":" + dirs;
    for (std::size_t start = 0; start <= dirs.size();) {
        const auto end = std::min(dirs.find(':', start), dirs.size());
        const auto candidate = dirs.substr(start, end - start) + "/ip";
        // An empty entry in PATH is skipped; otherwise it would turn into "/ip" at the root.
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// Runs `ip` with `args`, inside the namespace `netns` when given; what it printed when it fails.
tl::expected<void, std::string> ip(const std::vector<std::string>& args, int netns = -1) {
    static const std::string command = ip_command();
    std::vector<std::string> words{command};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers aim into the strings of `words`, so `words` must not change until the child
    // has called execv.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string shown = "ip";
    for (const auto& a : args) shown += " " + a;

    std::array<int, 2> out{};
    if (::pipe2(out.data(), O_CLOEXEC) != 0) return tl::unexpected(shown + ": pipe: " + std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return tl::unexpected(shown + ": fork: " + std::strerror(errno));
    }
    if (pid == 0) {
        // Only the child changes namespace. Its exit code 126 tells a failed entry from 127, a
        // command that could not be executed.
        if (netns >= 0 && ::setns(netns, CLONE_NEWNET) != 0) _exit(126);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char chunk[512];
    // Reads to the end of the output before waiting for the child: a child blocked on a full pipe
    // would never exit. An interrupted read is retried.
    for (;;) {
        const auto n = ::read(out[0], chunk, sizeof chunk);
        if (n > 0) printed.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    return tl::unexpected(shown + ": " + printed + " (exit status " + std::to_string(status) + ")");
}

}  // namespace

tl::expected<std::unique_ptr<NetNamespace>, std::string> NetNamespace::make() {
    if (ip_command().empty()) return tl::unexpected(std::string("iproute2's ip is not installed"));
    int fd = -1;
    int error = 0;
    // A thread of its own enters the new namespace; its descriptor outlives the thread.
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            error = errno;
            return;
        }
        // unshare moved this thread alone, so the path has to be the thread's own; /proc/self
        // would name the main thread's namespace.
        fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (fd < 0) error = errno;
    }).join();
    if (fd < 0)
        return tl::unexpected(error == EPERM ? std::string("making a network namespace takes root (CAP_SYS_ADMIN and "
                                                           "CAP_NET_ADMIN)")
                                             : std::string("network namespace: ") + std::strerror(error));
    // From here the object owns the descriptor, so every early return below closes it.
    auto made = std::make_unique<NetNamespace>(Key{}, fd);
    // The ip process does not inherit the close-on-exec descriptor, so it is given a path through
    // this process's entry in /proc.
    const auto path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
    // The pair's name in the host's namespace is the claim on its subnet: the first free one
    // from a place that differs from process to process.
    for (unsigned tries = 0;; ++tries) {
        if (tries == kSubnets) return tl::unexpected(std::string("no free veth pair name"));
        // Process 40000 starts at 40000 % 32768 = 7232 and tries 7233 next if that name is taken.
        made->index_ = (static_cast<unsigned>(::getpid()) + tries) % kSubnets;
        auto added = ip({"link", "add", made->host_end(), "type", "veth", "peer", "name", made->far_end(), "netns", path});
        if (added) break;
        if (added.error().find("File exists") == std::string::npos) return tl::unexpected(added.error());
    }
    // Set only after the add succeeded, so that a failed make() never deletes a pair that belongs
    // to another test.
    made->claimed_ = true;
    const auto i = made->index_;
    // All four commands run, in this order, before the first result is looked at; the error
    // returned is that of the earliest one that failed. The last two run inside the namespace,
    // where the far end lives.
    for (auto step : {ip({"addr", "add", ipv4(i, 1) + "/30", "dev", made->host_end()}),
                      ip({"link", "set", made->host_end(), "up"}),
                      ip({"addr", "add", ipv4(i, 2) + "/30", "dev", made->far_end()}, fd),
                      ip({"link", "set", made->far_end(), "up"}, fd)})
        if (!step) return tl::unexpected(step.error());
    return made;
}

NetNamespace::~NetNamespace() {
    // The kernel would remove the pair with the namespace once its last socket is gone.
    if (claimed_) (void)ip({"link", "del", host_end()});
    ::close(fd_);
}

// The longest name, "wfk32767h", has 9 characters, within the 15 that Linux allows an interface.
std::string NetNamespace::host_end() const { return "wfk" + std::to_string(index_) + "h"; }
std::string NetNamespace::far_end() const { return "wfk" + std::to_string(index_) + "n"; }

net::SocketAddr NetNamespace::host(std::uint16_t port) const {
    return *net::SocketAddr::parse(ipv4(index_, 1) + ":" + std::to_string(port));
}

net::SocketAddr NetNamespace::address(std::uint16_t port) const {
    return *net::SocketAddr::parse(ipv4(index_, 2) + ":" + std::to_string(port));
}

void NetNamespace::inside(const std::function<void()>& work) const {
    // A socket belongs to the namespace its thread is in when it is made. The join lets `work` use
    // the caller's locals by reference; if the namespace cannot be entered, the test fails and
    // `work` does not run.
    std::thread([&] {
        if (::setns(fd_, CLONE_NEWNET) != 0) {
            ADD_FAILURE() << "entering the network namespace: " << std::strerror(errno);
            return;
        }
        work();
    }).join();
}

tl::expected<void, std::string> NetNamespace::set_link(bool up) const {
    // Only the far end is switched, so the host's interface keeps its address and its own up
    // setting.
    return ip({"link", "set", far_end(), up ? "up" : "down"}, fd_);
}

}  // namespace wrenfold::testing
