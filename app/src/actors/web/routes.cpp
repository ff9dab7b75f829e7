/*
 * Turns query strings and parsed bodies into HTTP answers. The readers build a typed record or an
 * error text meant for refuse_query; the handlers then read WebState or put a message on its bus.
 * Only post_settings can suspend: it checks the command against the live configuration,
 * subscribes, sends, and waits until the outcome with its request id arrives, the bus closes or
 * the deadline passes. Nothing is kept here between requests: the bus, the rate limits and the
 * count of waiting posts live in the shared WebState.
 */
#include "app/src/actors/web/bundle.hpp"
#include "app/src/actors/web/routes.hpp"

#include <chrono>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "app/src/actors/web/bus_stream.hpp"
#include "app/src/actors/web/listen_check.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "app/src/actors/web/query.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/state/mod.hpp"
#include "model/src/config/json_form.hpp"
#include "model/src/api_json.hpp"
#include "model/src/event_json.hpp"
// after mod.hpp: game.hpp names the wrenfold::config types from inside wrenfold::state
#include "app/src/runtime/ids.hpp"
#include "json/src/ascii.hpp"

namespace wrenfold::actors::web::routes {

namespace asio = boost::asio;

namespace {

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }
std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

// Sets a text field once; a second occurrence is refused.
bool take_text(std::optional<std::string>& field, std::string_view name, std::string value, std::string& error) {
    // An engaged optional marks the field as seen, so an empty text also counts as a first
    // occurrence.
    if (field) {
        error = duplicate_field(name);
        return false;
    }
    field = std::move(value);
    return true;
}

// Case-sensitive: "Metric" gives none. On none, get_shots goes on as if no units were given, while
// post_convert_shot answers 400.
std::optional<config::UnitSystem> unit_word(std::string_view word) {
    if (word == "metric") return config::UnitSystem::Metric;
    if (word == "imperial") return config::UnitSystem::Imperial;
    return std::nullopt;
}

// Accepts printable ASCII other than space and the separators listed below. '+' is not among them,
// so "problem+json" is one token.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (c <= 0x20 || c >= 0x7f) return false;
        if (std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    return true;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

using json::iequals;

// A quoted parameter value: '"', then any characters with backslash escapes, then '"'.
bool is_quoted(std::string_view s) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
        // Skips the escaped character, so "a\"b" in its quotes passes while a bare quote in the
        // middle is refused.
        if (s[i] == '\\') ++i;
        else if (s[i] == '"') return false;
    }
    return true;
}

// Waits for the outcome carrying `request_id`; none when the bus closes.
asio::awaitable<std::optional<message::ConfigOutcome>> wait_for_outcome(BusStream& bus, const std::string& request_id) {
    // Outcomes of other posts and unrelated events arrive here too and are passed over. The loop
    // has no time limit of its own; post_settings races it against a timer.
    for (;;) {
        auto item = co_await bus.next();
        if (std::holds_alternative<BusStream::Closed>(item)) co_return std::nullopt;
        const auto* message = std::get_if<bus::MessagePtr>(&item);
        if (!message) continue;  // lost messages: the outcome may still come
        const auto* outcome = std::get_if<message::ConfigOutcome>(&(*message)->event);
        // Copied out, because the message on the bus is const and shared; post_settings then moves
        // the lists out of its own copy.
        if (outcome && outcome->request_id == request_id) co_return *outcome;
    }
}

}  // namespace

tl::expected<ShotsQuery, std::string> read_shots_query(std::string_view query) {
    ShotsQuery out;
    // The limit has a default of 50, so its value cannot tell whether the client gave one.
    bool has_limit = false;
    std::string error;
    // Unknown keys are ignored, not refused. The pairs are bound by non-const reference so that a
    // value can be moved out.
    for (auto& [key, value] : parse_form(query)) {
        if (key == "limit") {
            // Tested before the number is parsed: "limit=5&limit=x" is reported as a duplicate,
            // not as a bad number.
            if (has_limit) return tl::unexpected(duplicate_field("limit"));
            has_limit = true;
            auto limit = parse_u64(value);
            if (!limit) return tl::unexpected("limit: " + limit.error());
            out.limit = *limit;
        } else if (key == "units") {
            if (!take_text(out.units, "units", std::move(value), error)) return tl::unexpected(error);
        }
    }
    return out;
}

tl::expected<ConvertQuery, std::string> read_convert_query(std::string_view query) {
    std::optional<std::string> units;
    std::string error;
    for (auto& [key, value] : parse_form(query))
        if (key == "units" && !take_text(units, "units", std::move(value), error)) return tl::unexpected(error);
    // Required here, unlike in the shots query. Whether the word names a known unit system is left
    // to post_convert_shot.
    if (!units) return tl::unexpected(missing_field("units"));
    return ConvertQuery{std::move(*units)};
}

