/*
 * Draws the shots panel: a choice of units above a scrolling table with one row per shot. The
 * choice is written to app.display_units before headings and rows read it, so a click already
 * shows in the frame in which it happens. Each visible shot is converted to those units as it is
 * drawn.
 */
#include <string>

#include "ui/src/app.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/panels/draw.hpp"
#include "ui/src/panels/texts.hpp"

namespace wrenfold::ui::panels {

namespace {

// Passing the end pointer spares ImGui a search for the terminator, and the text is not read as a
// format string.
void cell(const std::string& s) {
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(s.c_str(), s.c_str() + s.size());
}

}  // namespace

void draw_shots(WrenfoldApp& app) {
    text("Units:", 11, true, ImGui::GetColorU32(ImGuiCol_Text));
    ImGui::SameLine();
    using config::UnitSystem;
    // The explicit size matters: a Selectable otherwise takes all the width available, leaving no
    // room for the next one on the line.
    if (ImGui::Selectable("Imperial", app.display_units == UnitSystem::Imperial, 0, ImGui::CalcTextSize("Imperial")))
        app.display_units = UnitSystem::Imperial;
    ImGui::SameLine();
    if (ImGui::Selectable("Metric", app.display_units == UnitSystem::Metric, 0, ImGui::CalcTextSize("Metric")))
        app.display_units = UnitSystem::Metric;

    const auto labels = unit_labels(app.display_units);
    // The order has to match the cells that shot_cells returns, and the count has to match the 15
    // columns set up below.
    const std::string headers[15] = {"Device",
                                     "#",
                                     "Ball\n" + std::string(labels.speed),
                                     "VLA\ndeg",
                                     "HLA\ndeg",
                                     "Carry\n" + std::string(labels.distance),
                                     "Height\n" + std::string(labels.height),
                                     "Back\nrpm",
                                     "Side\nrpm",
                                     "Club\n" + std::string(labels.speed),
                                     "Path\ndeg",
                                     "AoA\ndeg",
                                     "Face\ndeg",
                                     "Loft\ndeg",
                                     "Smash"};
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX |
                                      ImGuiTableFlags_SizingFixedFit;
    // EndTable may be called only if BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("shots_grid", 15, flags)) return;
    // Keeps the heading row in view while scrolling; it must be set before the first row begins.
    ImGui::TableSetupScrollFreeze(0, 1);
    for (int c = 0; c < 15; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, c == 0 ? 110.0f : 45.0f);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    ImGui::PushFont(fonts::get(11, true));
    for (const auto& h : headers) cell(h);
    ImGui::PopFont();

    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(app.shots.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const auto row = app.shots[static_cast<std::size_t>(i)].to_unit_system(app.display_units);
            ImGui::TableNextRow();
            // Falls back to the actor id when the actor is no longer listed.
            std::string_view device = row.actor;
            if (auto it = app.actors.find(row.actor); it != app.actors.end()) device = it->second.name;
            for (const auto& c : shot_cells(row, device)) cell(c);
        }
    }
    ImGui::EndTable();
}

}  // namespace wrenfold::ui::panels
