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

// The common width of the input fields; a Choice multiplies it by its own `widths`.
constexpr float field_width = 200;
constexpr ImU32 mark_colour = rgb(255, 80, 80);

// Tests the item submitted last, so call it straight after the widget the tip belongs to. An empty
// tip shows nothing.
void tooltip(std::string_view tip) {
    if (tip.empty() || !ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
    ImGui::TextUnformatted(tip.data(), tip.data() + tip.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// Puts a short red note to the right of the last item. It informs and no more: the edit beside it
// stays in the form.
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
    // A disabled button never reports a click, so callers can act on the result without testing
    // `enabled` again. `unsaved` is independent of it: a changed block that can't be saved yet
    // still shows a red, dimmed button.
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

// Edits the caller's string in place and returns true in a frame where the text changed. The hint
// appears only while the string is empty.
bool text_field(const char* id, std::string& value, float width, const char* hint = nullptr) {
    ImGui::SetNextItemWidth(width);
    if (hint) return ImGui::InputTextWithHint(id, hint, &value);
    return ImGui::InputText(id, &value);
}

// The first text is what the list shows, the second is the word stored in the form.
constexpr std::array<std::pair<const char*, const char*>, 5> unit_items{
    {{"in", "inches"}, {"ft", "feet"}, {"yd", "yards"}, {"m", "meters"}, {"cm", "centimeters"}}};

// Choosing a unit replaces the unit word and leaves the number alone: "8" with "feet" becomes "8"
// with "meters", not a converted length. Picking the unit already set also counts as a change.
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

// The field holds a monitor's actor ID while the combo shows its name; an empty field means "Any".
// An ID that matches no monitor in the list is shown as it is, so a leftover reference stays
// visible instead of looking like "Any".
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
            // Two monitors may carry the same name, which would give their rows the same ID; the
            // index keeps them apart.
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

// --- Each kind of field drawn; true when the user changed it. `ix` is the entry's index.

namespace field = config::form;
using Monitors = std::vector<std::pair<std::string, std::string>>;

// Text after "##" is not displayed but still forms the widget's ID, which suits fields whose label
// is drawn separately by row_label.
std::string id_of(std::string_view id) { return "##" + std::string(id); }

template <class F, class S, class V>
bool draw_field(const field::SocketAddress<F, S, V>& f, auto& form, const std::string&, const Monitors&) {
    const std::string example = "ip:port (e.g. " + std::string(f.example) + ")";
    auto& text = form.*f.state;
    row_label(std::string(f.texts.label).c_str(), f.texts.tip);
    const bool changed = text_field("##address", text, field_width, f.hint ? example.c_str() : nullptr);
    // Belongs to the text field, which is still the last item; `mark` below adds a new one, so
    // this order matters. The check then sees the text as just edited.
    tooltip(example);
    if (!is_socket_address(text)) mark("Invalid address");
    return changed;
}

template <class F, class S>
bool draw_field(const field::BluetoothDevice<F, S>& f, auto& form, const std::string&, const Monitors&) {
    auto& text = form.*f.state;
    row_label(std::string(f.texts.label).c_str(), f.texts.tip);
    const bool changed = text_field("##ble_address", text, field_width);
    tooltip(f.hover);
    const std::string_view t = text;
    // An address that is empty or only whitespace passes without a mark; anything else must
    // satisfy is_ble_address.
    const bool blank = t.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
    if (!blank && !is_ble_address(t)) mark("Invalid BLE address");
    return changed;
}

template <class F, class S, class T>
bool draw_field(const field::Choice<F, S, T>& f, auto& form, const std::string& ix, const Monitors&) {
    auto& state = form.*f.state;
    bool changed = false;
    row_label(std::string(f.texts.label).c_str(), f.texts.tip);
    ImGui::SetNextItemWidth(field_width * f.widths);
    // Starts from the last option, so a state that matches none is displayed as that one, though
    // the state itself stays as it was. The option list must not be empty, since back() needs an
    // element.
    std::string face(f.options.back().text);
    for (const auto& option : f.options)
        if (option.value == state) {
            face = std::string(option.text);
            break;
        }
    if (ImGui::BeginCombo((id_of(f.id) + "_" + ix).c_str(), face.c_str())) {
        for (const auto& option : f.options) {
            if (ImGui::Selectable(std::string(option.text).c_str(), state == option.value)) {
                state = option.value;
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    return changed;
}

template <class F, class S>
bool draw_field(const field::Distance<F, S>& f, auto& form, const std::string& ix, const Monitors&) {
    auto& text = form.*f.state;
    row_label(std::string(f.texts.label).c_str(), f.texts.tip);
    return distance_pair(id_of(f.id).c_str(), (id_of(f.id) + "_unit_" + ix).c_str(), text.value, text.unit);
}

template <class F, class S>
bool draw_field(const field::Number<F, S>& f, auto& form, const std::string&, const Monitors&) {
    row_label(std::string(f.texts.label).c_str(), f.texts.tip);
    const bool changed = text_field(id_of(f.id).c_str(), form.*f.state, field_width);
    ImGui::SameLine();
    ImGui::TextUnformatted(f.suffix.data(), f.suffix.data() + f.suffix.size());
    return changed;
}

template <class F, class S>
bool draw_field(const field::Check<F, S>& f, auto& form, const std::string&, const Monitors&) {
    // Repeats row_label's indent by hand, because the checkbox draws its own label to the right of
    // the box.
    ImGui::Dummy(ImVec2(16, 0));
    ImGui::SameLine(0, 0);
    const bool changed = ImGui::Checkbox(std::string(f.texts.label).c_str(), &(form.*f.state));
    tooltip(f.texts.tip);
    return changed;
}

template <class F, class S>
bool draw_field(const field::ClubCalibration<F, S>& f, auto& form, const std::string& ix, const Monitors&) {
    auto& texts = form.*f.state;
    bool changed = false;
    ImGui::Indent(16);
    // The ID comes from the part after "###", so the header's open state doesn't depend on the
    // label's wording.
    if (ImGui::CollapsingHeader((std::string(f.texts.label) + "###" + std::string(f.id) + "_" + ix).c_str())) {
        text(f.texts.tip, 11, false, ImGui::GetColorU32(ImGuiCol_TextDisabled));
        // The bound `c + 1 < club_count` leaves out the last club: with a count of 5, rows 0 to 3
        // are drawn.
        for (std::size_t c = 0; c + 1 < game_state::club_count; ++c) {
            const auto club = static_cast<Club>(c);
            // Every row uses the ID "##mm", so the club's number has to set them apart.
            ImGui::PushID(static_cast<int>(c));
            ImGui::AlignTextToFramePadding();
            ImGui::Text("%s:", std::string(game_state::code(club)).c_str());
            ImGui::SameLine();
            // Looked up with find and edited as a copy, so that drawing a row adds nothing to the
            // map. An entry is written only on an edit; clearing the text afterwards leaves an
            // empty string there, and the field shows "default" again.
            auto it = texts.find(club);
            std::string value = it == texts.end() ? std::string() : it->second;
            if (text_field("##mm", value, 80, "default")) {
                texts[club] = value;
                changed = true;
            }
            ImGui::SameLine();
            text("mm", 11, false, ImGui::GetColorU32(ImGuiCol_TextDisabled));
            if (!is_valid_impact_mm(value)) mark("Invalid");
            ImGui::PopID();
        }
    }
    // Outside the header's branch, so the indent is undone for a collapsed header too.
    ImGui::Unindent(16);
    return changed;
}

template <class F, class S>
bool draw_field(const field::Monitor<F, S>& f, auto& form, const std::string& ix, const Monitors& monitors) {
    row_label(std::string(f.texts.label).c_str(), f.texts.tip);
    return monitor_combo(std::string(f.id) + "_" + ix, form.*f.state, monitors);
}

// The entry's rows: its name, then its kind's fields.
template <class Section>
bool draw_rows(SectionForm<Section>& e, const Monitors& monitors) {
    using Kind = typename SectionForm<Section>::Kind;
    row_label("Name:", Kind::launch_monitor ? "Display name for this device in the UI and logs."
                                            : "Display name for this integration in the UI and logs.");
    bool changed = text_field("##name", e.name, field_width);
    // Draws the fields in the order Kind::fields() gives them. The `|=` with a comma fold runs
    // every draw_field; a fold over `||` would stop at the first changed field and leave the rest
    // undrawn for that frame.
    std::apply([&](const auto&... f) { ((changed |= draw_field(f, e, e.index, monitors)), ...); }, Kind::fields());
    return changed;
}

// Draws one button per club and highlights those in `row`. The other row's list is passed along
// because click_club works on both.
void club_row(const char* label, const char* tip, std::vector<Club>& row, std::vector<Club>& other, SettingsForm& form) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    tooltip(tip);
    // Both club rows hold buttons with the same codes, so the label serves as the ID scope that
    // separates them.
    ImGui::PushID(label);
    ImGui::PushFont(fonts::get(11));
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    for (std::size_t c = 0; c < game_state::club_count; ++c) {
        const auto club = static_cast<Club>(c);
        const std::string code(game_state::code(club));
        const float width = ImGui::CalcTextSize(code.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
        // The right edge this button would have if it stayed on the line. With the last item
        // ending at 300, spacing 8 and width 30 that is 338, so a limit of 330 sends it to the
        // next line. For the first club the last item is the row's label.
        const float next = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
        if (next < right) ImGui::SameLine();  // wraps onto further lines when the width runs out
        // Read once before the button, because a click may alter `row`; testing again at the pop
        // could leave the push and pop of the colour unmatched.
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

// Draws from the top down: global rows, entries, the add menu, then the saving state. Edits go
// straight into the form and set dirty flags; nothing is sent until a Save button calls the
// application.
void draw_settings(WrenfoldApp& app) {
    auto& form = app.settings_form;
    app.request_settings_if_needed();
    ImGui::BeginChild("##settings_scroll");

    text("Global", 14, true, heading_colour);
    ImGui::SameLine();
    // One answer for the whole form, so a single invalid field disables every Save, even in blocks
    // that are fine. It is taken before the fields are drawn, so an edit affects the buttons from
    // the next frame on.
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
                // The display switches at once, without waiting for the setting to be saved.
                app.display_units = units;
                form.global_dirty = true;
                form.has_changes = true;
            }
        }
        ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 6));
    // The two calls pass the same lists in swapped order: the first is the row drawn, the second
    // its counterpart.
    club_row("Chipping Clubs:", "When a game selects one of these clubs, the launch monitor will be set to chipping mode.",
             form.chipping_clubs, form.putting_clubs, form);
    club_row("Putting Clubs:", "When a game selects one of these clubs, the launch monitor will be set to putting mode.",
             form.putting_clubs, form.chipping_clubs, form);
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 4));

    // Built once before the entries are drawn, so a monitor renamed in this frame appears under
    // its new name in the combos on the next.
    const auto monitors = form.monitor_choices();
    // Only remembered inside the loop; the save runs afterwards, when the loop no longer holds a
    // reference into `entries` and this frame's edits are in the form.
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
        // Only notes the request, with the name for the question and the actor ID for the target;
        // the entry stays until the removal window is confirmed.
        if (small_button("Remove", true, false)) app.pending_removal = std::pair{entry_name(entry), entry_actor_id(entry)};
        ImGui::SameLine();
        // Read before the rows are drawn, so the first edit of a clean block turns its Save button
        // red on the next frame.
        const bool dirty = entry_dirty(entry);
        if (small_button("Save", dirty && valid && !form.saving, dirty)) save_clicked = pos;
        // An entry is a variant over the section forms; the generic lambda picks the draw_rows
        // that fits the one it holds.
        const bool changed = std::visit([&](auto& e) { return draw_rows(e, monitors); }, entry);
        // Only ever sets the flag: a frame without an edit must not clear changes made in earlier
        // frames.
        if (changed) set_entry_dirty(entry, true);
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::PopID();
    }
    // Comes after the loop, once every entry's dirty flag reflects this frame's edits.
    form.recompute_has_changes();
    if (save_clicked) app.save_entry(*save_clicked);

    ImGui::SetNextItemWidth(ImGui::CalcTextSize("+ Add").x + 40);
    if (ImGui::BeginCombo("##add_actor", "+ Add")) {
        for (const auto& [label, kind] : add_menu_items) {
            // Adding here, after the loop over `entries`, avoids growing the container while it is
            // being walked; the new block is first drawn on the next frame.
            if (ImGui::Selectable(std::string(label).c_str(), false)) form.add_entry(kind);
        }
        ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 12));
    if (form.saving) {
        // A small spinner: an arc that turns with time.
        const auto pos = ImGui::GetCursorScreenPos();
        const float r = 8;
        // The start angle in radians: at 6 per second a full turn takes about 1.05 seconds. The
        // arc spans 4.5 radians, roughly 258 degrees, which leaves the gap that makes the turning
        // visible.
        const float t = static_cast<float>(ImGui::GetTime()) * 6;
        auto* draw = ImGui::GetWindowDrawList();
        draw->PathArcTo(ImVec2(pos.x + r, pos.y + r), r, t, t + 4.5f, 24);
        draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2);
        ImGui::Dummy(ImVec2(2 * r, 2 * r));
    }
    if (app.save_error) text(*app.save_error, 14, false, mark_colour);
    ImGui::EndChild();
}

