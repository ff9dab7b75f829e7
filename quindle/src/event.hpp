#pragma once
// What one poll of the session client yields.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "quindle/src/firmware.hpp"
#include "quindle/src/notification.hpp"

namespace quindle::client {

namespace event {

struct DeviceInfo {
    Firmware firmware;
    std::string hardware;
    std::string id;
    std::string model;  // empty when the device name could not be read
    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};
struct DeviceState {
    protocol::DeviceState state;
    friend bool operator==(const DeviceState&, const DeviceState&) = default;
};
struct Sensor {
    protocol::Sensor sensor;
    friend bool operator==(const Sensor&, const Sensor&) = default;
};
// A ball report with the club report that answered it; the club's vertical impact is
// already calibrated for the selected club.
struct Shot {
    std::optional<protocol::ClubMetrics> club;
    protocol::BallMetrics ball;
    friend bool operator==(const Shot&, const Shot&) = default;
};
struct Battery {
    std::uint8_t percent = 0;
    protocol::ChargingState charging = protocol::ChargingState::NotCharging;
    friend bool operator==(const Battery&, const Battery&) = default;
};
struct Clock {
    std::uint64_t value = 0;
    friend bool operator==(const Clock&, const Clock&) = default;
};
struct Alignment {
    double value = 0;
    friend bool operator==(const Alignment&, const Alignment&) = default;
};

}  // namespace event

using Event = std::variant<event::DeviceInfo, event::DeviceState, event::Sensor, event::Shot, event::Battery,
                           event::Clock, event::Alignment>;

}  // namespace quindle::client
