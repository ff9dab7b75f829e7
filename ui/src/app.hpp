#pragma once
// The dashboard application: every piece of dashboard state and the per-frame step. The step
// is split in two: `step` applies what arrived (HTTP answers, WebSocket events) and needs no
// GUI toolkit, `draw` (in app_draw.cpp) lays out the frame with Dear ImGui.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/src/api.hpp"
#include "model/src/config/values.hpp"
#include "model/src/message.hpp"
#include "ui/src/markdown.hpp"
#include "ui/src/net.hpp"
#include "ui/src/panels/settings_form.hpp"
#include "ui/src/types.hpp"

namespace wrenfold::ui {

enum class Tab { Shots = 0, Telemetry = 1, Log = 2, Settings = 3 };

enum class CentralPage { Wizard, Disconnected, Main };

// Durations the dashboard waits; tests shorten them.
struct Timings {
    std::chrono::milliseconds reconnect_first{2000};
    std::chrono::milliseconds reconnect_max{10000};
    std::chrono::milliseconds settings_fetch_interval{1000};
};

inline constexpr std::size_t log_capacity = 500;

class WrenfoldApp {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the first requests: status, shots, settings.
    WrenfoldApp(net::Context ctx, Timings timings = {}, std::function<Clock::time_point()> now = &Clock::now);
    // The socket goes before the transport that runs it.
    ~WrenfoldApp();
    WrenfoldApp(const WrenfoldApp&) = delete;
    WrenfoldApp& operator=(const WrenfoldApp&) = delete;

    // Frame steps 2 to 5: the WebSocket, the parked answers, the received messages.
    void step();
    // The whole frame: step, then the windows and the central page.
    void update();

    CentralPage central_page() const;

    // A mode button: sets `mode` at once and sends it (WebSocket, else POST /api/mode).
    void choose_mode(std::string_view mode);
    // The wizard's "Get Started".
    void apply_wizard();
    // "Skip — configure manually".
    void skip_wizard();
    // The Settings tab asks for the configuration while the form is not loaded; at most one
    // fetch runs, and at most one starts per interval.
    void request_settings_if_needed();
    // Saves: global, one entry (by position), the confirmed removal.
    void save_global();
    void save_entry(std::size_t position);
    void confirm_removal();
    // "Remove" in the confirmation window acts only when the entry is still there, the form
    // without it is valid and no save is in flight.
    bool removal_allowed() const;

    // The message step for one bus message.
    void on_message(const message::WrenfoldMessage& msg);

    // State, read and written by the panels on the GUI thread.
    std::map<std::string, api::ActorStatusResponse> actors;
    std::vector<types::ShotRow> shots;
    std::string mode = "full";
    panels::SettingsForm settings_form;
    std::shared_ptr<net::Pending> pending;
    std::shared_ptr<platform::WsConnection> ws;
    // An entry removal waiting for confirmation: its name and actor id (found again by id).
    std::optional<std::pair<std::string, std::string>> pending_removal;
    markdown::Cache markdown_cache;
    std::vector<types::LogEntry> log;
    std::map<std::string, bool> log_filter;
    bool ws_connected = false;
    bool ws_connect_attempted = false;
    bool show_api_docs = false;
    config::UnitSystem display_units = config::UnitSystem::Imperial;
    bool refresh_status = false;
    bool auto_scroll = true;
    bool filter_popup_open = false;
    bool settings_seen = false;
    bool has_devices = false;
    bool wizard_mevo = false;
    bool wizard_r10 = false;
    bool wizard_square = false;
    bool wizard_open_connect = false;
    bool wizard_gspro = false;
    bool wizard_saving = false;
    Tab tab = Tab::Telemetry;
    // Why the last save failed; cleared by the next save.
    std::optional<std::string> save_error;

    const net::Context& context() const { return ctx_; }
    // The WebSocket reconnects after a loss; when the next attempt is due.
    std::optional<Clock::time_point> reconnect_at() const { return reconnect_at_; }

private:
    void apply_pending(net::PendingSlots slots);
    void apply_ws_events();
    void start_save(const config::WrenfoldConfig& body, const std::optional<std::string>& scope,
                    panels::SaveKind kind);
    void draw();

    net::Context ctx_;
    Timings timings_;
    std::function<Clock::time_point()> now_;
    std::optional<Clock::time_point> reconnect_at_;
    std::chrono::milliseconds reconnect_delay_;
    bool reopening_ = false;  // the next Opened is a reconnection
    bool settings_fetch_in_flight_ = false;
    std::optional<Clock::time_point> last_settings_fetch_;
};

}  // namespace wrenfold::ui
