#pragma once
// Device events: what a launch monitor reports about a shot and about itself. The same
// records travel in the shot protocol and on the application's bus; the shot records are
// boxed so that an event stays small.

#include <optional>
#include <string>
#include <unordered_map>

#include "orvane/src/box.hpp"
#include "orvane/src/enums.hpp"
#include "orvane/src/types.hpp"

namespace orvane::message::event {

// Text to text, in no fixed order.
using Telemetry = std::unordered_map<std::string, std::string>;

// A ball strike was detected; no data yet.
struct ShotTrigger {
    types::ShotKey key;

    friend bool operator==(const ShotTrigger&, const ShotTrigger&) = default;
};

struct BallFlight {
    types::ShotKey key;
    Box<types::BallFlight> ball;

    friend bool operator==(const BallFlight&, const BallFlight&) = default;
};

struct ClubPath {
    types::ShotKey key;
    Box<types::ClubData> club;

    friend bool operator==(const ClubPath&, const ClubPath&) = default;
};

struct FaceImpact {
    types::ShotKey key;
    Box<types::FaceImpact> impact;

    friend bool operator==(const FaceImpact&, const FaceImpact&) = default;
};

// The shot's sequence of events is complete.
struct ShotFinished {
    types::ShotKey key;

    friend bool operator==(const ShotFinished&, const ShotFinished&) = default;
};

// What a device reports about itself. An absent map and an empty one are different values:
// only the absent one is left out of the JSON.
struct DeviceTelemetry {
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    std::optional<std::string> firmware;
    std::optional<Telemetry> telemetry;

    friend bool operator==(const DeviceTelemetry&, const DeviceTelemetry&) = default;
};

// A condition the user should see.
struct Alert {
    Severity severity = Severity::Warn;
    std::string message;

    friend bool operator==(const Alert&, const Alert&) = default;
};

// Any kind this side does not know; its body is dropped.
struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
};

}  // namespace orvane::message::event
