/*
 * Keeps, per actor id, a record built from the messages the actor sends, and forwards those
 * messages to the broadcast channel. The publishing methods update the record and send while
 * holding mutex_, and subscribe() takes its receiver and its copy under the same mutex, so no
 * message falls between the two. The channel's own locks are taken inside mutex_. An id is moved
 * between reports_ and stopped_ by started(), stopped() and publish_standing_alert().
 */
#include "app/src/runtime/bus/actor_reports.hpp"

namespace wrenfold::bus {

namespace {

// Later values win and keys missing from `from` stay: {a:1, b:2} merged with {b:3} gives {a:1,
// b:3}.
void merge(message::Telemetry& into, const message::Telemetry& from) {
    for (const auto& [key, value] : from) into[key] = value;
}

}  // namespace

// The kinds listed here match the branches of apply_report(); a new kind has to be added to both.
bool is_report(const message::WrenfoldEvent& event) {
    return std::holds_alternative<message::ActorStatus>(event) ||
           std::holds_alternative<message::DeviceTelemetry>(event) ||
           std::holds_alternative<message::ClubInfo>(event) || std::holds_alternative<message::PlayerInfo>(event);
}

void apply_report(ActorReport& report, const std::shared_ptr<const message::WrenfoldMessage>& message) {
    const auto& event = message->event;
    if (const auto* e = std::get_if<message::ActorStatus>(&event)) {
        report.status = e->status;
        merge(report.telemetry, e->telemetry);
        report.last_status = message;
    } else if (const auto* e = std::get_if<message::DeviceTelemetry>(&event)) {
        if (e->telemetry) merge(report.telemetry, *e->telemetry);
        // Replaced even when the message carries no telemetry map.
        report.last_telemetry = message;
    } else if (const auto* e = std::get_if<message::ClubInfo>(&event)) {
        report.telemetry["club"] = std::string(game_state::code(e->club_info.club));
    } else if (const auto* e = std::get_if<message::PlayerInfo>(&event)) {
        // A message without a name leaves the earlier one in place.
        if (e->player_info.name) report.telemetry["name"] = *e->player_info.name;
    }
}

void ActorReports::started(const std::string& id) {
    std::lock_guard lock(mutex_);
    stopped_.erase(id);
    // Replaces a leftover report whole, so standing alerts raised before the start end here.
    reports_.insert_or_assign(id, ActorReport{});
}

void ActorReports::stopped(const std::string& id) {
    std::lock_guard lock(mutex_);
    reports_.erase(id);
    stopped_.insert(id);
}

void ActorReports::publish(const std::string& id, const ShutdownFlag& flag, const Channel& channel,
                           MessagePtr message) {
    // Held across the send too: otherwise two publishers could record in one order and send in the
    // other.
    std::lock_guard lock(mutex_);
    // The flag is set before stopped() takes the lock, so a message that finds it clear is
    // recorded before the report is dropped.
    if (!flag.is_set())
        if (auto it = reports_.find(id); it != reports_.end()) apply_report(it->second, message);
    // Sent even when nothing was recorded. The move comes last because apply_report() still needs
    // the pointer.
    channel.send(std::move(message));
}

void ActorReports::publish_all(const std::string& id, const ShutdownFlag& flag, const Channel& channel,
                               std::vector<MessagePtr> messages) {
    std::lock_guard lock(mutex_);
    // Checked once for the burst, so it is recorded whole or not at all.
    if (!flag.is_set())
        if (auto it = reports_.find(id); it != reports_.end())
            for (const auto& message : messages) apply_report(it->second, message);
    channel.send_all(std::move(messages));
}

namespace {

void stand(ActorReport& report, std::string key, const ActorReports::MessagePtr& message) {
    auto& alerts = report.standing_alerts;
    // Erasing before appending keeps one alert per key and makes the renewed one newest: keys [a,
    // b] become [b, a] when a is raised again.
    std::erase_if(alerts, [&](const StandingAlert& a) { return a.key == key; });
    alerts.push_back({std::move(key), message});
}

}  // namespace

void ActorReports::publish_standing_alert(const std::string& id, const Channel& channel, MessagePtr message,
                                          std::string key) {
    std::lock_guard lock(mutex_);
    stopped_.erase(id);
    // operator[] creates the report if the id has none, since no actor need have started.
    stand(reports_[id], std::move(key), message);
    channel.send(std::move(message));
}

void ActorReports::raise_standing_alert(const std::string& id, const ShutdownFlag& flag, const Channel& channel,
                                        std::string key, MessagePtr message) {
    std::lock_guard lock(mutex_);
    // Uses find(), so a late alert cannot bring back a report that stopped() dropped.
    if (!flag.is_set())
        if (auto it = reports_.find(id); it != reports_.end()) stand(it->second, std::move(key), message);
    channel.send(std::move(message));
}

bool ActorReports::clear_standing_alert(const std::string& id, std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = reports_.find(id);
    if (it == reports_.end()) return false;
    // The report itself stays, even when its last alert goes.
    return std::erase_if(it->second.standing_alerts, [&](const StandingAlert& a) { return a.key == key; }) > 0;
}

std::vector<std::pair<std::string, std::vector<std::string>>> ActorReports::standing_keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& [id, report] : reports_) {
        if (report.standing_alerts.empty()) continue;
        // This reference is valid only until the next emplace_back on `out`.
        auto& keys = out.emplace_back(id, std::vector<std::string>{}).second;
        for (const auto& alert : report.standing_alerts) keys.push_back(alert.key);
    }
    return out;
}

void ActorReports::forget_unstarted(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = reports_.find(id);
    // A running actor has reported a status by now, or at least was started: only a report
    // made of standing alerts alone belongs to no actor.
    if (it != reports_.end() && !it->second.status && !it->second.last_status && !it->second.last_telemetry)
        reports_.erase(it);
}

ActorReports::View ActorReports::view(const std::string& id) const {
    std::lock_guard lock(mutex_);
    // An id in neither container was never started, or was forgotten.
    if (auto it = reports_.find(id); it != reports_.end()) return it->second;
    if (stopped_.contains(id)) return Stopped{};
    return Unknown{};
}

std::pair<ActorReports::Receiver, std::unordered_map<std::string, ActorReport>> ActorReports::subscribe(
    const Channel& channel) const {
    std::lock_guard lock(mutex_);
    return {channel.subscribe(), reports_};
}

}  // namespace wrenfold::bus