// Requires `pending_removal` to hold a value, since the question reads it without a test; call
// this only while a removal is pending.
void draw_confirm_removal(WrenfoldApp& app) {
    const auto* viewport = ImGui::GetMainViewport();
    // The pivot of 0.5 places the window's middle, not its corner, on the viewport's centre, and
    // ImGuiCond_Always keeps it there when the viewport is resized.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    ImGui::Begin("Confirm removal", nullptr, flags);
    // This is an ordinary window, not a modal popup, so it is raised each frame to stay above a
    // main window that was clicked.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const std::string question = "Remove \"" + app.pending_removal->first + "\"?";
    ImGui::TextUnformatted(question.c_str());
    ImGui::Dummy(ImVec2(0, 8));
    // Governs Remove alone; Cancel stays available, so the user can always back out.
    const bool allowed = app.removal_allowed();
    if (!allowed) ImGui::BeginDisabled();
    const bool remove = ImGui::Button("Remove");
    if (!allowed) ImGui::EndDisabled();
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel");
    ImGui::End();
    // Both actions wait until the window is ended, so `pending_removal` stays set for as long as
    // the window is being drawn from it.
    if (remove) app.confirm_removal();
    if (cancel) app.pending_removal.reset();
}

}  // namespace wrenfold::ui::panels
