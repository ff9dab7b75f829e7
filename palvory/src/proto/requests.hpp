#pragma once
// The three envelopes the host sends, ready-encoded for a 5043 message.

#include <cstdint>
#include <vector>

#include "palvory/src/proto/launch_monitor.hpp"

namespace palvory::proto {

// Wake the device from standby: B2 02 02 1A 00.
std::vector<std::uint8_t> build_wakeup_request();
// Subscribe to launch-monitor alerts: F2 01 06 0A 04 0A 02 08 08.
std::vector<std::uint8_t> build_subscribe_request();
// The shot configuration, carrying the record unchanged.
std::vector<std::uint8_t> build_shot_config_request(const launch_monitor::ShotConfigRequest& request);

}  // namespace palvory::proto
