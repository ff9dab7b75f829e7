/*
 * Takes a request from method and path to its answer. match_route looks the path up in the table,
 * check_before_body refuses what the header alone can rule out, and handle_route or answer_route
 * then parses the body and calls the handler. The answering step dereferences the query readers'
 * results without testing them, so check_before_body must have passed for the same request and
 * route. The CORS functions at the end grant other sites access except where state can change.
 */
#include "app/src/actors/web/router.hpp"

#include <array>
#include <utility>

#include "app/src/actors/web/routes.hpp"
#include "model/src/config/json_form.hpp"
#include "model/src/event_json.hpp"

namespace wrenfold::actors::web {

namespace {

// A route field counts only when its flag is set; for a method the path does not take, it just
// repeats the other route.
struct RouteEntry {
    std::string_view path;
    bool get;
    bool post;
    Route get_route;
    Route post_route;
};

// Paths match exactly, so the order of entries does not matter and "/api/status/" is not found.
// The array size must follow the number of entries: a spare element would have an empty path and
// match one.
constexpr std::array<RouteEntry, 9> table{{
    {"/", true, false, Route::UiHtml, Route::UiHtml},
    {"/wrenfold-ui.js", true, false, Route::UiJs, Route::UiJs},
    {"/wrenfold-ui_bg.wasm", true, false, Route::UiWasm, Route::UiWasm},
    {"/api/status", true, false, Route::Status, Route::Status},
    {"/api/shots", true, false, Route::Shots, Route::Shots},
    {"/api/shots/convert", false, true, Route::ConvertShot, Route::ConvertShot},
    {"/api/mode", false, true, Route::Mode, Route::Mode},
    {"/api/settings", true, true, Route::GetSettings, Route::PostSettings},
    {"/vnp", true, false, Route::WebSocket, Route::WebSocket},
}};

const RouteEntry* find_path(std::string_view path) {
    for (const auto& entry : table)
        if (entry.path == path) return &entry;
    return nullptr;
}

std::optional<Response> check_site(Route route, const Request& request, const LocalNames& local) {
    if (!is_guarded(route)) return std::nullopt;
    if (is_foreign_origin(request.origin, request.host)) {
        if (route == Route::WebSocket) return Response::text(403, "cross-origin WebSocket connections are refused");
        return Response::text(403, "cross-origin requests may not change the configuration or the mode");
    }
    // A request without a Host gets past this test, but only if it has no Origin either, since the
    // check above treats an Origin without a Host as foreign.
    if (request.host && !is_local_host(*request.host, local))
        return Response::text(403, "requests must name this machine by its IP address, localhost or its host name");
    return std::nullopt;
}

// Works on the path because a preflight has no route yet. It must stay in step with
// is_state_changing; "/api/settings" is listed for its POST, though its GET changes nothing.
bool state_changing_path(std::string_view path) { return path == "/api/settings" || path == "/api/mode"; }

// Yields either the parsed value or the refusal to send, so callers look for a Response before
// they take the value.
template <class T, class Reader>
std::variant<T, Response> read_body(const std::string& body, Reader reader) {
    auto value = reader(body);
    if (!value) return routes::refuse_body(value.error());
    return std::move(*value);
}

}  // namespace

RouteMatch match_route(Method method, std::string_view path) {
    const auto* entry = find_path(path);
    if (!entry) return NotFound{};
    // HEAD gets the same route as GET; leaving out the body is not done here.
    if ((method == Method::Get || method == Method::Head) && entry->get) return entry->get_route;
    if (method == Method::Post && entry->post) return entry->post_route;
    std::string allow;
    if (entry->get) allow = "GET,HEAD";
    // "/api/settings" gives "GET,HEAD,POST", and "/api/mode" gives "POST".
    if (entry->post) allow += allow.empty() ? "POST" : ",POST";
    return WrongMethod{std::move(allow)};
}

bool is_state_changing(Route route) { return route == Route::Mode || route == Route::PostSettings; }

bool is_guarded(Route route) { return is_state_changing(route) || route == Route::WebSocket; }

std::optional<Response> check_before_body(Route route, const Request& request, const LocalNames& local) {
    // The site check comes first, so a foreign request is refused whatever its query or content
    // type.
    if (auto refusal = check_site(route, request, local)) return refusal;
    switch (route) {
        case Route::Shots:
            // Parsed here only to refuse a bad query early; the answering step parses it again.
            if (auto q = routes::read_shots_query(request.query); !q) return routes::refuse_query(q.error());
            return std::nullopt;
        case Route::ConvertShot:
            if (auto q = routes::read_convert_query(request.query); !q) return routes::refuse_query(q.error());
            break;
        case Route::PostSettings:
            if (auto q = routes::read_settings_query(request.query); !q) return routes::refuse_query(q.error());
            break;
        // Routes that break go on to the content type check, while those that return have no JSON
        // body to check.
        case Route::Mode: break;
        default: return std::nullopt;
    }
    if (!request.content_type || !routes::is_json_content_type(*request.content_type))
        return routes::refuse_content_type();
    return std::nullopt;
}

// A settings post has to be awaited, so it needs handle_route; other routes can go straight to
// answer_route.
bool answers_at_once(Route route) { return route != Route::PostSettings; }

Response answer_route(Route route, const std::shared_ptr<WebState>& state, Request request) {
    switch (route) {
        case Route::Status: return routes::get_status(*state);
        case Route::Shots: return routes::get_shots(*state, *routes::read_shots_query(request.query));
        case Route::ConvertShot: {
            auto shot = read_body<event::ShotData>(request.body, [](std::string_view t) {
                return json::from_text<event::ShotData>(t);
            });
            if (auto* refusal = std::get_if<Response>(&shot)) return std::move(*refusal);
            return routes::post_convert_shot(*routes::read_convert_query(request.query),
                                             std::get<event::ShotData>(shot));
        }
        case Route::Mode: {
            auto mode = read_body<api::ModeRequest>(request.body, api::read_mode_request);
            if (auto* refusal = std::get_if<Response>(&mode)) return std::move(*refusal);
            return routes::post_mode(*state, std::get<api::ModeRequest>(mode));
        }
        case Route::GetSettings: return routes::get_settings(*state);
        case Route::PostSettings:
        // These two have no answer here and fall through to the 404 at the end: settings posts
        // belong to handle_route, and a WebSocket is not answered with a Response.
        case Route::WebSocket: break;
        case Route::UiHtml: return routes::get_ui_html();
        case Route::UiJs: return routes::get_ui_js();
        case Route::UiWasm: return routes::get_ui_wasm();
    }
    return Response::empty(404);
}

// The parameters are taken by value so that the coroutine's frame owns them while it is suspended.
boost::asio::awaitable<Response> handle_route(Route route, std::shared_ptr<WebState> state, Request request) {
    if (route != Route::PostSettings) co_return answer_route(route, state, std::move(request));
    auto posted = read_body<config::WrenfoldConfig>(request.body, config::read_json_with_path);
    if (auto* refusal = std::get_if<Response>(&posted)) co_return std::move(*refusal);
    co_return co_await routes::post_settings(std::move(state), *routes::read_settings_query(request.query),
                                             std::move(std::get<config::WrenfoldConfig>(posted)), request.peer);
}

Response preflight(std::string_view path) {
    auto response = Response::empty(200);
    // The status is still 200, but without the allow headers a browser does not send the
    // cross-origin request it was asking about.
    if (state_changing_path(path)) return response;
    response.headers = {{"access-control-allow-origin", "*"},
                        {"access-control-allow-methods", "*"},
                        {"access-control-allow-headers", "*"},
                        {"vary", "origin, access-control-request-method, access-control-request-headers"}};
    return response;
}

void add_cors_headers(Response& response, const RouteMatch& match) {
    // Unknown paths and wrong methods hold no Route, so their error answers do get the headers and
    // a page of another site can read them.
    if (const auto* route = std::get_if<Route>(&match); route && is_state_changing(*route)) return;
    response.headers.emplace_back("access-control-allow-origin", "*");
    response.headers.emplace_back("access-control-expose-headers", "*");
    response.headers.emplace_back("vary", "origin, access-control-request-method, access-control-request-headers");
}

std::pair<std::string, std::string> split_target(std::string_view target) {
    if (target.starts_with("http://") || target.starts_with("https://")) {
        const auto scheme_end = target.find("://") + 3;
        const auto path_start = target.find_first_of("/?", scheme_end);
        target = path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
    }
    const auto q = target.find('?');
    if (q == std::string_view::npos) return {std::string(target), std::string()};
    // Later question marks stay in the query: "/a?b?c" gives "/a" and "b?c".
    return {std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
}

}  // namespace wrenfold::actors::web
