/*
 * Turns the text a dashboard sends into typed values, and builds the JSON texts it is sent. The
 * readers answer unusable input with an empty optional instead of an error, so a caller can skip
 * it and read on. Reading a mode and publishing it are separate steps, which lets a caller decide
 * in between whether the change is allowed; handle_ws_command joins them without such a check. The
 * text builders only return strings, and sending is left to the caller.
 */
#include "app/src/actors/web/ws_messages.hpp"

#include <algorithm>
#include <memory>

#include "model/src/message.hpp"
#include "model/src/message_json.hpp"

namespace wrenfold::actors::web::ws {

namespace {

// Keys in alphabetical order, as clients expect.
struct InitMsg {
    std::string actor_id;
    game_state::GameStateSnapshot global_state;
    std::string kind = "init";
    std::string version;

    static constexpr std::string_view json_name = "struct InitMsg";
    // The keys are spelled out apart from the members, so renaming a member leaves the JSON as it
    // was.
    static constexpr auto json_fields() {
        return std::tuple{json::required("actor_id", &InitMsg::actor_id),
                          json::required("global_state", &InitMsg::global_state),
                          json::required("kind", &InitMsg::kind), json::required("version", &InitMsg::version)};
    }
};

struct RefusalAlert {
    std::string kind = "alert";
    std::string message;
    std::string severity = "critical";

    static constexpr std::string_view json_name = "struct RefusalAlert";
    static constexpr auto json_fields() {
        return std::tuple{json::required("kind", &RefusalAlert::kind), json::required("message", &RefusalAlert::message),
                          json::required("severity", &RefusalAlert::severity)};
    }
};

}  // namespace

// Two ways to fail: an empty result means the text was no start message, while a result without a
// version means a proper start that lists no version spoken here.
std::optional<StartResult> parse_start_message(std::string_view text) {
    auto start = json::from_text<StartMsg>(text);
    if (!start || start->kind != "start") return std::nullopt;
    StartResult result;
    result.client_name = start->name.empty() ? "anonymous" : std::move(start->name);
    // Looks for an exact match in the client's list; its order doesn't matter and no nearby
    // version is accepted.
    if (std::find(start->version.begin(), start->version.end(), protocol_version) != start->version.end())
        result.version = std::string(protocol_version);
    return result;
}

std::optional<config::ShotDetectionMode> read_mode_command(std::string_view text) {
    auto cmd = json::from_text<WsCmd>(text);
    if (!cmd || cmd->cmd != "mode" || !cmd->mode) return std::nullopt;
    // Unset until from_word succeeds, so it must not be read on the failing path.
    config::ShotDetectionMode mode;
    if (!json::from_word(*cmd->mode, mode)) return std::nullopt;
    return mode;
}

void publish_mode(config::ShotDetectionMode mode, const std::string& actor_id, const bus::ChannelSender& bus) {
    message::SetDetectionMode event;
    event.mode = mode;
    bus.send(std::make_shared<const message::WrenfoldMessage>(actor_id, std::nullopt, message::WrenfoldEvent(event)));
}

// The same event as publish_mode builds, but as text for one client: it doesn't touch the bus, so
// no mode changes.
std::string mode_in_force_message(config::ShotDetectionMode mode, const std::string& actor_id) {
    message::SetDetectionMode event;
    event.mode = mode;
    return message::to_json(message::WrenfoldMessage(actor_id, std::nullopt, message::WrenfoldEvent(event)));
}

void handle_ws_command(std::string_view text, const std::string& actor_id, const bus::ChannelSender& bus) {
    if (auto mode = read_mode_command(text)) publish_mode(*mode, actor_id, bus);
}

std::string init_message(const std::string& actor_id, const game_state::GameStateSnapshot& global_state,
                         const std::string& version) {
    // Filled by position: the fields' order in InitMsg matters, and swapping two strings there
    // would still compile.
    return json::to_json(InitMsg{actor_id, global_state, "init", version});
}

std::string refusal_alert() {
    return json::to_json(RefusalAlert{"alert", "No compatible VNP version. Server supports: " +
                                                   std::string(protocol_version), "critical"});
}

}  // namespace wrenfold::actors::web::ws
