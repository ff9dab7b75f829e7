#pragma once
// The thirteen kinds of bus event. Each kind is a record whose JSON form is its fields after
// the "kind" word; the large parts (shot records, the configuration action) are boxed so that
// the event stays small.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "json/src/json.hpp"
#include "model/src/config/values.hpp"
#include "model/src/event.hpp"
#include "model/src/game_state.hpp"
#include "model/src/message/box.hpp"
#include "model/src/message/config_action_fwd.hpp"
#include "orvane/src/message.hpp"
#include "orvane/src/types.hpp"

namespace wrenfold::message {

using orvane::types::ShotKey;

// Text to text, in no fixed order.
using Telemetry = std::unordered_map<std::string, std::string>;

// A ball strike was detected; no data yet.
struct ShotTrigger {
    ShotKey key;

    static constexpr std::string_view json_name = "struct variant WrenfoldEvent::ShotTrigger";
    static constexpr auto json_fields() { return std::tuple{json::required("key", &ShotTrigger::key)}; }
    friend bool operator==(const ShotTrigger&, const ShotTrigger&) = default;
};

struct BallFlight {
    ShotKey key;
    Box<orvane::types::BallFlight> ball;

    static constexpr std::string_view json_name = "struct variant WrenfoldEvent::BallFlight";
    static constexpr auto json_fields() {
        return std::tuple{json::required("key", &BallFlight::key), json::required("ball", &BallFlight::ball)};
    }
    friend bool operator==(const BallFlight&, const BallFlight&) = default;
};

struct ClubPath {
    ShotKey key;
    Box<orvane::types::ClubData> club;

    static constexpr std::string_view json_name = "struct variant WrenfoldEvent::ClubPath";
    static constexpr auto json_fields() {
        return std::tuple{json::required("key", &ClubPath::key), json::required("club", &ClubPath::club)};
    }
    friend bool operator==(const ClubPath&, const ClubPath&) = default;
};

struct FaceImpact {
    ShotKey key;
    Box<orvane::types::FaceImpact> impact;

    static constexpr std::string_view json_name = "struct variant WrenfoldEvent::FaceImpact";
    static constexpr auto json_fields() {
        return std::tuple{json::required("key", &FaceImpact::key), json::required("impact", &FaceImpact::impact)};
    }
    friend bool operator==(const FaceImpact&, const FaceImpact&) = default;
};

// The shot's sequence of events is complete.
struct ShotFinished {
    ShotKey key;

    static constexpr std::string_view json_name = "struct variant WrenfoldEvent::ShotFinished";
    static constexpr auto json_fields() { return std::tuple{json::required("key", &ShotFinished::key)}; }
    friend bool operator==(const ShotFinished&, const ShotFinished&) = default;
};

// What a device reports about itself. An absent map and an empty one are different values:
// only the absent one is left out of the JSON.
struct DeviceTelemetry {
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    std::optional<std::string> firmware;
    std::optional<Telemetry> telemetry;

    static constexpr std::string_view json_name = "struct variant WrenfoldEvent::DeviceTelemetry";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("manufacturer", &DeviceTelemetry::manufacturer),
                          json::optional("model", &DeviceTelemetry::model),
                          json::optional("firmware", &DeviceTelemetry::firmware),
                          json::optional("telemetry", &DeviceTelemetry::telemetry)};
    }
    friend bool operator==(const DeviceTelemetry&, const DeviceTelemetry&) = default;
};

// A condition the user should see.
struct Alert {
    orvane::message::Severity severity = orvane::message::Severity::Warn;
    std::string message;

    static constexpr std::string_view json_name = "struct variant WrenfoldEvent::Alert";
    static constexpr auto json_fields() {
        return std::tuple{json::required("severity", &Alert::severity), json::required("message", &Alert::message)};
    }
    friend bool operator==(const Alert&, const Alert&) = default;
};

// Sets the shot mode, the handedness or both; an absent field leaves that value as it was.
struct SetDetectionMode {
    std::optional<config::ShotDetectionMode> mode;
    std::optional<orvane::message::Handedness> handed;

    static constexpr std::string_view json_name = "struct variant WrenfoldEvent::SetDetectionMode";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("mode", &SetDetectionMode::mode),
                          json::optional("handed", &SetDetectionMode::handed)};
    }
    friend bool operator==(const SetDetectionMode&, const SetDetectionMode&) = default;
};

struct PlayerInfo {
    game_state::PlayerInfo player_info;

    static constexpr std::string_view json_name = "struct variant WrenfoldEvent::PlayerInfo";
    static constexpr auto json_fields() { return std::tuple{json::required("player_info", &PlayerInfo::player_info)}; }
    friend bool operator==(const PlayerInfo&, const PlayerInfo&) = default;
};

struct ClubInfo {
    game_state::ClubInfo club_info;

    static constexpr std::string_view json_name = "struct variant WrenfoldEvent::ClubInfo";
    static constexpr auto json_fields() { return std::tuple{json::required("club_info", &ClubInfo::club_info)}; }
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

    static constexpr std::string_view json_name = "struct variant WrenfoldEvent::ConfigCommand";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("request_id", &ConfigCommand::request_id),
                          json::required("action", &ConfigCommand::action)};
    }
    friend bool operator==(const ConfigCommand& a, const ConfigCommand& b);
};

// What the system actor did for one config_command, with that command's request id.
struct ConfigOutcome {
    std::optional<std::string> request_id;
    std::vector<std::string> restarted;
    std::vector<std::string> stopped;
    std::vector<std::string> started;

    static constexpr std::string_view json_name = "struct variant WrenfoldEvent::ConfigOutcome";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("request_id", &ConfigOutcome::request_id),
                          json::defaulted("restarted", &ConfigOutcome::restarted).skip_when_empty(),
                          json::defaulted("stopped", &ConfigOutcome::stopped).skip_when_empty(),
                          json::defaulted("started", &ConfigOutcome::started).skip_when_empty()};
    }
    friend bool operator==(const ConfigOutcome&, const ConfigOutcome&) = default;
};

// An actor's connection lifecycle and its own operational values; the map is always there.
struct ActorStatus {
    event::ActorStatus status = event::ActorStatus::Starting;
    Telemetry telemetry;

    static constexpr std::string_view json_name = "struct variant WrenfoldEvent::ActorStatus";
    static constexpr auto json_fields() {
        return std::tuple{json::required("status", &ActorStatus::status),
                          json::defaulted("telemetry", &ActorStatus::telemetry)};
    }
    friend bool operator==(const ActorStatus&, const ActorStatus&) = default;
};

// The alternatives' order is the variant index and the order of the kind words below.
using WrenfoldEvent =
    std::variant<ShotTrigger, BallFlight, ClubPath, FaceImpact, ShotFinished, DeviceTelemetry, Alert,
                 SetDetectionMode, PlayerInfo, ClubInfo, ConfigCommand, ConfigOutcome, ActorStatus>;

// True for an actor_status whose telemetry holds "battery_pct".
bool is_actor_status_with_telemetry(const WrenfoldEvent& event);

}  // namespace wrenfold::message

template <>
struct json::TaggedWords<wrenfold::message::WrenfoldEvent> {
    static constexpr std::string_view name = "internally tagged enum WrenfoldEvent";
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 13> words{
        "shot_trigger", "ball_flight", "club_path", "face_impact", "shot_finished",
        "device_telemetry", "alert", "set_detection_mode", "player_info", "club_info",
        "config_command", "config_outcome", "actor_status"};
};
