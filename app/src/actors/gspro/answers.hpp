#pragma once
// What GSPro's answers mean for the bus and the log.

#include <string_view>

#include "app/src/open_connect/api.hpp"
#include "app/src/runtime/actors/reporter.hpp"

namespace wrenfold::actors::gspro::answers {

// The log target keeps its established name: log filters select it.
inline constexpr std::string_view kTarget = "wrenfold::actors::gspro::proto";

// Logs the response's code (alerting on a failure code) and publishes the player's
// handedness and club. The simulator's texts reach the log with control characters escaped.
void handle_response(const open_connect::api::GsProResponse& response, Reporter& reporter);

// Logs and alerts a response that could not be parsed.
void report_parse_error(const json::Error& error, Reporter& reporter);

}  // namespace wrenfold::actors::gspro::answers
