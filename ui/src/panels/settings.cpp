// The Settings tab: global rows, one block per entry, "+ Add", and the removal window.
#include <algorithm>
#include <array>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "ui/src/app.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/panels/draw.hpp"

namespace wrenfold::ui::panels {

namespace {

constexpr float field_width = 200;
constexpr ImU32 mark_colour = rgb(255, 80, 80);

void tooltip(std::string_view tip) {
    if (tip.empty() || !ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
    ImGui::TextUnformatted(tip.data(), tip.data() + tip.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void mark(const char* text) {
    ImGui::SameLine();
    panels::text(text, 11, false, mark_colour);
}

// A button in size 11; red with white text when `unsaved`.
bool small_button(const char* label, bool enabled, bool unsaved) {
    ImGui::PushFont(fonts::get(11));
    if (unsaved) {
        ImGui::PushStyleColor(ImGuiCol_Button, save_red);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, rgb(220, 70, 70));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, rgb(180, 40, 40));
        ImGui::PushStyleColor(ImGuiCol_Text, rgb(255, 255, 255));
    }
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(label);
    if (!enabled) ImGui::EndDisabled();
    if (unsaved) ImGui::PopStyleColor(4);
    ImGui::PopFont();
    return clicked;
}

// Row start: 16 points, then the label with its hover text.
void row_label(const char* label, std::string_view tip) {
    ImGui::Dummy(ImVec2(16, 0));
    ImGui::SameLine(0, 0);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    tooltip(tip);
    ImGui::SameLine();
}

bool text_field(const char* id, std::string& value, float width, const char* hint = nullptr) {
    ImGui::SetNextItemWidth(width);
    if (hint) return ImGui::InputTextWithHint(id, hint, &value);
    return ImGui::InputText(id, &value);
}

constexpr std::array<std::pair<const char*, const char*>, 5> unit_items{
    {{"in", "inches"}, {"ft", "feet"}, {"yd", "yards"}, {"m", "meters"}, {"cm", "centimeters"}}};

bool distance_pair(const char* value_id, const char* unit_id, std::string& value, std::string& unit) {
    bool changed = text_field(value_id, value, field_width);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(50);
    const std::string suffix(unit_suffix(unit));
    if (ImGui::BeginCombo(unit_id, suffix.c_str())) {
        for (const auto& [label, word] : unit_items) {
            if (ImGui::Selectable(label, unit == word)) {
                unit = word;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    return changed;
}

constexpr std::array<const char*, 3> camera_texts{"Standard (ball flight only)", "Fusion \u2014 older firmware",
                                                  "Raw Fusion \u2014 BM17.04+"};

bool monitor_combo(const std::string& id, std::string& field, const std::vector<std::pair<std::string, std::string>>& monitors) {
    std::string face = field.empty() ? std::string("Any") : field;
    for (const auto& [actor, name] : monitors)
        if (!field.empty() && actor == field) face = name;
    bool changed = false;
    ImGui::SetNextItemWidth(field_width);
    if (ImGui::BeginCombo(("##" + id).c_str(), face.c_str())) {
        if (ImGui::Selectable("Any", field.empty())) {
            field.clear();
            changed = true;
        }
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(monitors[i].second.c_str(), field == monitors[i].first)) {
                field = monitors[i].first;
                changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return changed;
}

constexpr const char* monitor_tip = "Which launch monitor to accept shots from for this mode.\n\"Any\" accepts shots from all monitors.";

bool draw_device_rows(DeviceFormEntry& d) {
    bool changed = false;
    const auto& kind = d.type_key;
    const std::string& ix = d.index;
    row_label("Name:", "Display name for this device in the UI and logs.");
    changed |= text_field("##name", d.name, field_width);
    if (kind == "mevo") {
        row_label("Address:", "TCP address of the launch monitor. Connect to the device WiFi AP first.");
        changed |= text_field("##address", d.address, field_width);
        tooltip("ip:port (e.g. 192.168.2.1:5100)");
        if (!is_socket_address(d.address)) mark("Invalid address");

        row_label("Ball Type:", "RCT = Radar Capture Technology.\nStandard = any regular golf ball.");
        ImGui::SetNextItemWidth(field_width);
        if (ImGui::BeginCombo(("##ball_type_" + ix).c_str(), d.ball_type == 1 ? "RCT" : "Standard")) {
            if (ImGui::Selectable("RCT", d.ball_type == 1)) d.ball_type = 1, changed = true;
            if (ImGui::Selectable("Standard", d.ball_type == 0)) d.ball_type = 0, changed = true;
            ImGui::EndCombo();
        }
        row_label("Tee Height:", "Height of the tee above the hitting surface.");
        changed |= distance_pair("##tee", ("##tee_unit_" + ix).c_str(), d.tee_height, d.tee_unit);
        row_label("Monitor-to-Ball:", "Distance from the front of the launch monitor to the ball.\nMevo+ recommended range: 7-9 ft.");
        changed |= distance_pair("##range", ("##range_unit_" + ix).c_str(), d.range, d.range_unit);
        row_label("Surface Height:",
                  "Height of the hitting surface above the monitor.\nSet to 0 if the ball and monitor are on the same level.");
        changed |= distance_pair("##surface", ("##surface_unit_" + ix).c_str(), d.surface_height, d.surface_unit);
        row_label("Track %:",
                  "Minimum outdoor tracking percentage (0-100).\nLower values accept shorter-tracked shots. GSPro default: 100, "
                  "FS Golf default: 60.");
        changed |= text_field("##track", d.track_pct, field_width);
        ImGui::SameLine();
        ImGui::TextUnformatted("%");
        ImGui::Dummy(ImVec2(16, 0));
        ImGui::SameLine(0, 0);
        changed |= ImGui::Checkbox("Use Estimated Shots", &d.use_estimated);
        tooltip("Include estimated (E8 fallback) shots.\nEstimated shots may lack sidespin and carry less data,\nbut are often "
                "the only result for short chips.");
        row_label("Camera Mode:",
                  "Standard reports ball flight only.\nFusion modes add club data (path, face angle, attack angle,\ndynamic "
                  "loft, smash factor, swing planes) and need the\nPro Package enabled on the device.\n\nWhich Fusion mode "
                  "depends on firmware: Raw Fusion for\nBM17.04 and newer, Fusion for older. The wrong one yields\nno club "
                  "data. Fusion is applied after a 15s camera warmup.");
        ImGui::SetNextItemWidth(field_width * 2);
        if (ImGui::BeginCombo(("##cam_mode_" + ix).c_str(), camera_texts[static_cast<std::size_t>(d.camera_mode)])) {
            for (std::size_t m = 0; m < camera_texts.size(); ++m) {
                if (ImGui::Selectable(camera_texts[m], static_cast<std::size_t>(d.camera_mode) == m)) {
                    d.camera_mode = static_cast<config::CameraMode>(m);
                    changed = true;
                }
            }
            ImGui::EndCombo();
        }
    } else if (kind == "square") {
        row_label("BLE Address:",
                  "Advertised name of the device, e.g. SquareGolf(54E4) \u2014 the same on every OS. A Bluetooth address (a "
                  "UUID on macOS) also works. Leave blank to auto-discover.");
        changed |= text_field("##ble_address", d.address, field_width);
        tooltip("optional, e.g. SquareGolf(54E4)");
        {
            std::string_view t = d.address;
            const bool blank = t.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
            if (!blank && !is_ble_address(t)) mark("Invalid BLE address");
        }
        ImGui::Dummy(ImVec2(16, 0));
        ImGui::SameLine(0, 0);
        changed |= ImGui::Checkbox("Discard zero-spin shots", &d.discard_zero_spin);
        tooltip("A struck ball always spins, so a zero-spin reading is a failed read \u2014 usually a ball too far forward in "
                "the hitting zone. Such shots fly far too long in the sim, so they are discarded and you re-hit.\n\nPutts are "
                "never discarded: there is no airborne flight to measure spin over, so a putt reads zero every time.");
        ImGui::Indent(16);
        if (ImGui::CollapsingHeader(("Face impact calibration (beta)###impact_cal_" + ix).c_str())) {
            text("Distance from the bottom edge of the club sticker's dot down to face centre, in mm. Blank uses the built-in "
                 "default for that club.",
                 11, false, ImGui::GetColorU32(ImGuiCol_TextDisabled));
            for (std::size_t c = 0; c + 1 < game_state::club_count; ++c) {
                const auto club = static_cast<Club>(c);
                ImGui::PushID(static_cast<int>(c));
                ImGui::AlignTextToFramePadding();
                ImGui::Text("%s:", std::string(game_state::code(club)).c_str());
                ImGui::SameLine();
                auto it = d.impact_mm.find(club);
                std::string value = it == d.impact_mm.end() ? std::string() : it->second;
                if (text_field("##mm", value, 80, "default")) {
                    d.impact_mm[club] = value;
                    changed = true;
                }
                ImGui::SameLine();
                text("mm", 11, false, ImGui::GetColorU32(ImGuiCol_TextDisabled));
                if (!is_valid_impact_mm(value)) mark("Invalid");
                ImGui::PopID();
            }
        }
        ImGui::Unindent(16);
    } else if (kind == "r10") {
        row_label("Monitor-to-Ball:",
                  "Distance from the R10 to the ball, sent to the device as its tee distance.\nGarmin recommends 6-8 ft behind "
                  "the ball.\n\nLeave blank to keep whatever distance is already set on the device.");
        changed |= distance_pair("##range", ("##range_unit_" + ix).c_str(), d.range, d.range_unit);
    }
    return changed;
}

bool draw_integration_rows(IntegrationFormEntry& i, const std::vector<std::pair<std::string, std::string>>& monitors) {
    bool changed = false;
    row_label("Name:", "Display name for this integration in the UI and logs.");
    changed |= text_field("##name", i.name, field_width);
    if (i.type_key == "gspro") {
        row_label("Address:", "TCP address of the simulator. Shot data is forwarded here as JSON.");
        changed |= text_field("##address", i.address, field_width);
        tooltip("ip:port (e.g. 127.0.0.1:921)");
        if (!is_socket_address(i.address)) mark("Invalid address");
        row_label("Full Monitor:", monitor_tip);
        changed |= monitor_combo("full_" + i.index, i.full_monitor, monitors);
        row_label("Chipping Monitor:", monitor_tip);
        changed |= monitor_combo("chipping_" + i.index, i.chipping_monitor, monitors);
        row_label("Putting Monitor:", monitor_tip);
        changed |= monitor_combo("putting_" + i.index, i.putting_monitor, monitors);
    } else if (i.type_key == "webserver") {
        row_label("Address:", "Address the web server listens on for the dashboard and the API. Use 0.0.0.0 to accept other "
                              "devices on the network.");
        changed |= text_field("##address", i.address, field_width, "ip:port (e.g. 0.0.0.0:5880)");
        tooltip("ip:port (e.g. 0.0.0.0:5880)");
        if (!is_socket_address(i.address)) mark("Invalid address");
    }
    return changed;
}

void club_row(const char* label, const char* tip, std::vector<Club>& row, std::vector<Club>& other, SettingsForm& form) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    tooltip(tip);
    ImGui::PushID(label);
    ImGui::PushFont(fonts::get(11));
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    for (std::size_t c = 0; c < game_state::club_count; ++c) {
        const auto club = static_cast<Club>(c);
        const std::string code(game_state::code(club));
        const float width = ImGui::CalcTextSize(code.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
        const float next = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
        if (next < right) ImGui::SameLine();  // wraps onto further lines when the width runs out
        const bool listed = std::find(row.begin(), row.end(), club) != row.end();
        if (listed) ImGui::PushStyleColor(ImGuiCol_Button, rgb(60, 100, 160));
        if (ImGui::Button(code.c_str())) {
            click_club(row, other, club);
            form.global_dirty = true;
            form.has_changes = true;
        }
        if (listed) ImGui::PopStyleColor();
    }
    ImGui::PopFont();
    ImGui::PopID();
}

}  // namespace

void draw_settings(WrenfoldApp& app) {
    auto& form = app.settings_form;
    app.request_settings_if_needed();
    ImGui::BeginChild("##settings_scroll");

    text("Global", 14, true, heading_colour);
    ImGui::SameLine();
    const bool valid = form.is_valid();  // once per frame, for every Save button
    if (small_button("Save##global", form.global_dirty && valid && !form.saving, form.global_dirty)) app.save_global();
    ImGui::SameLine();
    if (small_button("API Docs", true, false)) app.show_api_docs = true;
    ImGui::Dummy(ImVec2(0, 4));

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Default Units:");
    tooltip("Default unit system for shot display. Can be toggled per-session in the Shots tab.");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(field_width);
    if (ImGui::BeginCombo("##default_units", form.default_units == config::UnitSystem::Imperial ? "Imperial" : "Metric")) {
        for (const auto units : {config::UnitSystem::Imperial, config::UnitSystem::Metric}) {
            if (ImGui::Selectable(units == config::UnitSystem::Imperial ? "Imperial" : "Metric", form.default_units == units)) {
                form.default_units = units;
                app.display_units = units;
                form.global_dirty = true;
                form.has_changes = true;
            }
        }
        ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 6));
    club_row("Chipping Clubs:", "When a game selects one of these clubs, the launch monitor will be set to chipping mode.",
             form.chipping_clubs, form.putting_clubs, form);
    club_row("Putting Clubs:", "When a game selects one of these clubs, the launch monitor will be set to putting mode.",
             form.putting_clubs, form.chipping_clubs, form);
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 4));

    const auto monitors = form.monitor_choices();
    std::optional<std::size_t> save_clicked;
    for (std::size_t pos = 0; pos < form.entries.size(); ++pos) {
        auto& entry = form.entries[pos];
        // Every block has its own ID scope, so two entries never share a widget's state.
        ImGui::PushID(entry_actor_id(entry).c_str());
        const auto kind = entry_type_key(entry);
        text_with_tooltip(entry_name(entry), 14, true, heading_colour, type_tooltip(kind));
        ImGui::SameLine();
        badge(type_label(kind), 11, rgb(60, 80, 120), rgb(200, 220, 255), 6, 2, 4);
        tooltip(type_tooltip(kind));
        ImGui::SameLine();
        if (small_button("Remove", true, false)) app.pending_removal = std::pair{entry_name(entry), entry_actor_id(entry)};
        ImGui::SameLine();
        const bool dirty = entry_dirty(entry);
        if (small_button("Save", dirty && valid && !form.saving, dirty)) save_clicked = pos;
        const bool changed = std::visit(
            [&](auto& e) {
                if constexpr (std::is_same_v<std::decay_t<decltype(e)>, DeviceFormEntry>) {
                    return draw_device_rows(e);
                } else {
                    return draw_integration_rows(e, monitors);
                }
            },
            entry);
        if (changed) set_entry_dirty(entry, true);
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::PopID();
    }
    form.recompute_has_changes();
    if (save_clicked) app.save_entry(*save_clicked);

    ImGui::SetNextItemWidth(ImGui::CalcTextSize("+ Add").x + 40);
    if (ImGui::BeginCombo("##add_actor", "+ Add")) {
        for (const auto& [label, kind] : add_menu_items) {
            if (ImGui::Selectable(std::string(label).c_str(), false)) form.add_entry(kind);
        }
        ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 12));
    if (form.saving) {
        // A small spinner: an arc that turns with time.
        const auto pos = ImGui::GetCursorScreenPos();
        const float r = 8;
        const float t = static_cast<float>(ImGui::GetTime()) * 6;
        auto* draw = ImGui::GetWindowDrawList();
        draw->PathArcTo(ImVec2(pos.x + r, pos.y + r), r, t, t + 4.5f, 24);
        draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2);
        ImGui::Dummy(ImVec2(2 * r, 2 * r));
    }
    if (app.save_error) text(*app.save_error, 14, false, mark_colour);
    ImGui::EndChild();
}

void draw_confirm_removal(WrenfoldApp& app) {
    const auto* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    ImGui::Begin("Confirm removal", nullptr, flags);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const std::string question = "Remove \"" + app.pending_removal->first + "\"?";
    ImGui::TextUnformatted(question.c_str());
    ImGui::Dummy(ImVec2(0, 8));
    const bool allowed = app.removal_allowed();
    if (!allowed) ImGui::BeginDisabled();
    const bool remove = ImGui::Button("Remove");
    if (!allowed) ImGui::EndDisabled();
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel");
    ImGui::End();
    if (remove) app.confirm_removal();
    if (cancel) app.pending_removal.reset();
}

}  // namespace wrenfold::ui::panels
