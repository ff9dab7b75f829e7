/*
 * Talks to the dashboard server, with HTTP requests through the context's transport and live
 * events over a WebSocket. The requests return nothing: the callback of a fetch or a save decodes
 * the answer, puts the outcome into a Pending slot and asks for a repaint, and the app applies the
 * slots in a later step. These callbacks hold a shared pointer to Pending, so the slots live as
 * long as the request needs them. The WebSocket is polled instead: connect_ws opens it and poll_ws
 * turns the waiting events into the types the app handles.
 */
#include "ui/src/net.hpp"

#include <utility>

#include "json/src/json.hpp"
#include "model/src/api_json.hpp"
#include "model/src/config/json_form.hpp"
#include "model/src/event_json.hpp"
#include "ui/src/log.hpp"

namespace wrenfold::ui::net {

namespace {

// Written once, before the window opens, and only read afterwards.
std::optional<std::string>& base_slot() {
    static std::optional<std::string> slot;
    return slot;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes past the inserted text, so a replacement that contains the searched text
    // is not replaced again. The searched text must not be empty, as find would then match without
    // end.
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
}

// A GET whose body decodes into one slot; failures leave the slots alone.
template <class T, class Read, class Put>
void fetch(const Context& ctx, const std::shared_ptr<Pending>& pending, std::string_view path, Read read, Put put) {
    platform::HttpRequest request{"GET", ctx.http_base + std::string(path), {}, {}};
    ctx.transport->request(std::move(request), [pending, repaint = ctx.repaint, read, put](platform::HttpResult result) {
        if (!result) return;
        std::optional<T> value = read(result->body);
        if (!value) return;
        pending->store([&](PendingSlots& slots) { put(slots, std::move(*value)); });
        if (repaint) repaint();
    });
}

}  // namespace

void set_base_url(std::string url) {
    // Only the first call counts; a later one leaves the stored address as it is.
    if (!base_slot()) base_slot() = std::move(url);
}

std::string base_url() { return base_slot() ? *base_slot() : std::string(default_base_url); }

std::string ws_url_from_base(std::string_view base) {
    std::string url(base);
    // The secure prefix does not contain this one, because an s stands where the colon would be,
    // so the first pass leaves it for the second and a secure base ends up as wss.
    replace_all(url, "http://", "ws://");
    replace_all(url, "https://", "wss://");
    return url + "/vnp";
}

std::string browser_base_url(std::string_view origin) {
    // Browsers give the origin "null" to pages without a usable one, such as those opened from a
    // file, and no request could be built on that.
    if (origin.empty() || origin == "null") return std::string(default_base_url);
    return std::string(origin);
}

std::string browser_ws_url(std::string_view protocol, std::string_view host) {
    if (host.empty()) return "ws://127.0.0.1:5880/vnp";
    // The protocol is expected with its colon, as the browser's location object gives it; anything
    // but "https:" leads to a plain ws address.
    return std::string(protocol == "https:" ? "wss:" : "ws:") + "//" + std::string(host) + "/vnp";
}

std::shared_ptr<Pending> new_pending() { return std::make_shared<Pending>(); }

void fetch_status(const Context& ctx, const std::shared_ptr<Pending>& pending) {
    fetch<api::StatusResponse>(
        ctx, pending, "/api/status",
        [](const std::string& body) -> std::optional<api::StatusResponse> {
            auto r = api::read_status(body);
            if (!r) return std::nullopt;
            return std::move(*r);
        },
        [](PendingSlots& s, api::StatusResponse v) { s.status = std::move(v); });
}

void fetch_shots(const Context& ctx, const std::shared_ptr<Pending>& pending) {
    fetch<std::vector<event::ShotData>>(
        ctx, pending, "/api/shots?limit=100",
        [](const std::string& body) -> std::optional<std::vector<event::ShotData>> {
            auto r = json::from_text<std::vector<event::ShotData>>(body);
            if (!r) return std::nullopt;
            return std::move(*r);
        },
        [](PendingSlots& s, std::vector<event::ShotData> v) { s.shots = std::move(v); });
}

void fetch_settings(const Context& ctx, const std::shared_ptr<Pending>& pending) {
    platform::HttpRequest request{"GET", ctx.http_base + "/api/settings", {}, {}};
    ctx.transport->request(std::move(request), [pending, repaint = ctx.repaint](platform::HttpResult result) {
        // Stays empty when the request fails or the body cannot be read; the config slot is then
        // left as it was.
        std::optional<config::WrenfoldConfig> config;
        if (result) {
            if (auto read = config::read_json(result->body)) config = std::move(*read);
        }
        // The end is reported either way, so that the next fetch may start.
        pending->store([&](PendingSlots& s) {
            s.settings_fetch_ended = true;
            if (config) s.config = std::make_shared<const config::WrenfoldConfig>(std::move(*config));
        });
        if (repaint) repaint();
    });
}

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // char may be signed, and a byte above 127 would then be negative and index outside hex. A
        // space is 32, so c >> 4 is 2 and c & 15 is 0, which gives %20; a letter of two UTF-8
        // bytes becomes two such groups.
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string settings_path(const std::optional<std::string>& scope) {
    // No scope and an empty one differ: the first gives the plain path, the second still adds the
    // scope parameter with nothing after it.
    if (!scope) return "/api/settings";
    return "/api/settings?scope=" + percent_encode(*scope);
}

void post_settings(const Context& ctx, const std::shared_ptr<Pending>& pending, const config::WrenfoldConfig& config,
                   const std::optional<std::string>& scope) {
    platform::HttpRequest request{"POST", ctx.http_base + settings_path(scope), config::to_json(config),
                                  "application/json"};
    ctx.transport->request(std::move(request), [pending, repaint = ctx.repaint](platform::HttpResult result) {
        std::optional<api::PostSettingsResponse> answer;
        std::optional<Error> failure;
        if (!result) {
            failure = Error{Code::Transport, result.error()};
        } else if (result->status < 200 || result->status > 299) {
            std::string detail = std::to_string(result->status);
            // A body over 200 bytes is left out so that the message stays short. A 503 with the
            // body "busy" is shown as "server error: 503 busy".
            if (!result->body.empty() && result->body.size() <= 200) detail += " " + result->body;
            failure = Error{Code::Status, std::move(detail)};
        } else if (auto read = api::read_post_settings(result->body)) {
            answer = std::move(*read);
        } else {
            // read is still in scope in this branch and holds the decoding error.
            failure = Error{Code::Body, read.error().text()};
        }
        pending->store([&](PendingSlots& s) {
            // Exactly one of answer and failure is set by now. The opposite slot is cleared so
            // that an outcome not yet picked up cannot stand beside a newer one.
            if (answer) {
                s.save = std::move(*answer);
                s.save_failed.reset();
            } else {
                s.save_failed = std::move(*failure);
                s.save.reset();
            }
        });
        if (repaint) repaint();
    });
}

void post_mode(const Context& ctx, std::string_view mode) {
    platform::HttpRequest request{"POST", ctx.http_base + "/api/mode",
                                  "{\"mode\":\"" + std::string(mode) + "\"}", "application/json"};
    // The answer is not read, whether it succeeded or failed; its arrival only asks for a repaint.
    ctx.transport->request(std::move(request), [repaint = ctx.repaint](platform::HttpResult) {
        if (repaint) repaint();
    });
}

std::shared_ptr<platform::WsConnection> connect_ws(const Context& ctx) {
    auto opened = ctx.transport->open_ws(ctx.ws_url);
    // Null tells the caller that the attempt failed; the reason goes only to the log.
    if (!opened) {
        log::write(log::Level::Error, log_target, "WebSocket connect failed: " + opened.error());
        return nullptr;
    }
    return std::move(*opened);
}

std::vector<types::WsPollEvent> poll_ws(platform::WsConnection& ws) {
    using Kind = platform::WsEvent::Kind;
    std::vector<types::WsPollEvent> out;
    // Takes events until none is waiting, so one call can return several, in the order they came.
    while (auto event = ws.next()) {
        switch (event->kind) {
            case Kind::Opened:
                log::write(log::Level::Info, log_target, "WebSocket opened");
                out.emplace_back(types::ws::Opened{});
                break;
            case Kind::Text:
                // Text is tried as an init message first, then as a bus message; text that is
                // neither is dropped without a log line.
                if (auto init = types::parse_init(event->data)) {
                    out.emplace_back(types::ws::Init{std::move(*init)});
                } else if (auto message = types::parse_ws_message(event->data)) {
                    out.emplace_back(types::ws::Message{std::move(*message)});
                }
                break;
            case Kind::Binary: break;
            case Kind::Error:
                log::write(log::Level::Error, log_target, "WebSocket error: " + event->data);
                out.emplace_back(types::ws::Error{std::move(event->data)});
                break;
            case Kind::Closed:
                log::write(log::Level::Warn, log_target, "WebSocket closed");
                out.emplace_back(types::ws::Closed{});
                // Closed ends the poll at once, so it is the last event the caller gets from this
                // call.
                return out;
        }
    }
    return out;
}

void send_ws_start(platform::WsConnection& ws) { ws.send_text(std::string(start_message)); }

void send_ws_mode(platform::WsConnection& ws, std::string_view mode) {
    // The mode goes between the quotes unchanged, so callers pass a plain word such as "putting".
    ws.send_text("{\"cmd\":\"mode\",\"mode\":\"" + std::string(mode) + "\"}");
}

}  // namespace wrenfold::ui::net
