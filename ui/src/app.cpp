/*
 * Keeps the state behind the interface and moves it forward once per step(). Requests go out
 * through net, and their answers are parked in the shared pending slots until a step applies them;
 * WebSocket events are polled in the same step. The action methods check whether they may run,
 * change the state at once and send. A save spans both halves: start_save records what is being
 * saved, and apply_pending later clears the matching dirty marks or reports the failure.
 */
#include "ui/src/app.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "ui/src/panels/texts.hpp"

namespace wrenfold::ui {

// Sends the first requests right away; their answers are seen only once step() runs. The clock
// passed as now drives the reconnect and settings timing, while log timestamps use the system
// clock.
WrenfoldApp::WrenfoldApp(net::Context ctx, Timings timings, std::function<Clock::time_point()> now)
    : pending(net::new_pending()),
      ctx_(std::move(ctx)),
      timings_(timings),
      now_(std::move(now)),
      reconnect_delay_(timings.reconnect_first) {
    for (const auto kind : panels::log_kinds) log_filter.emplace(std::string(kind), true);
    net::fetch_status(ctx_, pending);
    net::fetch_shots(ctx_, pending);
    net::fetch_settings(ctx_, pending);
    // Marks the request just sent, so that request_settings_if_needed doesn't send a second one
    // beside it.
    settings_fetch_in_flight_ = true;
    last_settings_fetch_ = now_();
}

// Lets go of the connection while the other members still exist.
WrenfoldApp::~WrenfoldApp() { ws.reset(); }

// Meant to run once per frame. The status refresh comes last because both the answers and the
// WebSocket events can ask for one, and it then goes out in the same step.
void WrenfoldApp::step() {
    // 2. The WebSocket: opened once, and again after a loss once the back-off has passed.
    const bool due = !ws_connect_attempted || (reconnect_at_ && now_() >= *reconnect_at_);
    if (!ws && due) {
        if (auto conn = net::connect_ws(ctx_)) {
            ws = std::move(conn);
            // Read before the flag below is set: false for the first connection, true for later
            // ones, which makes Opened fetch status and shots again.
            reopening_ = ws_connect_attempted;
            ws_connected = true;
            ws_connect_attempted = true;
            reconnect_at_.reset();
            net::fetch_status(ctx_, pending);
            net::fetch_shots(ctx_, pending);
        } else if (ws_connect_attempted) {
            // The current delay is used first and doubled afterwards: from 1 s with a limit of 5
            // s, the waits are 1, 2, 4, 5 and 5 s.
            reconnect_at_ = now_() + reconnect_delay_;
            reconnect_delay_ = std::min(reconnect_delay_ * 2, timings_.reconnect_max);
        }
    }
    // 3. Answers parked by the request callbacks; a busy lock leaves them for the next frame.
    if (auto slots = pending->try_take()) apply_pending(std::move(*slots));
    // 4. What arrived on the WebSocket.
    if (ws) apply_ws_events();
    // 5.
    if (refresh_status) {
        // A flag rather than a direct fetch, so several reasons within one step lead to a single
        // request.
        refresh_status = false;
        net::fetch_status(ctx_, pending);
    }
}

// Applies whichever slots are filled; each is independent of the others. The configuration is
// handled before a save result, so it is judged against the edits as they stood before the save
// cleared them.
void WrenfoldApp::apply_pending(net::PendingSlots slots) {
    // Set however the fetch ended, so a failed one can be tried again.
    if (slots.settings_fetch_ended) settings_fetch_in_flight_ = false;
    if (slots.status) {
        if (slots.status->mode) mode = std::string(config::to_string(*slots.status->mode));
        // Merged by id: actors that the answer doesn't name stay.
        for (auto& [id, status] : slots.status->actors) actors[id] = std::move(status);
    }
    if (slots.shots) {
        // The answer replaces the list, so fetching again after a reconnect adds no duplicate
        // rows.
        shots.clear();
        shots.reserve(slots.shots->size());
        for (const auto& shot : *slots.shots) shots.push_back(types::ShotRow::from_shot(shot));
    }
    // With unsaved edits the received configuration is dropped, since loading it would overwrite
    // them.
    if (slots.config && !settings_form.has_changes) {
        // Only the first configuration applied decides whether there are devices; after that,
        // saving or skipping the wizard sets it.
        if (!settings_seen) {
            settings_seen = true;
            const auto& c = *slots.config;
            has_devices = !c.mevo.empty() || !c.r10.empty() || !c.square.empty() || !c.mock_monitor.empty() ||
                          !c.openconnect_server.empty() || !c.gspro.empty() || !c.random_club.empty();
        }
        const bool was_loaded = settings_form.loaded;
        settings_form.load_from(*slots.config);
        // Units follow the configuration only when the form was not loaded before, so a later load
        // keeps the units shown now.
        if (!was_loaded) display_units = slots.config->default_units;
    }
    auto& form = settings_form;
    if (slots.save) {
        save_error.reset();
        if (wizard_saving) {
            wizard_saving = false;
            has_devices = true;
            refresh_status = true;
            // Makes request_settings_if_needed fetch the configuration again, now with the devices
            // the wizard added.
            form.loaded = false;
        }
        form.saving = false;
        // Taken and cleared in one step, so that a later answer can't be matched to this save.
        // Without a recorded kind, the result counts as a save of everything.
        const auto kind = std::exchange(form.pending_save, std::nullopt);
        if (!kind || kind->scope == panels::SaveKind::Scope::All) {
            form.global_dirty = false;
            for (auto& e : form.entries) panels::set_entry_dirty(e, false);
        } else if (kind->scope == panels::SaveKind::Scope::Global) {
            form.global_dirty = false;
        } else if (kind->position < form.entries.size()) {
            // The position dates from the start of the save, hence the check against the present
            // length.
            panels::set_entry_dirty(form.entries[kind->position], false);
        }
        if (kind) form.update_original_after_save(*kind);
        // Comes after the dirty marks and the original values are updated, because the result
        // decides whether the next received configuration may be loaded.
        form.recompute_has_changes();
    } else if (slots.save_failed) {
        // The save ended without effect: edits stay unsaved and every Save works again.
        save_error = "Save failed: " + slots.save_failed->text();
        // apply_wizard returns early while this is set, so it has to be cleared for another try.
        wizard_saving = false;
        form.saving = false;
        form.pending_save.reset();
        form.recompute_has_changes();
    }
}

void WrenfoldApp::apply_ws_events() {
    // Losses are only noted during the loop: the connection is still used there, and the remaining
    // events of the batch are still handled.
    bool lost = false;
    bool closed = false;
    for (auto& event : net::poll_ws(*ws)) {
        std::visit(
            [&](auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, types::ws::Opened>) {
                    net::send_ws_start(*ws);
                    // The back-off starts over only once the connection is really open. One that
                    // is created but fails before that keeps lengthening the wait.
                    reconnect_delay_ = timings_.reconnect_first;
                    if (std::exchange(reopening_, false)) {
                        net::fetch_status(ctx_, pending);
                        net::fetch_shots(ctx_, pending);
                    }
                } else if constexpr (std::is_same_v<T, types::ws::Message>) {
                    on_message(e.message);
                } else if constexpr (std::is_same_v<T, types::ws::Error>) {
                    lost = true;
                } else if constexpr (std::is_same_v<T, types::ws::Closed>) {
                    lost = true;
                    closed = true;
                }
            },
            event);
    }
    // Closed empties the actors, which leads central_page to Disconnected. After an Error alone
    // they stay, and the main page remains with the last known values.
    if (closed) actors.clear();
    // An Error and a Closed in one batch count as one loss, so the delay doubles once.
    if (lost) {
        ws.reset();
        ws_connected = false;
        reconnect_at_ = now_() + reconnect_delay_;
        reconnect_delay_ = std::min(reconnect_delay_ * 2, timings_.reconnect_max);
    }
}

