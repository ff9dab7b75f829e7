#include "model/src/message/events.hpp"

namespace wrenfold::message {

bool is_actor_status_with_telemetry(const WrenfoldEvent& event) {
    const auto* status = std::get_if<ActorStatus>(&event);
    return status && status->telemetry.contains("battery_pct");
}

}  // namespace wrenfold::message
