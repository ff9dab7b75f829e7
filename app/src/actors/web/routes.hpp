#pragma once
// The REST handlers and the records they read from the query string.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "app/src/actors/web/http.hpp"
#include "app/src/actors/web/state.hpp"
#include "model/src/api.hpp"
#include "model/src/config/wrenfold_config.hpp"
#include "model/src/message/config_action.hpp"

namespace wrenfold::actors::web::routes {

inline constexpr std::string_view log_target = "wrenfold::actors::web::routes";

struct ShotsQuery {
    std::uint64_t limit = 50;
    std::optional<std::string> units;
};

struct ConvertQuery {
    std::string units;
};

struct SettingsQuery {
    std::optional<std::string> scope;
};

// The readers' error text is what follows "Failed to deserialize query string: ".
tl::expected<ShotsQuery, std::string> read_shots_query(std::string_view query);
tl::expected<ConvertQuery, std::string> read_convert_query(std::string_view query);
tl::expected<SettingsQuery, std::string> read_settings_query(std::string_view query);

// The refusals of a request that cannot be read, before its handler runs.
Response refuse_query(const std::string& error);
Response refuse_content_type();
Response refuse_body_size();
// 429: the client's address changes the program's state faster than it may.
Response refuse_rate();
// 400 for a body that is not one JSON value, 422 for one of the wrong shape.
Response refuse_body(const json::Error& error);
// True for application/json and application/<anything>+json, parameters allowed.
bool is_json_content_type(std::string_view content_type);

Response get_status(const WebState& state);
Response get_shots(const WebState& state, const ShotsQuery& query);
Response post_convert_shot(const ConvertQuery& query, const event::ShotData& shot);
Response post_mode(const WebState& state, const api::ModeRequest& request);
Response get_settings(const WebState& state);
// The browser dashboard: its page, script loader and WebAssembly module.
Response get_ui_html();
Response get_ui_js();
Response get_ui_wasm();

// The command a settings post puts on the bus, or the unknown scope.
struct UnknownScope {
    std::string scope;
};
std::variant<message::ConfigAction, UnknownScope> settings_command(const SettingsQuery& query,
                                                                   const config::WrenfoldConfig& posted);

// Sends the command and waits for the system actor's outcome; `peer` is the client's address.
boost::asio::awaitable<Response> post_settings(std::shared_ptr<WebState> state, SettingsQuery query,
                                               config::WrenfoldConfig posted, std::string peer);

}  // namespace wrenfold::actors::web::routes
