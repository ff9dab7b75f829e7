#pragma once
// The shot protocol's message layer: device events wrapped in an envelope that names the
// device, and the protocol messages of a connection (start, init, alert, detection mode).

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "json/src/enumeration.hpp"
#include "json/src/record.hpp"
#include "json/src/tagged.hpp"
#include "orvane/src/error.hpp"
#include "orvane/src/types.hpp"

namespace orvane::message {

enum class Severity { Warn, Error, Critical };
enum class Handedness { RightHanded, LeftHanded };
enum class DetectionMode { Full, Putting, Chipping };

// Display forms: the same words as in JSON.
std::string_view to_string(Severity s);
std::string_view to_string(Handedness h);
std::string_view to_string(DetectionMode m);

// Device events. The same records travel on the bus under the same tag words.
namespace event {

struct ShotTrigger {
    types::ShotKey key;

    static constexpr std::string_view json_name = "struct variant VnpEvent::ShotTrigger";
    static constexpr auto json_fields() { return std::tuple{json::required("key", &ShotTrigger::key)}; }
    friend bool operator==(const ShotTrigger&, const ShotTrigger&) = default;
};

struct BallFlight {
    types::ShotKey key;
    types::BallFlight ball;

    static constexpr std::string_view json_name = "struct variant VnpEvent::BallFlight";
    static constexpr auto json_fields() {
        return std::tuple{json::required("key", &BallFlight::key), json::required("ball", &BallFlight::ball)};
    }
    friend bool operator==(const BallFlight&, const BallFlight&) = default;
};

struct ClubPath {
    types::ShotKey key;
    types::ClubData club;

    static constexpr std::string_view json_name = "struct variant VnpEvent::ClubPath";
    static constexpr auto json_fields() {
        return std::tuple{json::required("key", &ClubPath::key), json::required("club", &ClubPath::club)};
    }
    friend bool operator==(const ClubPath&, const ClubPath&) = default;
};

struct FaceImpact {
    types::ShotKey key;
    types::FaceImpact impact;

    static constexpr std::string_view json_name = "struct variant VnpEvent::FaceImpact";
    static constexpr auto json_fields() {
        return std::tuple{json::required("key", &FaceImpact::key), json::required("impact", &FaceImpact::impact)};
    }
    friend bool operator==(const FaceImpact&, const FaceImpact&) = default;
};

struct ShotFinished {
    types::ShotKey key;

    static constexpr std::string_view json_name = "struct variant VnpEvent::ShotFinished";
    static constexpr auto json_fields() { return std::tuple{json::required("key", &ShotFinished::key)}; }
    friend bool operator==(const ShotFinished&, const ShotFinished&) = default;
};

struct DeviceTelemetry {
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    std::optional<std::string> firmware;
    std::optional<std::unordered_map<std::string, std::string>> telemetry;

    static constexpr std::string_view json_name = "struct variant VnpEvent::DeviceTelemetry";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("manufacturer", &DeviceTelemetry::manufacturer),
                          json::optional("model", &DeviceTelemetry::model),
                          json::optional("firmware", &DeviceTelemetry::firmware),
                          json::optional("telemetry", &DeviceTelemetry::telemetry)};
    }
    friend bool operator==(const DeviceTelemetry&, const DeviceTelemetry&) = default;
};

struct Alert {
    Severity severity = Severity::Warn;
    std::string message;

    static constexpr std::string_view json_name = "struct variant VnpEvent::Alert";
    static constexpr auto json_fields() {
        return std::tuple{json::required("severity", &Alert::severity), json::required("message", &Alert::message)};
    }
    friend bool operator==(const Alert&, const Alert&) = default;
};

// Any kind this side does not know; its body is dropped.
struct Unknown {
    static constexpr std::string_view json_name = "unit variant VnpEvent::Unknown";
    static constexpr auto json_fields() { return std::tuple<>{}; }
    friend bool operator==(const Unknown&, const Unknown&) = default;
};

}  // namespace event

using VnpEvent = std::variant<event::ShotTrigger, event::BallFlight, event::ClubPath, event::FaceImpact,
                              event::ShotFinished, event::DeviceTelemetry, event::Alert, event::Unknown>;

// Messages about the connection itself.
namespace protocol {

struct Start {
    std::vector<std::string> version;  // every protocol version the sender speaks
    std::optional<std::string> name;

