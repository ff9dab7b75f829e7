/*
 * Forks and execs a dbus-daemon and learns its address through a pipe: the child writes to one end
 * while the parent polls the other until a newline or the deadline comes. The destructor signals
 * the child and then collects it, so that no zombie process is left.
 */
#include "ble/src/fake_bluez/private_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace ble::fake_bluez {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the child to end, at most `bound`.
bool reap(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (true) {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        // ECHILD counts as ended too: the child has been collected elsewhere and no later wait
        // could find it.
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

Result<std::unique_ptr<PrivateBus>> PrivateBus::start(std::chrono::milliseconds bound) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(Code::Other, std::string("pipe: ") + std::strerror(errno));
    // Built before the fork, because allocating memory in the child is not async-signal-safe.
    const std::string print_address = "--print-address=" + std::to_string(fds[1]);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return fail(Code::Other, std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no signal would come; the
        // changed parent pid shows it.
        if (getppid() != parent) _exit(127);
        fcntl(fds[1], F_SETFD, 0);  // the daemon writes its address here
        execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", print_address.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // If the parent kept this write end open, a child that exits early would give no end of file,
    // and the loop would wait out the whole bound.
    close(fds[1]);

    std::string address;
    const auto deadline = Clock::now() + bound;
    bool done = false;
    while (!done) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buffer[256];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        address.append(buffer, static_cast<std::size_t>(n));
        done = address.find('\n') != std::string::npos;
    }
    close(fds[0]);
    if (!done) {
        kill(pid, SIGKILL);
        reap(pid, std::chrono::seconds(2));
        return fail(Code::TimedOut, "dbus-daemon printed no address");
    }
    address.resize(address.find('\n'));
    return std::unique_ptr<PrivateBus>(new PrivateBus(pid, std::move(address)));
}

PrivateBus::~PrivateBus() {
    kill(pid_, SIGTERM);
    if (!reap(pid_, std::chrono::seconds(2))) {
        kill(pid_, SIGKILL);
        reap(pid_, std::chrono::seconds(2));
    }
}

}  // namespace ble::fake_bluez
