#pragma once
// The records of the REST API: what the server answers and what it reads from a request
// body. The dashboard reads the same records, so absent keys read as empty values.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "json/src/error.hpp"
#include "model/src/config/values.hpp"
#include "model/src/event.hpp"

namespace wrenfold::api {

using Telemetry = std::unordered_map<std::string, std::string>;

// One actor in the status table.
struct ActorStatusResponse {
    std::string name;
    event::ActorStatus status = event::ActorStatus::Disconnected;
    Telemetry telemetry;

    friend bool operator==(const ActorStatusResponse&, const ActorStatusResponse&) = default;
};

// GET /api/status. The mode is written as null while unknown.
struct StatusResponse {
    std::unordered_map<std::string, ActorStatusResponse> actors;
    std::optional<config::ShotDetectionMode> mode;

    friend bool operator==(const StatusResponse&, const StatusResponse&) = default;
};

// POST /api/settings: empty lists are left out, so nothing changed reads "{}".
struct PostSettingsResponse {
    std::vector<std::string> restarted;
    std::vector<std::string> stopped;

    friend bool operator==(const PostSettingsResponse&, const PostSettingsResponse&) = default;
};

// Body of POST /api/mode.
struct ModeRequest {
    config::ShotDetectionMode mode = config::ShotDetectionMode::Full;

    friend bool operator==(const ModeRequest&, const ModeRequest&) = default;
};

std::string to_json(const ActorStatusResponse& response);
std::string to_json(const StatusResponse& response);
std::string to_json(const PostSettingsResponse& response);

tl::expected<StatusResponse, json::Error> read_status(std::string_view text);
tl::expected<ActorStatusResponse, json::Error> read_actor_status(std::string_view text);
tl::expected<PostSettingsResponse, json::Error> read_post_settings(std::string_view text);
tl::expected<ModeRequest, json::Error> read_mode_request(std::string_view text);

}  // namespace wrenfold::api
