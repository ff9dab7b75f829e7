#pragma once
// The GSPro link: the actor that dials GSPro's Open Connect API, sends it the finished shots
// of the launch monitor routed to the current shot mode with heartbeats carrying that
// monitor's readiness, and turns GSPro's answers into bus events.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <unordered_map>

#include "app/src/open_connect/answer_ledger.hpp"
#include "app/src/runtime/actors/live.hpp"
#include "app/src/runtime/actors/pace.hpp"
#include "app/src/runtime/actors/template_limiter.hpp"
#include "app/src/runtime/actors/thread_actor.hpp"
#include "app/src/runtime/net/keepalive.hpp"
#include "app/src/runtime/net/socket_addr.hpp"
#include "model/src/config/values.hpp"

namespace wrenfold::actors::gspro {

struct Route;
using LiveRoute = Live<Route>;  // written by the thread that applies settings
class Succession;

inline constexpr std::string_view kTarget = "wrenfold::actors::gspro";

// Which launch monitor's shots go to GSPro in each shot mode; an absent id lets every
// monitor's shots through in that mode.
struct GsProRouting {
    std::optional<std::string> full_monitor;
    std::optional<std::string> chipping_monitor;
    std::optional<std::string> putting_monitor;

    const std::optional<std::string>& monitor_for(config::ShotDetectionMode mode) const;
    friend bool operator==(const GsProRouting&, const GsProRouting&) = default;
};

// A routing key whose monitor is not in the configuration (a file edited by hand; saving
// refuses one): the link runs as if the key were absent, and says why as long as it runs.
struct RoutingProblem {
    std::string key;   // "full_monitor"
    std::string text;  // the warning and the standing alert
    friend bool operator==(const RoutingProblem&, const RoutingProblem&) = default;
};
// The telemetry key of the link's status that carries those texts.
inline constexpr std::string_view kRoutingKey = "routing";

// Every duration of the link, in one place so that tests can shorten them.
struct GsProTimings {
    std::chrono::milliseconds connect_timeout{5000};
    // The first heartbeat of a connection goes out this long after connecting...
    std::chrono::milliseconds first_heartbeat{1000};
    // ...and the next ones once this long has passed since the previous one.
    std::chrono::milliseconds heartbeat_period{10000};
    // Waits between attempts: the first, the growth per failure and the largest.
    std::chrono::milliseconds backoff_step{1000};
    std::chrono::milliseconds backoff_max{15000};
    // A GSPro that stops reading fails the write after this long instead of holding the link.
    std::chrono::milliseconds write_timeout{5000};
    // Finished shots that wait while GSPro is away, at most (a link that left the bus unread
    // lost what came past the bus's 1,024 messages): beyond it the oldest gives way, named.
    std::size_t max_waiting_shots = 1024;
    // Those that gave way are named together, at most once this long (the first at once).
    std::chrono::milliseconds given_way_period{1000};
    // Once stopped, how long the answers to the shots written last may take to come in before
    // those shots are named as perhaps lost.
    std::chrono::milliseconds answer_grace{1000};
    // Telling which shots GSPro answered.
    open_connect::LedgerSettings answers;
    // A GSPro machine that vanished ends the connection within the unacknowledged bound of the
    // next heartbeat, not after the system's 15 minutes of retries.
    net::KeepAlive keepalive;
    // Alerts and the lines GSPro's traffic causes, limited per text.
    LimiterSettings limits;
    // How fast what GSPro asks (a club, a handedness) reaches the bus; its answers themselves
    // are read as they come.
    PaceSettings pace;
    // While the target is this program's own Open Connect server, how often the link looks
    // whether that has changed.
    std::chrono::milliseconds own_server_recheck{1000};
};

// The last "ready" report of each monitor, by actor id.
using ReadinessTable = std::unordered_map<std::string, bool>;

// The readiness the heartbeats carry: the routed monitor's (false when it never reported),
// or, with no monitor routed, whether any monitor is ready.
bool readiness(const GsProRouting& routing, config::ShotDetectionMode mode, const ReadinessTable& table);

// Runs the link on the thread "gspro:<id>".
class GsProActor final : public ThreadActor {
public:
    // Shots go out when they finish (their parts are read then); readiness follows telemetry,
    // statuses and the mode.
    bus::KindMask wakes_for() const override {
        return bus::kinds<message::ShotFinished, message::DeviceTelemetry, message::SetDetectionMode,
                          message::ActorStatus>();
    }
    GsProActor(GsProRouting routing, net::SocketAddr address, GsProTimings timings = {},
               std::vector<RoutingProblem> routing_problems = {});

    // A link with the same address takes the fresh one's routing where it runs: its
    // connection and the shots it has open stay.
    bool adopt(Actor& fresh) override;
    // A link that replaces this one (its address changed) takes over its place on the bus
    // and the shots it holds.
    bool hand_over_to(Actor& successor) override;
    // The shots the monitors read as they stop go out before it does.
    bool stops_last() const override { return true; }

    const GsProRouting& routing() const { return routing_; }
    const net::SocketAddr& address() const { return address_; }

protected:
    std::string thread_name(const std::string& actor_id) const override { return "gspro:" + actor_id; }
    ThreadBody body(std::shared_ptr<state::SystemState> state, bus::BusSender sender,
                    bus::BusReceiver receiver) override;

private:
    GsProRouting routing_;
    net::SocketAddr address_;
    GsProTimings timings_;
    std::vector<RoutingProblem> routing_problems_;
    std::shared_ptr<LiveRoute> live_;
    std::shared_ptr<Succession> legacy_;       // for a successor
    std::shared_ptr<Succession> inheritance_;  // a predecessor's legacy
};

}  // namespace wrenfold::actors::gspro
