#pragma once
// The state that one running web server shares among its tasks: the actor status table, the
// shot history, the last status and telemetry message of every actor, the counters, and the
// handles on the rest of the system. One task, the state updater, writes the tables; the
// routes and the WebSocket sessions copy what they need under a short read lock and work on
// the copy, so a slow client never holds a lock that the updater needs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/src/runtime/actors/line_limiter.hpp"
#include "app/src/actors/web/client_rates.hpp"
#include "app/src/actors/web/history.hpp"
#include "app/src/actors/web/message_texts.hpp"
#include "app/src/actors/web/options.hpp"
#include "app/src/actors/web/request_guard.hpp"
#include "app/src/runtime/bus.hpp"
#include "app/src/runtime/net/socket_addr.hpp"
#include "model/src/api.hpp"
#include "model/src/config/wrenfold_config.hpp"
#include "model/src/shot_aggregator.hpp"

namespace wrenfold::state {
class SystemState;
}

namespace wrenfold::actors::web {

inline constexpr std::string_view log_target = "wrenfold::actors::web";

using ActorTable = std::unordered_map<std::string, api::ActorStatusResponse>;

// A table entry for an actor that has reported nothing yet.
api::ActorStatusResponse new_actor(std::string name);

class WebState {
public:
    // The table starts with one entry per configured actor; the updater then adds what the
    // actors reported before it subscribed (StateUpdater::seed).
    WebState(std::string actor_id, net::SocketAddr bind, std::shared_ptr<state::SystemState> system_state,
             bus::ChannelSender bus, WebOptions options, std::shared_ptr<bus::ActorReports> reports = nullptr,
             bus::SharedShutdownFlag flag = nullptr);
    WebState(const WebState&) = delete;
    WebState& operator=(const WebState&) = delete;

    const std::string actor_id;
    const net::SocketAddr bind;
    const std::shared_ptr<state::SystemState> system_state;
    const bus::ChannelSender bus;  // sends messages as built, stamping nothing
    const WebOptions options;
    // The actors' reports, kept by the runtime; none when this server runs outside the
    // registry. This server's own status goes through them with its stop flag.
    const std::shared_ptr<bus::ActorReports> reports;
    const bus::SharedShutdownFlag flag;
    const LocalNames local_names = LocalNames::of_this_machine();

    std::atomic<std::uint64_t> websocket_count{0};
    std::atomic<std::uint64_t> request_count{0};
    // Settings requests waiting for the outcome of their configuration command.
    std::atomic<std::uint64_t> outcome_waits{0};

    // Shared JSON texts for the WebSocket streams.
    MessageTexts texts;
    // The lines clients' requests and sessions cause, limited per template and address.
    LineLimiter client_lines;
    ClientRates rates{options.limits};

    // GET /api/status: a copy of the table and the game state's mode.
    api::StatusResponse status() const;
    // The shot mode in force as the WebSocket streams have it: the last one the bus set, as far
    // as the updater has read it, else the game state's. The game state follows the same
    // messages on the system actor's thread, so it may still lag behind what a session was sent.
    std::optional<config::ShotDetectionMode> mode_in_force() const;
    // GET /api/shots: the newest `limit` shots, oldest first, converted when units are given.
    std::vector<event::ShotData> shots(std::uint64_t limit, std::optional<config::UnitSystem> units) const;
    // The last actor_status messages, then the last device_telemetry messages, then the
    // standing alerts (why a configured actor does not run).
    std::vector<bus::MessagePtr> replay() const;

    std::optional<api::ActorStatusResponse> entry(const std::string& id) const;
    std::size_t history_size() const;

private:
    friend class StateUpdater;

    mutable std::shared_mutex actors_mutex_;
    ActorTable actors_;
    mutable std::shared_mutex history_mutex_;
    ShotHistory history_;
    mutable std::shared_mutex last_status_mutex_;
    std::unordered_map<std::string, bus::MessagePtr> last_status_;
    mutable std::shared_mutex last_telemetry_mutex_;
    std::unordered_map<std::string, bus::MessagePtr> last_telemetry_;
    mutable std::shared_mutex standing_alerts_mutex_;
    std::unordered_map<std::string, std::vector<bus::MessagePtr>> standing_alerts_;
    std::atomic<std::optional<config::ShotDetectionMode>> bus_mode_{};  // written by the updater
};

// Keeps a WebState current from the bus; the only writer of its tables. Owns the open shots.
class StateUpdater {
public:
    explicit StateUpdater(WebState& state) : state_(state), open_(state.options.limits.open_shots) {}

    // What the running actors reported before the updater subscribed; applied before any
    // bus message.
    void seed(const std::unordered_map<std::string, bus::ActorReport>& reports);
    void apply_bus_event(const bus::MessagePtr& message);
    // The updater lost messages to the bus: the shots it had open may have lost a part in the
    // gap, and the history keeps whole shots only.
    void lagged();

    std::size_t open_shots() const { return open_.size(); }

private:
    void apply_actor_status(const bus::MessagePtr& message, const message::ActorStatus& event);
    // A report of an actor that the runtime keeps: the table follows the runtime's record of
    // it, so a late message of a stopped instance changes nothing.
    void apply_report(const std::string& sender, const bus::ActorReport& report, bool create);
    std::string configured_name(const std::string& id) const;
    void sync_standing(const std::string& sender, const bus::ActorReport& report);
    // Every actor's standing alerts as the runtime's records have them now.
    void resync_standing();
    void refresh_after_config_change(const message::ConfigOutcome& outcome);

    WebState& state_;
    event::ShotAggregator open_;
};

// Publishes this web server's own actor_status: bind, websockets and requests, and "error":
// "bind failed" when disconnected. A bus without receivers drops it.
void emit_status(event::ActorStatus status, const WebState& state);

}  // namespace wrenfold::actors::web
