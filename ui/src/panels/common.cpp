/*
 * Draws the small labels the panels share: coloured text, the same text with a hover box, and a
 * filled badge, with each function popping the fonts and colours it pushes so that the caller's
 * style is unchanged afterwards.
 */
#include <string>

#include "ui/src/fonts.hpp"
#include "ui/src/panels/draw.hpp"

namespace wrenfold::ui::panels {

void text(std::string_view t, float size, bool strong, ImU32 colour) {
    ImGui::PushFont(fonts::get(size, strong));
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(t.data(), t.data() + t.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void text_with_tooltip(std::string_view t, float size, bool strong, ImU32 colour, std::string_view tooltip) {
    text(t, size, strong, colour);
    if (!tooltip.empty() && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
        ImGui::TextUnformatted(tooltip.data(), tooltip.data() + tooltip.size());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

void badge(std::string_view t, float size, ImU32 fill, ImU32 colour, float pad_x, float pad_y, float rounding) {
    ImGui::PushFont(fonts::get(size));
    const auto text_size = ImGui::CalcTextSize(t.data(), t.data() + t.size());
    const auto pos = ImGui::GetCursorScreenPos();
    const ImVec2 end(pos.x + text_size.x + 2 * pad_x, pos.y + text_size.y + 2 * pad_y);
    auto* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(pos, end, fill, rounding);
    draw->AddText(ImVec2(pos.x + pad_x, pos.y + pad_y), colour, t.data(), t.data() + t.size());
    // Draw-list shapes take no layout space, so the Dummy reserves the badge's box and gives
    // SameLine and hover tests an item to follow: a 40 by 11 text with pads 6 and 2 takes 52 by
    // 15.
    ImGui::Dummy(ImVec2(end.x - pos.x, end.y - pos.y));
    ImGui::PopFont();
}

}  // namespace wrenfold::ui::panels
