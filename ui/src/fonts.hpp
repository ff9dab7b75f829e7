#pragma once
// The embedded DejaVu faces at the sizes the panels use. Load once after the ImGui context is
// made, before the first frame.

struct ImFont;

namespace wrenfold::ui::fonts {

void load();
// The face closest to `size` points; strong text uses the bold face.
ImFont* get(float size, bool strong = false);
ImFont* mono();

}  // namespace wrenfold::ui::fonts
