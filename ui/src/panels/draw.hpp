#pragma once
// The panels' drawing with Dear ImGui. Each runs on the GUI thread inside the frame and reads
// or writes the application's state.

#include <cstdint>
#include <string_view>

#include <imgui.h>

namespace wrenfold::ui {
class WrenfoldApp;
}

namespace wrenfold::ui::panels {

constexpr ImU32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return IM_COL32(r, g, b, 255); }

inline constexpr ImU32 heading_colour = rgb(180, 200, 255);
inline constexpr ImU32 grey = rgb(140, 140, 140);
inline constexpr ImU32 error_colour = rgb(255, 80, 80);
inline constexpr ImU32 warn_colour = rgb(255, 200, 60);
inline constexpr ImU32 actor_colour = rgb(180, 160, 220);
inline constexpr ImU32 save_red = rgb(200, 50, 50);

// One label in the given face and colour.
void text(std::string_view text, float size, bool strong, ImU32 colour);
// A label with a hover text.
void text_with_tooltip(std::string_view text, float size, bool strong, ImU32 colour, std::string_view tooltip);
// A filled rectangle around a label (badges).
void badge(std::string_view text, float size, ImU32 fill, ImU32 colour, float pad_x, float pad_y, float rounding);

void draw_telemetry(WrenfoldApp& app);
void draw_shots(WrenfoldApp& app);
void draw_log(WrenfoldApp& app);
void draw_settings(WrenfoldApp& app);
void draw_wizard(WrenfoldApp& app);
void draw_confirm_removal(WrenfoldApp& app);

}  // namespace wrenfold::ui::panels