tl::expected<SettingsQuery, std::string> read_settings_query(std::string_view query) {
    SettingsQuery out;
    std::string error;
    for (auto& [key, value] : parse_form(query))
        if (key == "scope" && !take_text(out.scope, "scope", std::move(value), error)) return tl::unexpected(error);
    return out;
}

Response refuse_query(const std::string& error) {
    return Response::text(400, "Failed to deserialize query string: " + error);
}

Response refuse_content_type() {
    return Response::text(415, "Expected request with `Content-Type: application/json`");
}

Response refuse_body_size() {
    return Response::text(413, "Failed to buffer the request body: length limit exceeded");
}

Response refuse_rate() {
    auto answer = Response::text(429, "too many requests from this address; try again shortly");
    // The value is in seconds. Mode changes refused in serve_connection get this same answer as
    // settings posts.
    answer.headers.emplace_back("retry-after", "1");
    return answer;
}

Response refuse_body(const json::Error& error) {
    // Data marks JSON that was read but did not fit; any other code counts as a parse failure.
    if (error.code == json::Code::Data)
        return Response::text(422, "Failed to deserialize the JSON body into the target type: " + error.text_with_path());
    return Response::text(400, "Failed to parse the request body as JSON: " + error.text_with_path());
}

// For "application/problem+json; charset=utf-8" the essence is the part before the semicolon, the
// type "application" and the subtype "problem+json"; the parameter passes as token=token, and the
// text after the '+' is "json", so the result is true.
bool is_json_content_type(std::string_view value) {
    const auto semicolon = value.find(';');
    const auto essence = trim(value.substr(0, semicolon));
    const auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    const auto type = essence.substr(0, slash);
    const auto subtype = essence.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype)) return false;
    // Parameters must be well formed for the type to be read at all.
    auto rest = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
    while (!rest.empty()) {
        const auto next = rest.find(';');
        const auto param = trim(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        // Tolerates a semicolon followed only by blanks at the end, as in "application/json; ". An
        // empty parameter with more after it falls through and is refused for lacking '='.
        if (param.empty() && rest.empty()) break;
        const auto eq = param.find('=');
        if (eq == std::string_view::npos || !is_token(param.substr(0, eq))) return false;
        const auto v = param.substr(eq + 1);
        if (!is_token(v) && !is_quoted(v)) return false;
    }
    if (!iequals(type, "application")) return false;
    if (iequals(subtype, "json")) return true;
    // The last '+' decides: "a+b+json" ends in "json" and passes, "json+xml" ends in "xml" and
    // does not.
    const auto plus = subtype.rfind('+');
    return plus != std::string_view::npos && iequals(subtype.substr(plus + 1), "json");
}

Response get_status(const WebState& state) { return Response::json(200, api::to_json(state.status())); }

Response get_shots(const WebState& state, const ShotsQuery& query) {
    // An unknown word is not an error here: it gives the same empty value as leaving units out.
    const auto units = query.units ? unit_word(*query.units) : std::nullopt;
    return Response::json(200, json::to_json(state.shots(query.limit, units)));
}

Response post_convert_shot(const ConvertQuery& query, const event::ShotData& shot) {
    const auto units = unit_word(query.units);
    if (!units) return Response::empty(400);
    auto converted = shot.to_unit_system(*units);
    // JSON would carry a value past a double's range as null.
    if (!converted.finite()) return Response::text(422, "a value of the shot is out of range in these units");
    return Response::json(200, json::to_json(converted));
}

Response post_mode(const WebState& state, const api::ModeRequest& request) {
    message::SetDetectionMode event;
    event.mode = request.mode;
    // Sent without waiting for any effect, hence the 202 below: accepted, not yet done.
    state.bus.send(std::make_shared<const message::WrenfoldMessage>("web", std::nullopt, message::WrenfoldEvent(event)));
    return Response::empty(202);
}

Response get_settings(const WebState& state) {
    return Response::json(200, config::to_json(state.system_state->config().snapshot()));
}

std::variant<message::ConfigAction, UnknownScope> settings_command(const SettingsQuery& query,
                                                                   const config::WrenfoldConfig& posted) {
    // Without a scope the posted configuration replaces the whole one.
    if (!query.scope) return message::ConfigAction(message::ReplaceAll{posted});
    const std::string& scope = *query.scope;
    // Split at the first dot, so a key may hold dots itself: "a.b.c" gives kind "a" and key "b.c".
    const auto dot = scope.find('.');
    if (dot == std::string::npos) return UnknownScope{scope};
    const std::string_view kind(scope.data(), dot);
    const std::string key = scope.substr(dot + 1);
    // The posted section under that key is upserted; without one, the section is removed.
    std::optional<message::ConfigAction> upsert;
    // The visitor's argument names the member table for that kind; the lookup runs on the posted
    // configuration, not the live one. An unknown kind gives false.
    const bool known = config::visit_section_kind(kind, [&](auto k) {
        const auto& table = posted.*decltype(k)::table;
        if (auto it = table.find(key); it != table.end()) upsert.emplace(message::Upsert{key, it->second});
    });
    if (!known) return UnknownScope{scope};
    if (upsert) return std::move(*upsert);
    return message::ConfigAction(message::Remove{scope});
}

