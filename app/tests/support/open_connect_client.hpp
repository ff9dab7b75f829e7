#pragma once
// What a test that plays an Open Connect program sends, and the answer it counts.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace wrenfold::testing {

inline constexpr std::string_view kShotReceived = R"({"Code":200,"Message":"Shot received"})";

// A shot with ball data only, from `device`, its ball at `speed_mph`.
inline std::string ball_shot_text(std::string_view device, std::uint32_t number, double speed_mph) {
    return fmt::format(
        R"({{"DeviceID":"{}","Units":"Yards","ShotNumber":{},"APIversion":"1",)"
        R"("BallData":{{"Speed":{},"SpinAxis":0,"TotalSpin":3000,"BackSpin":2950,"SideSpin":0,"HLA":0,"VLA":12}},)"
        R"("ShotDataOptions":{{"ContainsBallData":true,"ContainsClubData":false,"LaunchMonitorIsReady":true,)"
        R"("LaunchMonitorBallDetected":true,"IsHeartBeat":false}}}})",
        device, number, speed_mph);
}

// Takes every whole "Shot received" answer out of what was read so far; how many there were.
inline std::uint32_t take_shot_answers(std::string& pending) {
    std::uint32_t n = 0;
    for (auto at = pending.find(kShotReceived); at != std::string::npos; at = pending.find(kShotReceived)) {
        pending.erase(0, at + kShotReceived.size());
        ++n;
    }
    return n;
}

}  // namespace wrenfold::testing
