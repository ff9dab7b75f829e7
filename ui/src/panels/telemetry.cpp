/*
 * Draws one block per connection: its name, a coloured status badge and its telemetry as "key:
 * value" lines. Connections and keys are sorted through pointers into app.actors, rebuilt on each
 * call, so the entries themselves are not copied. The pointers require that app.actors does not
 * change while drawing.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "ui/src/app.hpp"
#include "ui/src/panels/draw.hpp"

namespace wrenfold::ui::panels {

namespace {

// Amber while starting, green when connected, red otherwise; the last return covers values outside
// the enumerators.
ImU32 status_fill(event::ActorStatus status) {
    switch (status) {
        case event::ActorStatus::Starting: return rgb(255, 193, 7);
        case event::ActorStatus::Connected: return rgb(40, 167, 69);
        case event::ActorStatus::Disconnected:
        case event::ActorStatus::Reconnecting: return rgb(220, 53, 69);
    }
    return rgb(220, 53, 69);
}

// Changes ASCII letters only, leaving other bytes, such as those of UTF-8 sequences, intact.
std::string upper(std::string_view word) {
    std::string out(word);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

void draw_telemetry(WrenfoldApp& app) {
    std::vector<const std::pair<const std::string, api::ActorStatusResponse>*> sorted;
    sorted.reserve(app.actors.size());
    for (const auto& entry : app.actors) sorted.push_back(&entry);
    // Names may repeat, so the map key breaks ties and the order stays the same from frame to
    // frame.
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        if (a->second.name != b->second.name) return a->second.name < b->second.name;
        return a->first < b->first;
    });
    if (sorted.empty()) {
        ImGui::TextUnformatted("No connections configured.");
        return;
    }
    // Declared outside the loop so its storage is reused from one connection to the next.
    std::vector<const std::pair<const std::string, std::string>*> keys;
    for (const auto* entry : sorted) {
        const auto& actor = entry->second;
        // Scopes widget ids by the unique map key, since names may repeat; PopID must match it on
        // every path.
        ImGui::PushID(entry->first.c_str());
        text(actor.name, 14, true, heading_colour);
        ImGui::SameLine();
        badge(upper(event::to_string(actor.status)), 13, status_fill(actor.status), rgb(255, 255, 255), 5, 2, 3);
        if (!actor.telemetry.empty()) {
            keys.clear();
            for (const auto& kv : actor.telemetry) keys.push_back(&kv);
            std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
            ImGui::Indent(16);
            // Only the rows in view are laid out: an actor may report thousands of keys.
            ImGuiListClipper clipper;
            clipper.Begin(static_cast<int>(keys.size()));
            while (clipper.Step()) {
                for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                    const std::string line = keys[static_cast<std::size_t>(i)]->first + ": " +
                                             keys[static_cast<std::size_t>(i)]->second;
                    ImGui::TextUnformatted(line.c_str(), line.c_str() + line.size());
                }
            }
            ImGui::Unindent(16);
        }
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::PopID();
    }
}

}  // namespace wrenfold::ui::panels
