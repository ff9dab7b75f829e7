#pragma once
// What each running actor has reported on the bus: its status, its merged telemetry, its
// last actor_status and device_telemetry messages. A component that subscribes late (the
// web server, also after a restart) starts from this record, so a status published before
// it subscribed is not lost.
//
// Actors report through their BusSender, which records a report and puts it on the bus in
// one step, so the record and the bus agree on the order. An actor that is stopped is
// forgotten, and what it still sends while its thread winds down is not recorded, until an
// actor with its id is started again.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "app/src/runtime/bus/broadcast.hpp"
#include "app/src/runtime/bus/shutdown_flag.hpp"
#include "model/src/message.hpp"

namespace wrenfold::bus {

// An alert about a condition that persists: every dashboard gets it on connecting, until the
// condition ends. `key` names the condition within its actor ("unusable", "own_server").
struct StandingAlert {
    std::string key;
    std::shared_ptr<const message::WrenfoldMessage> message;
};

// The condition of a section that cannot work as configured (found when the file is read).
inline constexpr std::string_view kUnusableSection = "unusable";

struct ActorReport {
    std::optional<event::ActorStatus> status;  // none until the actor reports one
    message::Telemetry telemetry;              // every key reported, with its last value
    std::shared_ptr<const message::WrenfoldMessage> last_status;     // null until one arrives
    std::shared_ptr<const message::WrenfoldMessage> last_telemetry;  // null until one arrives
    // Alerts about conditions that persist, oldest first: why no actor runs under this id (they
    // stand until one starts), or what the running actor found (until it clears them).
    std::vector<StandingAlert> standing_alerts;
};

// True for the kinds a report keeps: actor_status, device_telemetry, club_info, player_info.
bool is_report(const message::WrenfoldEvent& event);

// Applies one message of the actor to its report: an actor_status sets the status and merges
// its telemetry, a device_telemetry merges its map, a club_info sets "club" and a player_info
// with a name sets "name". Other kinds change nothing.
void apply_report(ActorReport& report, const std::shared_ptr<const message::WrenfoldMessage>& message);

class ActorReports {
public:
    using MessagePtr = std::shared_ptr<const message::WrenfoldMessage>;
    using Channel = BroadcastSender<MessagePtr>;
    using Receiver = BroadcastReceiver<MessagePtr>;

    struct Unknown {};  // never started through the registry (a REST route, a test)
    struct Stopped {};  // stopped, not started again
    using View = std::variant<ActorReport, Unknown, Stopped>;

    // An actor with this id is about to start: it has reported nothing yet.
    void started(const std::string& id);
    // The actor was told to stop (its flag is set): its report is dropped.
    void stopped(const std::string& id);

    // Records `message` (sent by `id`, whose flag is `flag`) unless the actor is stopping,
    // and sends it on `channel`, both under one lock.
    void publish(const std::string& id, const ShutdownFlag& flag, const Channel& channel, MessagePtr message);
    // The same for a burst, sent as one.
    void publish_all(const std::string& id, const ShutdownFlag& flag, const Channel& channel,
                     std::vector<MessagePtr> messages);

    // Records `message`, an alert saying why no actor runs under `id` (or why the one that runs
    // does not work as configured), until an actor with that id starts or the condition is
    // cleared, and sends it on `channel`, both under one lock: a component that subscribes
    // later still learns of it.
    void publish_standing_alert(const std::string& id, const Channel& channel, MessagePtr message,
                                std::string key = std::string(kUnusableSection));
    // The same from the running actor `id` itself (whose flag is `flag`): an alert under `key`
    // replaces the one it raised before under that key. Not recorded once the actor is stopping.
    void raise_standing_alert(const std::string& id, const ShutdownFlag& flag, const Channel& channel,
                              std::string key, MessagePtr message);
    // The condition `key` of `id` has ended; true when an alert stood for it.
    bool clear_standing_alert(const std::string& id, std::string_view key);
    // The ids that have standing alerts, and the keys of each.
    std::vector<std::pair<std::string, std::vector<std::string>>> standing_keys() const;
    // Drops the report of `id` when no actor runs under it (its section is gone).
    void forget_unstarted(const std::string& id);

    View view(const std::string& id) const;

    // A new receiver of `channel` and the reports of every running actor, taken together:
    // every report sent later reaches the receiver, every earlier one is in the copy.
    std::pair<Receiver, std::unordered_map<std::string, ActorReport>> subscribe(const Channel& channel) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, ActorReport> reports_;
    std::unordered_set<std::string> stopped_;
};

}  // namespace wrenfold::bus
