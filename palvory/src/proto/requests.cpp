/*
 * Builds outgoing payloads by filling only the wanted branch of a Smart envelope and encoding it.
 */
#include "palvory/src/proto/requests.hpp"

#include "palvory/src/proto/smart.hpp"

namespace palvory::proto {

std::vector<std::uint8_t> build_wakeup_request() {
    smart::Smart s;
    // An emplaced but empty request still counts as present: it is written as a key with length 0,
    // the trailing 1A 00.
    s.launch_monitor_service.emplace().wake_up_request.emplace();
    return s.encode();
}

std::vector<std::uint8_t> build_subscribe_request() {
    smart::Smart s;
    auto& alert = s.event_sharing.emplace().subscribe_request.emplace().alerts.emplace_back();
    alert.type = static_cast<std::int32_t>(event_sharing::AlertType::LaunchMonitor);
    return s.encode();
}

std::vector<std::uint8_t> build_shot_config_request(const launch_monitor::ShotConfigRequest& request) {
    smart::Smart s;
    s.launch_monitor_service.emplace().shot_config_request = request;
    return s.encode();
}

}  // namespace palvory::proto
