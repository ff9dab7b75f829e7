#pragma once
// The shot protocol's message layer: device events wrapped in an envelope that names the
// device, and the protocol messages of a connection (start, init, alert, detection mode).

#include <string>
#include <string_view>
#include <variant>

#include <tl/expected.hpp>

#include "orvane/src/enums.hpp"
#include "orvane/src/error.hpp"
#include "orvane/src/events.hpp"
#include "orvane/src/protocol.hpp"
#include "orvane/src/types.hpp"

namespace orvane::message {

using VnpEvent = std::variant<event::ShotTrigger, event::BallFlight, event::ClubPath, event::FaceImpact,
                              event::ShotFinished, event::DeviceTelemetry, event::Alert, event::Unknown>;

using VnpProtocolMessage =
    std::variant<protocol::Start, protocol::Init, protocol::Alert, protocol::SetDetectionMode, protocol::Unknown>;

struct VnpEnvelope {
    std::string device;
    VnpEvent event;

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
