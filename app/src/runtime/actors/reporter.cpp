/*
 * Turns what an actor has to say into messages on its bus sender. Events pass through stamp() to
 * pick up the device name, while status and alerts are built without it. A Reporter's alert texts
 * are cut to a byte bound; alert_as() first asks a limiter whether to send at all, and standing
 * alerts go through the sender's reports when it has them.
 */
#include "app/src/runtime/actors/reporter.hpp"

#include <utility>

#include "json/src/utf8.hpp"

namespace wrenfold::actors {

Reporter::Reporter(bus::BusSender sender, std::string_view log_target, std::optional<std::string> device,
                   LimiterSettings limits)
    : sender_(std::move(sender)),
      log_target_(log_target),
      alert_bytes_(limits.alert_bytes),
      device_(std::move(device)),
      alerts_(limits),
      lines_(limits) {}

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

void Reporter::cut_alert(std::string& text) const {
    if (text.size() <= alert_bytes_) return;
    // The dots come on top of the bound: a text cut at 10 bytes ends up 13 long.
    text.resize(json::utf8_cut(text, alert_bytes_));
    text += "...";
}

void Reporter::alert_as(std::string_view key, orvane::message::Severity severity, std::string text) {
    // An empty result holds the alert back; a count of 0 is still a result, so that alert goes
    // out.
    if (auto dropped = alerts_.admit(scoped_key(key, peer_))) send_alert(severity, std::move(text), *dropped);
}

void Reporter::shots_in_doubt(const std::string& text, std::string_view line_prefix) const {
    log::warn(log_target_, "{}{}", line_prefix, text);
    // No limiter was asked, so there is no dropped count to pass on.
    send_alert(orvane::message::Severity::Warn, text, 0);
}

void Reporter::standing_alert(std::string key, orvane::message::Severity severity, std::string text) const {
    cut_alert(text);
    message::WrenfoldMessage m(message::Alert{severity, std::move(text)});
    // Without reports the alert goes out once as an ordinary message, and clear_standing_alert()
    // has nothing to withdraw.
    if (!sender_.reports()) {
        sender_.send(std::move(m));
        return;
    }
    // This path bypasses sender_.send(), so the actor id is put on here.
    auto stamped = std::make_shared<const message::WrenfoldMessage>(std::move(m).with_actor(sender_.actor_id()));
    sender_.reports()->raise_standing_alert(sender_.actor_id(), *sender_.shutdown_flag(), sender_.channel(),
                                            std::move(key), std::move(stamped));
}

void Reporter::clear_standing_alert(std::string_view key) const {
    if (sender_.reports()) sender_.reports()->clear_standing_alert(sender_.actor_id(), key);
}

void Reporter::send_alert(orvane::message::Severity severity, std::string text, std::uint64_t dropped) const {
    // Cut before the suffix is added, so a long text cannot cost the reader the suppressed count.
    cut_alert(text);
    text += suppressed_suffix(dropped);
    sender_.send(message::WrenfoldMessage(message::Alert{severity, std::move(text)}));
}

// Works from the bare sender, so neither a Reporter's limiter nor its byte bound applies to this
// alert.
void report_start_failure(const bus::BusSender& sender, std::string_view why) {
    log::error("wrenfold::actors", "actor '{}': could not start: {}", sender.actor_id(), why);
    sender.send(message::WrenfoldMessage(message::Alert{orvane::message::Severity::Error,
                                                        fmt::format("{}: could not start: {}", sender.actor_id(), why)}));
    sender.send(message::WrenfoldMessage(message::ActorStatus{event::ActorStatus::Disconnected, {}}));
}

}  // namespace wrenfold::actors