// Logs the message first and then applies it to shots, actors or mode. An actor's very first
// status is therefore logged with an empty name.
void WrenfoldApp::on_message(const message::WrenfoldMessage& msg) {
    using namespace message;
    types::LogEntry entry;
    entry.timestamp = panels::rfc3339_utc(std::chrono::system_clock::now());
    if (auto it = actors.find(msg.actor); it != actors.end()) entry.actor_name = it->second.name;
    entry.actor_id = msg.actor;
    entry.kind = std::string(panels::log_kind(msg.event));
    entry.summary = panels::event_debug(msg.event);
    // The payload as received is preferred; the event is turned back into JSON only when there is
    // none.
    entry.detail = msg.raw_payload ? to_string(*msg.raw_payload) : to_json(msg.event);
    if (const auto* alert = std::get_if<Alert>(&msg.event)) entry.severity = alert->severity;
    log.push_back(std::move(entry));
    // Drops the oldest entries, so the log never holds more than log_capacity.
    if (log.size() > log_capacity) log.erase(log.begin(), log.begin() + static_cast<long>(log.size() - log_capacity));

    // Searches from the newest row back, by shot id alone. With no match it returns null, and the
    // ball or club data is dropped.
    const auto find_row = [&](const ShotKey& key) -> types::ShotRow* {
        for (auto it = shots.rbegin(); it != shots.rend(); ++it)
            if (it->shot_id == key.shot_id) return &*it;
        return nullptr;
    };
    // End for an unknown actor, whose telemetry, player and club are then ignored. Only the
    // ActorStatus branch adds actors.
    const auto known = actors.find(msg.actor);
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ShotTrigger>) {
                // The row starts without ball and club; later BallFlight and ClubPath events with
                // the same shot id fill them in.
                shots.push_back(types::ShotRow{std::nullopt, std::nullopt, msg.actor, e.key.shot_id, e.key.shot_number});
            } else if constexpr (std::is_same_v<T, message::BallFlight>) {
                if (auto* row = find_row(e.key)) row->ball = *e.ball;
            } else if constexpr (std::is_same_v<T, ClubPath>) {
                if (auto* row = find_row(e.key)) row->club = *e.club;
            } else if constexpr (std::is_same_v<T, DeviceTelemetry>) {
                if (e.telemetry && known != actors.end())
                    for (const auto& [k, v] : *e.telemetry) known->second.telemetry[k] = v;
            } else if constexpr (std::is_same_v<T, SetDetectionMode>) {
                if (e.mode) mode = std::string(config::to_string(*e.mode));
            } else if constexpr (std::is_same_v<T, PlayerInfo>) {
                if (e.player_info.name && known != actors.end()) known->second.telemetry["name"] = *e.player_info.name;
            } else if constexpr (std::is_same_v<T, ClubInfo>) {
                if (known != actors.end()) known->second.telemetry["club"] = std::string(game_state::code(e.club_info.club));
            } else if constexpr (std::is_same_v<T, ConfigOutcome>) {
                if (!e.restarted.empty() || !e.started.empty()) refresh_status = true;
            } else if constexpr (std::is_same_v<T, message::ActorStatus>) {
                auto& a = actors[msg.actor];  // a new entry: empty name, no telemetry
                a.status = e.status;
                // The status is replaced, but telemetry is merged: keys missing from this event
                // keep their earlier values.
                for (const auto& [k, v] : e.telemetry) a.telemetry[k] = v;
            }
        },
        msg.event);
}

