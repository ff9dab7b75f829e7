// The first-run wizard page.
#include <cmath>

#include "ui/src/app.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/panels/draw.hpp"

namespace wrenfold::ui::panels {

namespace {

// The font is pushed before measuring because CalcTextSize uses the current one. Text 100 wide in
// a region ending at 400 starts at 150; text wider than the region starts at 0 rather than at a
// negative position.
void centred(const char* t, float size, bool strong, ImU32 colour) {
    ImGui::PushFont(fonts::get(size, strong));
    const float width = ImGui::CalcTextSize(t).x;
    ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetWindowContentRegionMax().x - width) / 2));
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(t);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// The checkbox writes straight through the pointer, so the wizard ignores the returned change flag
// and reads the app's fields instead.
bool choice(const char* label, bool* value) {
    ImGui::PushFont(fonts::get(15));
    const bool changed = ImGui::Checkbox(label, value);
    ImGui::PopFont();
    return changed;
}

}  // namespace

void draw_wizard(WrenfoldApp& app) {
    const auto* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, rgb(25, 25, 30));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin("##wizard", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Begin has already used the rounding and background, so both are popped here to keep them
    // from reaching the tooltip and other later windows.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();

    const float avail = ImGui::GetContentRegionAvail().y;
    // The top gap is a fifth of the free height, rounded to 1/32 of a pixel: 701 gives 140.2,
    // which becomes 140.1875.
    ImGui::Dummy(ImVec2(0, std::round(avail / 5 * 32) / 32));
    centred("WRENFOLD", 28, true, heading_colour);
    ImGui::Dummy(ImVec2(0, 8));
    centred("What do you have?", 16, false, rgb(160, 160, 160));
    ImGui::Dummy(ImVec2(0, 24));

    const float block = 260;
    const float left = std::max(0.0f, (ImGui::GetWindowContentRegionMax().x - block) / 2);
    ImGui::SetCursorPosX(left);
    // SetCursorPosX moves only the next item; the group makes its start the left edge for the
    // lines that follow.
    ImGui::BeginGroup();
    text("Launch Monitors", 12, false, rgb(120, 120, 120));
    ImGui::Dummy(ImVec2(0, 4));
    choice("FlightScope Mevo / Mevo+", &app.wizard_mevo);
    ImGui::Dummy(ImVec2(0, 4));
    choice("Garmin R10", &app.wizard_r10);
    ImGui::Dummy(ImVec2(0, 4));
    choice("Square Golf Omni", &app.wizard_square);
    ImGui::Dummy(ImVec2(0, 4));
    choice("Uneekor (OpenConnect)", &app.wizard_open_connect);
    // This asks about the last item submitted, so it has to stay directly after the checkbox it
    // explains.
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
        ImGui::TextUnformatted(
            "Uneekor's own software pushes shots to wrenfold over GSPro Open Connect. Needs a Uneekor third-party licence, "
            "and wrenfold binds port 921 \u2014 to run GSPro on the same host, move it to 922 with OpenAPIUseAltPort.");
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    ImGui::Dummy(ImVec2(0, 12));
    text("Simulators", 12, false, rgb(120, 120, 120));
    ImGui::Dummy(ImVec2(0, 4));
    choice("GSPro", &app.wizard_gspro);
    ImGui::EndGroup();

    const bool any = app.wizard_mevo || app.wizard_r10 || app.wizard_square || app.wizard_open_connect || app.wizard_gspro;
    ImGui::Dummy(ImVec2(0, 24));
    ImGui::PushFont(fonts::get(15, true));
    // Measured with the button's font already pushed; the width is at least 140, or the label plus
    // 24 of padding.
    const float button_width = std::max(140.0f, ImGui::CalcTextSize("Get Started").x + 24);
    ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetWindowContentRegionMax().x - button_width) / 2));
    // Blocks a second click while a save is running. The value is held in a constant so that
    // BeginDisabled and EndDisabled stay paired even if apply_wizard changes the saving flag in
    // between.
    const bool enabled = any && !app.wizard_saving;
    if (!enabled) ImGui::BeginDisabled();
    if (ImGui::Button("Get Started", ImVec2(button_width, 36))) app.apply_wizard();
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopFont();
    // The skip link is offered only while no box is ticked, judged by the same value that enables
    // the button.
    if (!any) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::PushFont(fonts::get(12));
        const char* link = "Skip \u2014 configure manually";
        const float width = ImGui::CalcTextSize(link).x;
        ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetWindowContentRegionMax().x - width) / 2));
        ImGui::PushStyleColor(ImGuiCol_Text, rgb(120, 160, 230));
        // The explicit width limits the clickable area to the text; a width of zero would stretch
        // it across the remaining region.
        if (ImGui::Selectable(link, false, 0, ImVec2(width, 0))) app.skip_wizard();
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    if (app.save_error) {
        ImGui::Dummy(ImVec2(0, 8));
        centred(app.save_error->c_str(), 14, false, error_colour);
    }
    ImGui::End();
}

}  // namespace wrenfold::ui::panels
