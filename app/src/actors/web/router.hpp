#pragma once
// The route table, the checks that run before a request body is read, the dispatch to the
// handlers, and the cross-origin rules. Paths match exactly as sent: no decoding, no
// trailing-slash folding. HEAD is served wherever GET is.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "app/src/actors/web/http.hpp"
#include "app/src/actors/web/request_guard.hpp"
#include "app/src/actors/web/state.hpp"

namespace wrenfold::actors::web {

enum class Route { Status, Shots, ConvertShot, Mode, GetSettings, PostSettings, WebSocket, UiHtml, UiJs, UiWasm };

struct NotFound {};
struct WrongMethod {
    std::string allow;  // the methods the path answers
};
using RouteMatch = std::variant<Route, NotFound, WrongMethod>;

RouteMatch match_route(Method method, std::string_view path);

// The routes that change the program's state refuse requests from other sites.
bool is_state_changing(Route route);

// The routes that refuse other sites and hosts that are not this machine: the state-changing
// ones and the WebSocket.
bool is_guarded(Route route);

// Refusals decided from the request head alone, in order: a foreign origin or a host that is
// not this machine on a guarded route, the query string, the content type of a JSON body.
std::optional<Response> check_before_body(Route route, const Request& request, const LocalNames& local);

// Runs a route (not the WebSocket one) on a request whose body has been read.
boost::asio::awaitable<Response> handle_route(Route route, std::shared_ptr<WebState> state, Request request);
// The same for the routes that answer without waiting (every one but the settings post):
// no coroutine frame per request.
bool answers_at_once(Route route);
Response answer_route(Route route, const std::shared_ptr<WebState>& state, Request request);

// The answer to an OPTIONS request on `path`.
Response preflight(std::string_view path);
// Adds the permissive cross-origin headers, except to answers of state-changing routes.
void add_cors_headers(Response& response, const RouteMatch& match);

}  // namespace wrenfold::actors::web
