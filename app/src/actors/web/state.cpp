/*
 * Holds the web server's shared tables and the code that keeps them current from the bus. Messages
 * enter through apply_bus_event, which either completes a shot for the history or updates an
 * actor's row, its last messages or its standing alerts. Where the runtime keeps reports, a
 * message mostly serves as a cue to read the sender's report, and its own content is the fallback.
 * Readers copy out under shared locks. Seeding comes before the first bus message, and a gap in
 * the bus must be followed by lagged() so that half-received shots are dropped.
 */
#include "app/src/actors/web/state.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <variant>

#include "app/src/runtime/state/mod.hpp"

namespace wrenfold::actors::web {

namespace {

// Overwrites key by key and removes nothing: {a:1, b:2} merged with {b:3} gives {a:1, b:3}. A
// value an actor once reported therefore stays until it sends that key again or its row is erased.
void merge(api::Telemetry& into, const api::Telemetry& from) {
    for (const auto& [key, value] : from) into[key] = value;
}

}  // namespace

// The row starts as Disconnected with empty telemetry, so a configured actor is listed before it
// has said anything.
api::ActorStatusResponse new_actor(std::string name) {
    return api::ActorStatusResponse{std::move(name), event::ActorStatus::Disconnected, {}};
}

WebState::WebState(std::string id, net::SocketAddr bind_addr, std::shared_ptr<state::SystemState> system,
                   bus::ChannelSender channel, WebOptions opts, std::shared_ptr<bus::ActorReports> actor_reports,
                   bus::SharedShutdownFlag stop_flag)
    : actor_id(std::move(id)),
      bind(bind_addr),
      system_state(std::move(system)),
      bus(std::move(channel)),
      options(opts),
      reports(std::move(actor_reports)),
      flag(std::move(stop_flag)),
      texts(2 * bus::kBusCapacity, opts.limits.text_cache_bytes),
      history_(opts.limits.history, opts.limits.history_bytes) {
    // Reads the member, not the parameter `system`, which has been moved from and is null by now.
    // No lock is needed because no other thread can know the object yet. The pointer must not be
    // null.
    for (auto& [actor, name] : config::actor_names(system_state->config().snapshot()))
        actors_.emplace(actor, new_actor(std::move(name)));
}

api::StatusResponse WebState::status() const {
    api::StatusResponse out;
    std::shared_lock lock(actors_mutex_);
    out.actors = actors_;
    out.mode = system_state->game().mode();
    return out;
}

// The bus value stays empty until the updater sees a mode change that carries a mode. It is
// atomic, so this path takes none of the table locks.
std::optional<config::ShotDetectionMode> WebState::mode_in_force() const {
    if (auto mode = bus_mode_.load()) return mode;
    return system_state->game().mode();
}

std::vector<event::ShotData> WebState::shots(std::uint64_t limit, std::optional<config::UnitSystem> units) const {
    std::vector<event::ShotData> out;
    std::shared_lock lock(history_mutex_);
    const std::size_t n = history_.size();
    // With 50 shots held, a limit of 20 skips the oldest 30, and a limit of 80 skips none. Testing
    // the limit first keeps the subtraction from wrapping below zero and makes the narrowing cast
    // lossless.
    const std::size_t skip = limit >= n ? 0 : n - static_cast<std::size_t>(limit);
    out.reserve(n - skip);
    for (std::size_t i = skip; i < n; ++i)
        out.push_back(units ? history_[i].to_unit_system(*units) : history_[i]);
    return out;
}

// Takes the three locks one after another, never together, so the result is not a picture of one
// instant: an update may land between two groups. Within a group the order of actors is that of an
// unordered map.
std::vector<bus::MessagePtr> WebState::replay() const {
    std::vector<bus::MessagePtr> out;
    {
        std::shared_lock lock(last_status_mutex_);
        out.reserve(last_status_.size());
        for (const auto& [id, message] : last_status_) out.push_back(message);
    }
    {
        std::shared_lock lock(last_telemetry_mutex_);
        for (const auto& [id, message] : last_telemetry_) out.push_back(message);
    }
    std::shared_lock lock(standing_alerts_mutex_);
    for (const auto& [id, alerts] : standing_alerts_) out.insert(out.end(), alerts.begin(), alerts.end());
    return out;
}

std::optional<api::ActorStatusResponse> WebState::entry(const std::string& id) const {
    std::shared_lock lock(actors_mutex_);
    auto it = actors_.find(id);
    if (it == actors_.end()) return std::nullopt;
    return it->second;
}

std::size_t WebState::history_size() const {
    std::shared_lock lock(history_mutex_);
    return history_.size();
}

// An id that the configuration does not list yields an empty name, not an error.
std::string StateUpdater::configured_name(const std::string& id) const {
    auto names = config::actor_names(state_.system_state->config().snapshot());
    auto it = names.find(id);
    return it == names.end() ? std::string() : std::move(it->second);
}

// Passes create as true, so an actor missing from the configuration still gets a row, provided its
// report holds a status.
void StateUpdater::seed(const std::unordered_map<std::string, bus::ActorReport>& reports) {
    for (const auto& [id, report] : reports) apply_report(id, report, true);
}

void StateUpdater::apply_report(const std::string& sender, const bus::ActorReport& report, bool create) {
    auto& s = state_;
    // A report without a status never adds a row, whatever the caller asked for.
    create = create && report.status;
    std::optional<std::string> name_for_new;
    if (create) {
        std::shared_lock lock(s.actors_mutex_);
        // The optional doubles as a flag: engaged means that the row is missing and may be
        // created.
        if (!s.actors_.contains(sender)) name_for_new.emplace();
    }
    if (name_for_new) *name_for_new = configured_name(sender);  // read before the table is locked
    {
        std::unique_lock actors(s.actors_mutex_);
        auto it = s.actors_.find(sender);
        if (it == s.actors_.end() && name_for_new)
            it = s.actors_.emplace(sender, new_actor(std::move(*name_for_new))).first;
        // Without a row the status and telemetry are dropped, yet the last messages and standing
        // alerts below are still recorded.
        if (it != s.actors_.end()) {
            if (report.status) it->second.status = *report.status;
            merge(it->second.telemetry, report.telemetry);
        }
        if (report.last_status) {
            // Taken while the table lock is held. Any code that nests these locks must keep this
            // order, table first, or two threads could block each other.
            std::unique_lock last(s.last_status_mutex_);
            s.last_status_[sender] = report.last_status;
        }
    }
    if (report.last_telemetry) {
        std::unique_lock last(s.last_telemetry_mutex_);
        s.last_telemetry_[sender] = report.last_telemetry;
    }
    sync_standing(sender, report);
}

void StateUpdater::sync_standing(const std::string& sender, const bus::ActorReport& report) {
    // An actor that starts under this id has a fresh report: its standing alerts are gone.
    auto& s = state_;
    std::unique_lock standing(s.standing_alerts_mutex_);
    if (report.standing_alerts.empty()) {
        // Erasing the key, not storing an empty list, keeps the map to actors that have an alert
        // standing.
        s.standing_alerts_.erase(sender);
        return;
    }
    auto& alerts = s.standing_alerts_[sender];
    // The report is the full set, so the list is replaced. Appending would repeat an alert each
    // time the same report is read.
    alerts.clear();
    for (const auto& alert : report.standing_alerts) alerts.push_back(alert.message);
}

// Rechecks only the ids that already have alerts here, so it can refresh or remove entries but
// does not discover new actors. Needs `reports` to be set, which the caller checks.
void StateUpdater::resync_standing() {
    auto& s = state_;
    std::vector<std::string> ids;
    {
        std::shared_lock standing(s.standing_alerts_mutex_);
        // The ids are copied out first because the loop below takes the same mutex exclusively and
        // may erase entries, which would deadlock or invalidate this iteration.
        for (const auto& [id, alerts] : s.standing_alerts_) ids.push_back(id);
    }
    for (const auto& id : ids) {
        auto view = s.reports->view(id);
        if (const auto* report = std::get_if<bus::ActorReport>(&view)) {
            sync_standing(id, *report);
        } else {
            std::unique_lock standing(s.standing_alerts_mutex_);
            s.standing_alerts_.erase(id);
        }
    }
}

void StateUpdater::apply_bus_event(const bus::MessagePtr& ptr) {
    const auto& m = *ptr;
    auto& s = state_;
    // Stored without returning: the message still passes through the steps below.
    if (const auto* e = std::get_if<message::SetDetectionMode>(&m.event); e && e->mode) s.bus_mode_.store(e->mode);
    // A value comes back only when this message completes a shot, and nothing further is done with
    // that message.
    if (auto shot = open_.feed(m)) {
        std::unique_lock lock(s.history_mutex_);
        s.history_.push(std::move(*shot));
        return;
    }
    // A standing alert raised or cleared: the report of its actor says which stand now.
    if (s.reports && std::holds_alternative<message::Alert>(m.event)) {
        // The alert message itself is not stored. If the runtime has no report for the actor, the
        // standing list stays as it is.
        if (const auto view = s.reports->view(m.actor); const auto* report = std::get_if<bus::ActorReport>(&view))
            sync_standing(m.actor, *report);
        return;
    }
    if (s.reports && bus::is_report(m.event)) {
        auto view = s.reports->view(m.actor);
        if (std::holds_alternative<bus::ActorReports::Stopped>(view)) return;  // winding down after a stop
        if (const auto* report = std::get_if<bus::ActorReport>(&view)) {
            // Only a status message may create a row; other report messages update an existing
            // one. When the view is neither stopped nor a report, control falls through and the
            // message is applied directly.
            apply_report(m.actor, *report, std::holds_alternative<message::ActorStatus>(m.event));
            return;
        }
    }
    if (const auto* e = std::get_if<message::DeviceTelemetry>(&m.event)) {
        if (e->telemetry) {
            std::unique_lock actors(s.actors_mutex_);
            if (auto it = s.actors_.find(m.actor); it != s.actors_.end()) merge(it->second.telemetry, *e->telemetry);
            std::unique_lock last(s.last_telemetry_mutex_);
            s.last_telemetry_[m.actor] = ptr;
        } else {
            std::unique_lock last(s.last_telemetry_mutex_);
            // Telemetry without values leaves the row alone but still becomes the actor's last
            // message for replay.
            s.last_telemetry_[m.actor] = ptr;
        }
    } else if (const auto* e = std::get_if<message::PlayerInfo>(&m.event)) {
        // A missing name must not wipe the one shown from an earlier message.
        if (!e->player_info.name) return;
        std::unique_lock actors(s.actors_mutex_);
        if (auto it = s.actors_.find(m.actor); it != s.actors_.end())
            it->second.telemetry["name"] = *e->player_info.name;
    } else if (const auto* e = std::get_if<message::ClubInfo>(&m.event)) {
        std::unique_lock actors(s.actors_mutex_);
        if (auto it = s.actors_.find(m.actor); it != s.actors_.end())
            it->second.telemetry["club"] = std::string(game_state::code(e->club_info.club));
    } else if (const auto* e = std::get_if<message::ConfigOutcome>(&m.event)) {
        if (!e->restarted.empty() || !e->stopped.empty() || !e->started.empty()) refresh_after_config_change(*e);
        // A change may end a condition of a section that does not run, or of one that runs on.
        if (s.reports) resync_standing();
    } else if (const auto* e = std::get_if<message::ActorStatus>(&m.event)) {
        apply_actor_status(ptr, *e);
    }
}

// Nothing tells which shots lost a part, so all open ones are discarded, each with a rate-limited
// warning.
void StateUpdater::lagged() {
    for (const auto& open : open_.drop_all())
        state_.client_lines.line(log::Level::Warn, log_target,
                                 "shot #{} from {} lost parts while this receiver lagged; not recorded",
                                 open.key.shot_number, open.actor);
}

void StateUpdater::apply_actor_status(const bus::MessagePtr& ptr, const message::ActorStatus& e) {
    auto& s = state_;
    const auto& sender = ptr->actor;
    // The configuration is read before the table is locked: a snapshot may wait for a save
    // to the file, and readers of the table must not wait with it. Only this task inserts,
    // so the entry cannot appear in between.
    std::optional<std::string> name_for_new;
    {
        std::shared_lock lock(s.actors_mutex_);
        if (!s.actors_.contains(sender)) name_for_new.emplace();
    }
    if (name_for_new) {
        auto names = config::actor_names(s.system_state->config().snapshot());
        // An actor outside the configuration keeps the empty name and still gets its row.
        if (auto it = names.find(sender); it != names.end()) *name_for_new = std::move(it->second);
    }
    std::unique_lock actors(s.actors_mutex_);
    auto it = s.actors_.find(sender);
    // Dereferencing the name is sound only because this task alone inserts and erases rows: one
    // missing now was also missing at the first lookup, so the optional is engaged.
    if (it == s.actors_.end()) it = s.actors_.emplace(sender, new_actor(std::move(*name_for_new))).first;
    it->second.status = e.status;
    merge(it->second.telemetry, e.telemetry);
    std::unique_lock last(s.last_status_mutex_);
    s.last_status_[sender] = ptr;
}

void StateUpdater::refresh_after_config_change(const message::ConfigOutcome& outcome) {
    auto& s = state_;
    auto names = config::actor_names(s.system_state->config().snapshot());
    {
        std::unique_lock actors(s.actors_mutex_);
        for (auto& [id, name] : names) {
            auto it = s.actors_.find(id);
            // The empty name is a placeholder that the next statement fills. Existing rows take
            // the same path, so a rename shows while status and telemetry are kept.
            if (it == s.actors_.end()) it = s.actors_.emplace(id, new_actor(std::string())).first;
            it->second.name = std::move(name);
        }
        // Must follow the naming loop: an id that is both configured and stopped would otherwise
        // be added back as a fresh row.
        for (const auto& id : outcome.stopped) s.actors_.erase(id);
    }
    // Drops the stopped actors' last messages too, or replay() would go on presenting them to new
    // sessions. Standing alerts are left to the resync that the caller runs next when reports are
    // kept.
    for (const auto& id : outcome.stopped) {
        {
            std::unique_lock last(s.last_status_mutex_);
            s.last_status_.erase(id);
        }
        std::unique_lock last(s.last_telemetry_mutex_);
        s.last_telemetry_.erase(id);
    }
}

void emit_status(event::ActorStatus status, const WebState& state) {
    message::ActorStatus event;
    event.status = status;
    event.telemetry.emplace("bind", state.bind.to_string());
    event.telemetry.emplace("websockets", std::to_string(state.websocket_count.load()));
    event.telemetry.emplace("requests", std::to_string(state.request_count.load()));
    if (status == event::ActorStatus::Disconnected) event.telemetry.emplace("error", "bind failed");
    auto message = std::make_shared<const message::WrenfoldMessage>(state.actor_id, std::nullopt,
                                                                    message::WrenfoldEvent(std::move(event)));
    // Both are needed for the reports path, since the flag is dereferenced; with either one
    // missing the status goes straight to the bus.
    if (state.reports && state.flag) state.reports->publish(state.actor_id, *state.flag, state.bus, std::move(message));
    else state.bus.send(std::move(message));
}

}  // namespace wrenfold::actors::web