// The order counts: a loaded configuration without devices leads to the wizard even while
// disconnected.
CentralPage WrenfoldApp::central_page() const {
    if (settings_form.loaded && !has_devices && settings_seen) return CentralPage::Wizard;
    if (!ws_connected && actors.empty()) return CentralPage::Disconnected;
    return CentralPage::Main;
}

// The new mode shows at once, without waiting for an answer. It goes over the WebSocket when there
// is one, otherwise as a request; choosing the current mode sends nothing.
void WrenfoldApp::choose_mode(std::string_view chosen) {
    if (chosen == mode) return;
    mode = std::string(chosen);
    if (ws) {
        net::send_ws_mode(*ws, mode);
    } else {
        net::post_mode(ctx_, mode);
    }
}

// Callers make sure that no other save is running, since there is room for only one pending kind.
// That kind tells apply_pending which marks to clear, while scope goes out with the request.
void WrenfoldApp::start_save(const config::WrenfoldConfig& body, const std::optional<std::string>& scope,
                             panels::SaveKind kind) {
    save_error.reset();
    settings_form.saving = true;
    settings_form.pending_save = kind;
    net::post_settings(ctx_, pending, body, scope);
}

void WrenfoldApp::apply_wizard() {
    if (wizard_saving) return;
    // Starts from the form's present contents, so existing sections are sent along; each ticked
    // device sets section "0" to its defaults.
    auto c = settings_form.to_request();
    if (wizard_mevo) c.mevo["0"] = config::MevoSection::defaults();
    if (wizard_r10) c.r10["0"] = config::R10Section::defaults();
    if (wizard_square) c.square["0"] = config::SquareSection::defaults();
    if (wizard_open_connect) c.openconnect_server["0"] = config::OpenConnectServerSection::defaults();
    if (wizard_gspro) c.gspro["0"] = config::GsProSection::defaults();
    wizard_saving = true;
    start_save(c, std::nullopt, panels::SaveKind::all());
}

