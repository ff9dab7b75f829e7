/*
 * Draws the event log: a toolbar, a filter window that opens on demand, and a table of the entries
 * whose kind is switched on. The filter map in the application's state links them: the filter
 * window edits it, and the list is chosen from it later in the same frame. Chosen entries are held
 * as indices into the log, and a clipper lays out just the rows in view, which relies on rows of
 * equal height. Clearing comes first, so the count and the indices fit the log as it then stands.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "ui/src/app.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/panels/draw.hpp"
#include "ui/src/panels/texts.hpp"

namespace wrenfold::ui::panels {

namespace {

// A kind the filter has no entry for counts as shown, so its entries still reach the list.
bool shown(const std::map<std::string, bool>& filter, const std::string& kind) {
    const auto it = filter.find(kind);
    return it == filter.end() || it->second;
}

// One line of text: a payload with line breaks would give rows of uneven height.
void line(const std::string& s, ImU32 colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    const auto end = s.find_first_of("\r\n");
    ImGui::TextUnformatted(s.c_str(), s.c_str() + (end == std::string::npos ? s.size() : end));
    ImGui::PopStyleColor();
}

void draw_filter_popup(std::map<std::string, bool>& filter) {
    bool all = std::all_of(filter.begin(), filter.end(), [](const auto& kv) { return kv.second; });
    if (ImGui::Checkbox("All", &all))
        for (auto& kv : filter) kv.second = all;
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 2));
    for (const auto& group : log_groups) {
        // The group's box is ticked unless one of its kinds is off; kinds missing from the filter
        // are ignored. With two kinds on and one off the box is clear, so a click ticks it and
        // turns all three on.
        bool group_shown = true;
        for (std::size_t i = 0; i < group.count; ++i)
            if (auto it = filter.find(std::string(group.kinds[i])); it != filter.end() && !it->second) group_shown = false;
        ImGui::PushFont(fonts::get(14, true));
        const std::string label(group.name);
        const bool toggled = ImGui::Checkbox(label.c_str(), &group_shown);
        ImGui::PopFont();
        if (toggled)
            for (std::size_t i = 0; i < group.count; ++i)
                if (auto it = filter.find(std::string(group.kinds[i])); it != filter.end()) it->second = group_shown;
        for (std::size_t i = 0; i < group.count; ++i) {
            auto it = filter.find(std::string(group.kinds[i]));
            if (it == filter.end()) continue;
            ImGui::Indent(16);
            ImGui::Checkbox(it->first.c_str(), &it->second);
            ImGui::Unindent(16);
        }
    }
}

}  // namespace

void draw_log(WrenfoldApp& app) {
    // The toolbar.
    ImGui::PushFont(fonts::get(11));
    if (ImGui::Button("Clear")) app.log.clear();
    ImGui::PopFont();
    ImGui::SameLine();
    ImGui::Checkbox("Auto-scroll", &app.auto_scroll);
    ImGui::SameLine(0, 6);
    ImGui::TextDisabled("|");
    ImGui::SameLine(0, 6);
    const auto shown_count = std::count_if(app.log_filter.begin(), app.log_filter.end(), [](const auto& kv) { return kv.second; });
    const std::string filter_label = static_cast<std::size_t>(shown_count) == app.log_filter.size()
                                         ? std::string("Filters: all")
                                         : "Filters: " + std::to_string(shown_count) + "/" + std::to_string(app.log_filter.size());
    // ImGui takes the ID from the part after "###" alone, so the button stays the same widget
    // while its label goes from "Filters: all" to, say, "Filters: 9/12".
    if (ImGui::Button((filter_label + "###log_filter_button").c_str())) app.filter_popup_open = !app.filter_popup_open;
    const bool button_hovered = ImGui::IsItemHovered();
    const ImVec2 popup_at(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
    const std::string count = std::to_string(app.log.size()) + " events";
    const float count_width = ImGui::CalcTextSize(count.c_str()).x;
    ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - count_width, ImGui::GetCursorPosX()));
    ImGui::TextUnformatted(count.c_str());

    if (app.filter_popup_open) {
        ImGui::SetNextWindowPos(popup_at);
        constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                           ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
        ImGui::Begin("log_filter_popup", nullptr, flags);
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        draw_filter_popup(app.log_filter);
        // Pressing a checkbox in the popup makes it the active item, which would make a plain
        // hover test fail and close the popup under the click; the flag prevents that. The test
        // concerns the current window, so it must come before End.
        const bool popup_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        ImGui::End();
        // The button is left out because it acts on release: closing on the press would let the
        // release toggle the popup open again.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !popup_hovered && !button_hovered) app.filter_popup_open = false;
    }

    // The list: only entries of shown kinds, and only those in view are laid out.
    std::vector<std::size_t> visible;
    // Filtering comes before clipping because the clipper works on one unbroken range of row
    // numbers; `visible` maps such a number back to its place in the log.
    visible.reserve(app.log.size());
    for (std::size_t i = 0; i < app.log.size(); ++i)
        if (shown(app.log_filter, app.log[i].kind)) visible.push_back(i);

    ImGui::BeginChild("##log_scroll", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushFont(fonts::mono());
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12, 1));
    if (ImGui::BeginTable("log_grid", 3, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadOuterX)) {
        const ImU32 normal = ImGui::GetColorU32(ImGuiCol_Text);
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(visible.size()));
        while (clipper.Step()) {
            for (int v = clipper.DisplayStart; v < clipper.DisplayEnd; ++v) {
                const auto& e = app.log[visible[static_cast<std::size_t>(v)]];
                // One table row per entry (the clipper counts rows): each cell holds the entry's
                // two lines, the first cell also the gap before the next entry.
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                line(extract_time(e.timestamp), normal);
                line(e.kind, grey);
                ImGui::Dummy(ImVec2(0, 4));
                ImGui::TableNextColumn();
                line(e.actor_name, actor_colour);
                line(e.actor_id, grey);
                ImGui::TableNextColumn();
                ImU32 summary = normal;
                // Warn is yellow, every other severity is red, and an entry without one keeps the
                // normal text colour.
                if (e.severity) summary = *e.severity == orvane::message::Severity::Warn ? warn_colour : error_colour;
                line(e.summary, summary);
                line(e.detail.empty() ? std::string("(no payload)") : e.detail, grey);
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    // Runs inside the child, after the table, so "here" is the end of the list. While the option
    // is on, a user who scrolls up is pulled back down on the next frame.
    if (app.auto_scroll && ImGui::GetScrollY() < ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
}

}  // namespace wrenfold::ui::panels
