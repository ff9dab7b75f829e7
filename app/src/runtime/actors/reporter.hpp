#pragma once
// What an actor tells the others about itself: its status and telemetry, alerts for the user,
// and warnings about its peer. Repeats are rate-limited per actor, so a hostile peer cannot
// flood the log or the dashboard.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/src/model/message.hpp"
#include "app/src/runtime/bus.hpp"
#include "app/src/runtime/logging.hpp"

namespace wrenfold::actors {

// The first event passes at once; after it, at most one per interval, carrying the number of
// events suppressed since the last one that passed.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateLimiter(std::chrono::milliseconds interval = std::chrono::seconds(1)) : interval_(interval) {}

    // None: suppress this one. Otherwise the count suppressed before it.
    std::optional<std::uint64_t> admit(Clock::time_point now = Clock::now());

private:
    std::chrono::milliseconds interval_;
    std::optional<Clock::time_point> last_;
    std::uint64_t suppressed_ = 0;
};

// " (N similar suppressed)" for a count above zero, else nothing.
std::string suppressed_suffix(std::uint64_t count);

class Reporter {
public:
    // `device`: the device name stamped on shot and telemetry messages, if any.
    Reporter(bus::BusSender sender, std::string_view log_target, std::optional<std::string> device = std::nullopt,
             std::chrono::milliseconds limit_interval = std::chrono::seconds(1));

    void status(event::ActorStatus status, message::Telemetry telemetry = {}) const;
    // Sends the message, with the device name when there is one.
    void send(message::WrenfoldEvent event) const;
    // Several messages at once, with one wake-up for every receiver (a shot's events).
    void send_burst(std::vector<message::WrenfoldEvent> events) const;

    // An alert for the user; repeats within the interval are counted and dropped.
    void alert(orvane::message::Severity severity, std::string text);

    // A warning line about the peer, limited like alerts (its own limiter).
    template <class... Args>
    void peer_warning(fmt::format_string<Args...> format, Args&&... args) {
        if (auto suppressed = warnings_.admit())
            log::warn(log_target_, "{}{}", fmt::format(format, std::forward<Args>(args)...),
                      suppressed_suffix(*suppressed));
    }

    // For a peer warning logged under another target: the count suppressed before it, or
    // none when this one is to be dropped.
    std::optional<std::uint64_t> admit_peer_warning() { return warnings_.admit(); }

    const bus::BusSender& sender() const { return sender_; }
    std::string_view log_target() const { return log_target_; }

private:
    message::WrenfoldMessage stamp(message::WrenfoldEvent event) const;

    bus::BusSender sender_;
    std::string log_target_;
    std::optional<std::string> device_;
    RateLimiter alerts_;
    RateLimiter warnings_;
};

// An actor that could not start: the error line, an alert and a disconnected status, so
// the user sees that one actor failed while everything else keeps running.
void report_start_failure(const bus::BusSender& sender, std::string_view why);

}  // namespace wrenfold::actors