    static constexpr std::string_view json_name = "struct variant VnpProtocolMessage::Start";
    static constexpr auto json_fields() {
        return std::tuple{json::required("version", &Start::version), json::optional("name", &Start::name)};
    }
    friend bool operator==(const Start&, const Start&) = default;
};

struct Init {
    std::string version;  // the version chosen

    static constexpr std::string_view json_name = "struct variant VnpProtocolMessage::Init";
    static constexpr auto json_fields() { return std::tuple{json::required("version", &Init::version)}; }
    friend bool operator==(const Init&, const Init&) = default;
};

struct Alert {
    Severity severity = Severity::Warn;
    std::string message;

    static constexpr std::string_view json_name = "struct variant VnpProtocolMessage::Alert";
    static constexpr auto json_fields() {
        return std::tuple{json::required("severity", &Alert::severity), json::required("message", &Alert::message)};
    }
    friend bool operator==(const Alert&, const Alert&) = default;
};

struct SetDetectionMode {
    std::optional<DetectionMode> mode;
    std::optional<Handedness> handed;

    static constexpr std::string_view json_name = "struct variant VnpProtocolMessage::SetDetectionMode";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("mode", &SetDetectionMode::mode),
                          json::optional("handed", &SetDetectionMode::handed)};
    }
    friend bool operator==(const SetDetectionMode&, const SetDetectionMode&) = default;
};

struct Unknown {
    static constexpr std::string_view json_name = "unit variant VnpProtocolMessage::Unknown";
    static constexpr auto json_fields() { return std::tuple<>{}; }
    friend bool operator==(const Unknown&, const Unknown&) = default;
};

}  // namespace protocol

using VnpProtocolMessage =
    std::variant<protocol::Start, protocol::Init, protocol::Alert, protocol::SetDetectionMode, protocol::Unknown>;

struct VnpEnvelope {
    std::string device;
    VnpEvent event;

    static constexpr std::string_view json_name = "struct VnpEnvelope";
    static constexpr auto json_fields() {
        return std::tuple{json::required("device", &VnpEnvelope::device), json::required("event", &VnpEnvelope::event)};
    }
    friend bool operator==(const VnpEnvelope&, const VnpEnvelope&) = default;
};

// One message on the wire. No tag tells the two apart: an envelope has a "device" key.
struct VnpMessage {
    std::variant<VnpEnvelope, VnpProtocolMessage> value;

    // Anything that is neither an envelope nor a tagged object is the protocol message Unknown.
    static tl::expected<VnpMessage, error::VnpError> parse(std::string_view text);
    // Compact JSON; the error is kept for the writer's sake and does not occur.
    tl::expected<std::string, error::VnpError> to_json() const;

    friend bool operator==(const VnpMessage&, const VnpMessage&) = default;
};

}  // namespace orvane::message

template <>
struct json::EnumWords<orvane::message::Severity> {
    static constexpr std::string_view name = "enum Severity";
    static constexpr std::array<std::string_view, 3> words{"warn", "error", "critical"};
};

template <>
struct json::EnumWords<orvane::message::Handedness> {
    static constexpr std::string_view name = "enum Handedness";
    static constexpr std::array<std::string_view, 2> words{"rh", "lh"};
};

template <>
struct json::EnumWords<orvane::message::DetectionMode> {
    static constexpr std::string_view name = "enum DetectionMode";
    static constexpr std::array<std::string_view, 3> words{"full", "putting", "chipping"};
};

template <>
struct json::TaggedWords<orvane::message::VnpEvent> {
    static constexpr std::string_view name = "internally tagged enum VnpEvent";
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 8> words{"shot_trigger",  "ball_flight",      "club_path", "face_impact",
                                                           "shot_finished", "device_telemetry", "alert",     "unknown"};
    static constexpr std::size_t fallback = 7;
    static constexpr std::string_view fallback_word = "unknown";
};

template <>
struct json::TaggedWords<orvane::message::VnpProtocolMessage> {
    static constexpr std::string_view name = "internally tagged enum VnpProtocolMessage";
    static constexpr std::string_view tag = "kind";
    static constexpr std::array<std::string_view, 5> words{"start", "init", "alert", "set_detection_mode", "unknown"};
    static constexpr std::size_t fallback = 4;
    static constexpr std::string_view fallback_word = "unknown";
};