// The parameters are taken by value because the coroutine suspends: its frame must own them until
// the answer is made.
asio::awaitable<Response> post_settings(std::shared_ptr<WebState> state, SettingsQuery query,
                                        config::WrenfoldConfig posted, std::string peer) {
    using namespace asio::experimental::awaitable_operators;
    auto command = settings_command(query, posted);
    if (const auto* unknown = std::get_if<UnknownScope>(&command)) {
        const auto scope = text::escape_for_log(unknown->scope, text::kLogNameBytes);
        state->client_lines.line_from(peer, log::Level::Warn, log_target,
                                      "config update: unknown scope '{}', ignoring request", scope);
        co_return Response::text(400, fmt::format("unknown scope '{}'", scope));
    }
    // Refers into `command`, which is moved from when the event is filled, so it must not be read
    // after that.
    const auto& action = std::get<message::ConfigAction>(command);
    // One snapshot serves all the checks, so they judge the same configuration even if the live
    // one changes meanwhile.
    const auto live = state->system_state->config().snapshot();
    if (auto refusal = message::check_section_count(action, live)) {
        state->client_lines.line_from(peer, log::Level::Warn, log_target, "config update: {}", *refusal);
        co_return Response::text(422, *refusal);
    }
    // Nothing that cannot work is saved, restarted or stopped: refused like a body of the
    // wrong shape, with the path of the value. First each value, then what works alone but
    // not with the rest of the configuration (a second listener on a port, a route to a
    // monitor that is not there, no web server left), then a listener this machine cannot bind.
    auto problem = message::check_values(action);
    // Each check runs only if the one before found nothing, so the client hears of the first
    // problem only.
    if (!problem) problem = message::check_result(action, live);
    if (!problem) problem = check_listenable(message::result_of(action, live), live);
    if (problem) {
        state->client_lines.line_from(peer, log::Level::Warn, log_target, "config update: refused: {}",
                                      text::escape_for_log(problem->text_with_path()));
        co_return refuse_body(*problem);
    }
    // Counted only here: a post that is refused changes nothing, so fixing one costs no turn.
    if (!state->rates.allow_settings_post(peer)) co_return refuse_rate();
    // Ties the outcome to this post: with two posts waiting, both streams carry both outcomes.
    const std::string request_id = ids::generate_id();
    const auto executor = co_await asio::this_coro::executor;
    // Subscribed before the command goes out, so the outcome cannot slip past.
    BusStream bus(executor, state->bus.subscribe());
    message::ConfigCommand event;
    event.request_id = request_id;
    event.action = std::move(std::get<message::ConfigAction>(command));
    state->bus.send(std::make_shared<const message::WrenfoldMessage>("web", std::nullopt,
                                                                    message::WrenfoldEvent(std::move(event))));
    // The time starts once the command is sent; the checks above do not use it up.
    asio::steady_timer deadline(executor, state->options.timings.settings_wait);
    // Counted while it waits: a reload that stops this server does not wait for it.
    state->outcome_waits.fetch_add(1);
    // Lowers the count on every way out, also when an exception or the destruction of the
    // coroutine frame ends the wait. A count left too high would upset the comparison in drain.
    struct Uncount {
        std::atomic<std::uint64_t>& waits;
        ~Uncount() { waits.fetch_sub(1); }
    } uncount{state->outcome_waits};
    // Whichever finishes first cancels the other. Index 0 is the bus wait, index 1 the timer.
    auto result = co_await (wait_for_outcome(bus, request_id) || deadline.async_wait(asio::use_awaitable));
    if (result.index() == 0) {
        // An empty optional means that the bus closed before the outcome came.
        if (auto& outcome = std::get<0>(result)) {
            api::PostSettingsResponse answer{std::move(outcome->restarted), std::move(outcome->stopped)};
            co_return Response::json(200, api::to_json(answer));
        }
        state->client_lines.line_from(peer, log::Level::Warn, log_target, "config update: timed out waiting for ConfigOutcome");
        co_return Response::text(503, "the message bus is closed");
    }
    state->client_lines.line_from(peer, log::Level::Warn, log_target, "config update: timed out waiting for ConfigOutcome");
    // The command is already on the bus and is not withdrawn, so it may still be applied after
    // this answer.
    co_return Response::text(504, "timed out waiting for the configuration to be applied");
}

Response get_ui_html() { return Response::constant("text/html; charset=utf-8", bundle::page()); }
Response get_ui_js() { return Response::constant("application/javascript", bundle::loader()); }
// Browsers compile a module while it streams in only if it is served with this exact type.
Response get_ui_wasm() { return Response::constant("application/wasm", bundle::module()); }

}  // namespace wrenfold::actors::web::routes
