#pragma once
// The thirteen kinds of bus event. The device events are the shot protocol's own records;
// the rest belong to the application. The large parts (shot records, the configuration
// action) are boxed so that the event stays small.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/src/event.hpp"
#include "model/src/game_state.hpp"
#include "model/src/message/config_action_fwd.hpp"
#include "orvane/src/box.hpp"
#include "orvane/src/events.hpp"
#include "orvane/src/protocol.hpp"
#include "orvane/src/types.hpp"

namespace wrenfold::message {

using orvane::Box;
using orvane::types::ShotKey;
using orvane::message::event::Telemetry;

// A ball strike was detected; no data yet.
using orvane::message::event::ShotTrigger;
using orvane::message::event::BallFlight;
using orvane::message::event::ClubPath;
using orvane::message::event::FaceImpact;
// The shot's sequence of events is complete.
using orvane::message::event::ShotFinished;
using orvane::message::event::DeviceTelemetry;
using orvane::message::event::Alert;
// Sets the shot mode, the handedness or both; an absent field leaves that value as it was.
using orvane::message::protocol::SetDetectionMode;

struct PlayerInfo {
    game_state::PlayerInfo player_info;

    friend bool operator==(const PlayerInfo&, const PlayerInfo&) = default;
};

struct ClubInfo {
    game_state::ClubInfo club_info;

    friend bool operator==(const ClubInfo&, const ClubInfo&) = default;
};

// A request to change the configuration; request_id is absent when nobody waits for the
// outcome. Its special members are out of line (events.cpp), so that passing events along
// does not compile every configuration section.
struct ConfigCommand {
    std::optional<std::string> request_id;
    Box<ConfigAction> action;

    ConfigCommand();
    ConfigCommand(std::optional<std::string> request_id, ConfigAction action);
    ConfigCommand(const ConfigCommand& other);
    ConfigCommand(ConfigCommand&& other) noexcept;
    ConfigCommand& operator=(const ConfigCommand& other);
    ConfigCommand& operator=(ConfigCommand&& other) noexcept;
    ~ConfigCommand();

    friend bool operator==(const ConfigCommand& a, const ConfigCommand& b);
};

// What the system actor did for one config_command, with that command's request id.
struct ConfigOutcome {
    std::optional<std::string> request_id;
    std::vector<std::string> restarted;
    std::vector<std::string> stopped;
    std::vector<std::string> started;

    friend bool operator==(const ConfigOutcome&, const ConfigOutcome&) = default;
};

// An actor's connection lifecycle and its own operational values; the map is always there.
struct ActorStatus {
    event::ActorStatus status = event::ActorStatus::Starting;
    Telemetry telemetry;

    friend bool operator==(const ActorStatus&, const ActorStatus&) = default;
};

// The alternatives' order is the variant index and the order of the kind words.
using WrenfoldEvent =
    std::variant<ShotTrigger, BallFlight, ClubPath, FaceImpact, ShotFinished, DeviceTelemetry, Alert,
                 SetDetectionMode, PlayerInfo, ClubInfo, ConfigCommand, ConfigOutcome, ActorStatus>;

// True for an actor_status whose telemetry holds "battery_pct".
bool is_actor_status_with_telemetry(const WrenfoldEvent& event);

// Folds `later`, the same device's telemetry published after `into`, into `into`: the maps
// merged key by key with later values winning; the manufacturer, model and firmware of `into`
// kept where `later` has none.
void merge_telemetry(DeviceTelemetry& into, const DeviceTelemetry& later);

}  // namespace wrenfold::message
