#include "app/src/runtime/actors/reporter.hpp"

#include <utility>

namespace wrenfold::actors {

std::optional<std::uint64_t> RateLimiter::admit(Clock::time_point now) {
    if (last_ && now - *last_ < interval_) {
        ++suppressed_;
        return std::nullopt;
    }
    last_ = now;
    return std::exchange(suppressed_, 0);
}

std::string suppressed_suffix(std::uint64_t count) {
    return count == 0 ? std::string() : fmt::format(" ({} similar suppressed)", count);
}

Reporter::Reporter(bus::BusSender sender, std::string_view log_target, std::optional<std::string> device,
                   std::chrono::milliseconds limit_interval)
    : sender_(std::move(sender)),
      log_target_(log_target),
      device_(std::move(device)),
      alerts_(limit_interval),
      warnings_(limit_interval) {}

message::WrenfoldMessage Reporter::stamp(message::WrenfoldEvent event) const {
    message::WrenfoldMessage m(std::move(event));
    if (device_) return std::move(m).with_device(*device_);
    return m;
}

void Reporter::status(event::ActorStatus status, message::Telemetry telemetry) const {
    sender_.send(message::WrenfoldMessage(message::ActorStatus{status, std::move(telemetry)}));
}

void Reporter::send(message::WrenfoldEvent event) const { sender_.send(stamp(std::move(event))); }

void Reporter::send_burst(std::vector<message::WrenfoldEvent> events) const {
    std::vector<message::WrenfoldMessage> messages;
    messages.reserve(events.size());
    for (auto& e : events) messages.push_back(stamp(std::move(e)));
    sender_.send_all(std::move(messages));
}

void Reporter::alert(orvane::message::Severity severity, std::string text) {
    auto suppressed = alerts_.admit();
    if (!suppressed) return;
    text += suppressed_suffix(*suppressed);
    sender_.send(message::WrenfoldMessage(message::Alert{severity, std::move(text)}));
}

void report_start_failure(const bus::BusSender& sender, std::string_view why) {
    log::error("wrenfold::actors", "actor '{}': could not start: {}", sender.actor_id(), why);
    sender.send(message::WrenfoldMessage(message::Alert{orvane::message::Severity::Error,
                                                        fmt::format("{}: could not start: {}", sender.actor_id(), why)}));
    sender.send(message::WrenfoldMessage(message::ActorStatus{event::ActorStatus::Disconnected, {}}));
}

}  // namespace wrenfold::actors