// Saves nothing: the flag only keeps this object from showing the wizard again.
void WrenfoldApp::skip_wizard() {
    has_devices = true;
    tab = Tab::Settings;
}

// Can be called every frame: it sends only while the form is not loaded, no fetch is running and
// the interval has passed. With 5 s and a fetch at 10 s, a call at 12 s returns and one at 15 s
// fetches.
void WrenfoldApp::request_settings_if_needed() {
    if (settings_form.loaded || settings_fetch_in_flight_) return;
    const auto now = now_();
    if (last_settings_fetch_ && now - *last_settings_fetch_ < timings_.settings_fetch_interval) return;
    settings_fetch_in_flight_ = true;
    last_settings_fetch_ = now;
    net::fetch_settings(ctx_, pending);
}

void WrenfoldApp::save_global() {
    auto& form = settings_form;
    if (!form.global_dirty || form.saving || !form.is_valid()) return;
    start_save(form.build_global_request(), std::nullopt, panels::SaveKind::global());
}

void WrenfoldApp::save_entry(std::size_t position) {
    auto& form = settings_form;
    // The range check has to stay first, as the next condition reads the entry at that position.
    if (position >= form.entries.size() || !panels::entry_dirty(form.entries[position]) || form.saving ||
        !form.is_valid())
        return;
    auto [body, scope] = form.build_actor_request(position);
    start_save(body, scope, panels::SaveKind::entry(position));
}

// Tries the removal on a copy of the form. An entry that is itself invalid can thus be removed,
// but not while another part of the form is invalid.
bool WrenfoldApp::removal_allowed() const {
    if (!pending_removal || settings_form.saving) return false;
    const auto position = settings_form.find(pending_removal->second);
    if (!position) return false;
    auto without = settings_form;
    without.entries.erase(without.entries.begin() + static_cast<long>(*position));
    return without.is_valid();
}

void WrenfoldApp::confirm_removal() {
    if (!removal_allowed()) return;
    auto& form = settings_form;
    // Looked up before the reset below, which discards the key. Finding by key also keeps the
    // removal right when positions have shifted since it was asked for.
    const auto position = *form.find(pending_removal->second);
    pending_removal.reset();
    form.entries.erase(form.entries.begin() + static_cast<long>(position));
    // Sends the whole configuration without a scope, so unsaved edits elsewhere in the form are
    // saved too.
    start_save(form.to_request(), std::nullopt, panels::SaveKind::all());
}

}  // namespace wrenfold::ui
