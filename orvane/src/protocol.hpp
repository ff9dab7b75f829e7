#pragma once
// Messages about a shot protocol connection itself.

#include <optional>
#include <string>
#include <vector>

#include "orvane/src/enums.hpp"

namespace orvane::message::protocol {

struct Start {
    std::vector<std::string> version;  // every protocol version the sender speaks
    std::optional<std::string> name;

    friend bool operator==(const Start&, const Start&) = default;
};

struct Init {
    std::string version;  // the version chosen

    friend bool operator==(const Init&, const Init&) = default;
};

struct Alert {
    Severity severity = Severity::Warn;
    std::string message;

    friend bool operator==(const Alert&, const Alert&) = default;
};

// Sets the shot mode, the handedness or both; an absent field leaves that value as it was.
struct SetDetectionMode {
    std::optional<DetectionMode> mode;
    std::optional<Handedness> handed;

    friend bool operator==(const SetDetectionMode&, const SetDetectionMode&) = default;
};

struct Unknown {
    friend bool operator==(const Unknown&, const Unknown&) = default;
};

}  // namespace orvane::message::protocol
