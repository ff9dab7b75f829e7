#include "app/src/runtime/bus/wake_signal.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>
#include <thread>

namespace wrenfold::bus {

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeSignal::~WakeSignal() { ::close(fd_); }

void WakeSignal::arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    if (!signaled_) return;
    // The notify that signalled may still be in its write: the counter is cleared only once
    // the write has landed, or the descriptor would stay readable with nothing to report.
    while (writing_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    std::uint64_t count = 0;
    while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    signaled_ = false;
}

void WakeSignal::disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
}

void WakeSignal::notify() {
    {
        std::lock_guard lock(mutex_);
        if (!armed_) return;
        armed_ = false;
        if (signaled_) return;
        signaled_ = true;
        writing_.fetch_add(1, std::memory_order_relaxed);
    }
    // Written outside the lock: the receiver it wakes re-arms at once and must not queue
    // behind the system call. The counter cannot overflow (one write per arm), so only an
    // interruption can fail it.
    const std::uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    writing_.fetch_sub(1, std::memory_order_release);
}

bool WakeSignal::wait_readable(std::chrono::nanoseconds timeout) const {
    using namespace std::chrono;
    const auto deadline = deadline_after(timeout);
    for (;;) {
        const auto left = duration_cast<nanoseconds>(deadline - steady_clock::now());
        if (left < nanoseconds::zero()) return false;
        const auto whole = duration_cast<seconds>(left);
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(whole.count());
        ts.tv_nsec = static_cast<long>((left - whole).count());
        pollfd pfd{fd_, POLLIN, 0};
        const int n = ::ppoll(&pfd, 1, &ts, nullptr);
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

}  // namespace wrenfold::bus
