#pragma once
// The dashboard's client of the program's own web server: fire-and-forget REST requests whose
// answers are parked in `Pending` until the frame step takes them, and one WebSocket on /vnp.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/src/api.hpp"
#include "model/src/config/wrenfold_config_fwd.hpp"
#include "model/src/event.hpp"
#include "ui/src/error.hpp"
#include "ui/src/platform/transport.hpp"
#include "ui/src/types.hpp"

namespace wrenfold::ui::net {

inline constexpr std::string_view default_base_url = "http://127.0.0.1:5880";
inline constexpr std::string_view log_target = "wrenfold_ui::net";

// Sets the process-wide base URL once; later calls change nothing.
void set_base_url(std::string url);
// The base URL set, or the default.
std::string base_url();
// "http://" -> "ws://", "https://" -> "wss://", then "/vnp".
std::string ws_url_from_base(std::string_view base);
// Browser build: the page's origin, or the default for an empty or "null" origin.
std::string browser_base_url(std::string_view origin);
// Browser build: "wss:" for an "https:" page, else "ws:", then "//", the host and "/vnp".
std::string browser_ws_url(std::string_view protocol, std::string_view host);

// Where the dashboard reaches its server, and how it asks the window for a repaint (safe
// from any thread).
struct Context {
    std::shared_ptr<platform::Transport> transport;
    std::string http_base;
    std::string ws_url;
    std::function<void()> repaint;
};

// The answers parked for the frame step; each slot keeps only the newest value. The
// configuration is boxed, so that holding the slots does not compile every section.
struct PendingSlots {
    std::optional<api::StatusResponse> status;
    std::optional<std::vector<event::ShotData>> shots;
    std::shared_ptr<const config::WrenfoldConfig> config;
    std::optional<api::PostSettingsResponse> save;
    std::optional<Error> save_failed;  // a settings post that ended without a usable answer
    bool settings_fetch_ended = false;  // a settings fetch finished, answered or not

    bool empty() const {
        return !status && !shots && !config && !save && !save_failed && !settings_fetch_ended;
    }
};

class Pending {
public:
    Pending();
    ~Pending();
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    // Stores under the lock (waiting for it).
    void store(const std::function<void(PendingSlots&)>& change);
    // Takes every slot when the lock is free at once; none when it is busy.
    std::optional<PendingSlots> try_take();

private:
    struct Lock;  // one per platform
    std::unique_ptr<Lock> lock_;
    PendingSlots slots_;
};

std::shared_ptr<Pending> new_pending();

void fetch_status(const Context& ctx, const std::shared_ptr<Pending>& pending);
void fetch_shots(const Context& ctx, const std::shared_ptr<Pending>& pending);
void fetch_settings(const Context& ctx, const std::shared_ptr<Pending>& pending);
// The scope is percent-encoded into the query.
void post_settings(const Context& ctx, const std::shared_ptr<Pending>& pending, const config::WrenfoldConfig& config,
                   const std::optional<std::string>& scope);
void post_mode(const Context& ctx, std::string_view mode);

// "/api/settings" or "/api/settings?scope=<percent-encoded scope>".
std::string settings_path(const std::optional<std::string>& scope);
std::string percent_encode(std::string_view text);

// Opens the WebSocket; none after logging "WebSocket connect failed: {}".
std::shared_ptr<platform::WsConnection> connect_ws(const Context& ctx);
// Everything received so far, oldest first, stopping after Closed.
std::vector<types::WsPollEvent> poll_ws(platform::WsConnection& ws);
void send_ws_start(platform::WsConnection& ws);
void send_ws_mode(platform::WsConnection& ws, std::string_view mode);

inline constexpr std::string_view start_message =
    R"({"kind":"start","version":["0.1.0"],"name":"Wrenfold Dashboard"})";

}  // namespace wrenfold::ui::net
