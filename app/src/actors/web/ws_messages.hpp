#pragma once
// The messages of the /vnp WebSocket protocol that are not bus messages: the client's start
// message and commands, the server's init message and its refusal alert.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/src/runtime/bus.hpp"
#include "json/src/json.hpp"
#include "model/src/game_state.hpp"

namespace wrenfold::actors::web::ws {

inline constexpr std::string_view log_target = "wrenfold::actors::web::ws";
inline constexpr std::string_view protocol_version = "0.1.0";

struct StartMsg {
    std::string kind;
    std::string name;
    std::vector<std::string> version;

    static constexpr std::string_view json_name = "struct StartMsg";
    static constexpr auto json_fields() {
        return std::tuple{json::required("kind", &StartMsg::kind), json::defaulted("name", &StartMsg::name),
                          json::defaulted("version", &StartMsg::version)};
    }
};

struct WsCmd {
    std::string cmd;
    std::optional<std::string> mode;

    static constexpr std::string_view json_name = "struct WsCmd";
    static constexpr auto json_fields() {
        return std::tuple{json::required("cmd", &WsCmd::cmd), json::optional("mode", &WsCmd::mode)};
    }
};

struct StartResult {
    std::string client_name;             // "anonymous" for an empty name
    std::optional<std::string> version;  // none: no version in common
};

// None when the text is not a start message.
std::optional<StartResult> parse_start_message(std::string_view text);

// The mode a command from a started session asks for; none for anything unreadable or unknown.
std::optional<config::ShotDetectionMode> read_mode_command(std::string_view text);
// Puts the mode change on the bus as the session `actor_id`.
void publish_mode(config::ShotDetectionMode mode, const std::string& actor_id, const bus::ChannelSender& bus);
// The set_detection_mode message, from `actor_id`, that tells one session the mode in force.
std::string mode_in_force_message(config::ShotDetectionMode mode, const std::string& actor_id);
// Carries out one command from a started session; anything unreadable or unknown does nothing.
void handle_ws_command(std::string_view text, const std::string& actor_id, const bus::ChannelSender& bus);

std::string init_message(const std::string& actor_id, const game_state::GameStateSnapshot& global_state,
                         const std::string& version);
std::string refusal_alert();

}  // namespace wrenfold::actors::web::ws
