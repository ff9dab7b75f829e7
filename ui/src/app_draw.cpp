// The frame's drawing: the windows over the page, then one central page.
#include <algorithm>
#include <string>

#include <imgui.h>

#include "ui/src/app.hpp"
#include "ui/src/fonts.hpp"
#include "ui/src/markdown.hpp"
#include "ui/src/panels/draw.hpp"
#include "ui/src/resources.hpp"

namespace wrenfold::ui {

namespace {

// NoBringToFrontOnFocus matters here: without it a click on the page would raise it over the
// confirmation and documentation windows, and a full-size page would hide them.
constexpr ImGuiWindowFlags page_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// The central panel: the whole display, under every other window.
bool begin_page(const char* id, ImU32 fill) {
    const auto* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    const bool open = ImGui::Begin(id, nullptr, page_flags);
    // Begin has already taken the rounding and the fill for this window, so both are popped here
    // and later windows keep the normal style.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    return open;
}

// Measures the word with the 32-point bold face already pushed, then adds half the unused space to
// the cursor: 800 pixels available and a word 260 wide start it 270 to the right.
void draw_disconnected() {
    begin_page("##disconnected", panels::rgb(20, 20, 20));
    ImGui::PushFont(fonts::get(32, true));
    const char* word = "DISCONNECTED";
    const auto size = ImGui::CalcTextSize(word);
    const auto avail = ImGui::GetContentRegionAvail();
    const auto start = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(start.x + (avail.x - size.x) / 2, start.y + (avail.y - size.y) / 2));
    ImGui::PushStyleColor(ImGuiCol_Text, panels::grey);
    ImGui::TextUnformatted(word);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    // ImGui needs End after every Begin, whatever Begin returned, which is why the result of
    // begin_page may go unused.
    ImGui::End();
}

// A selectable label sized to its text.
bool tab_label(const char* label, bool selected, ImU32 colour = 0) {
    // Zero stands for the normal text colour, so the push and the pop must share this test or the
    // style stack goes out of balance.
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, colour);
    // Without an explicit size a Selectable stretches over the remaining width and would leave no
    // room for more labels on the same row.
    const bool clicked = ImGui::Selectable(label, selected, 0, ImGui::CalcTextSize(label));
    if (colour) ImGui::PopStyleColor();
    return clicked;
}

void vertical_separator() {
    ImGui::SameLine(0, 6);
    const auto pos = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFrameHeight();
    ImGui::GetWindowDrawList()->AddLine(pos, ImVec2(pos.x, pos.y + h), ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::Dummy(ImVec2(1, h));
    ImGui::SameLine(0, 6);
}

void draw_api_docs(WrenfoldApp& app, markdown::Cache& cache) {
    const auto& display = ImGui::GetIO().DisplaySize;
    // Set only when the window appears, so the user can move and resize it afterwards. A display
    // 1000 pixels wide gives a width of 900 from x = 50, which centres it.
    ImGui::SetNextWindowSize(ImVec2(display.x * 0.9f, display.y * 0.9f), ImGuiCond_Appearing);
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.05f, display.y * 0.05f), ImGuiCond_Appearing);
    if (ImGui::Begin("API Documentation", &app.show_api_docs, ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::BeginChild("##api_docs_scroll");
        markdown::render(cache, resources::api_reference());
        ImGui::EndChild();
    }
    ImGui::End();
}

void draw_top_bar(WrenfoldApp& app) {
    // False when there are no actors. An actor that is not Connected turns the Telemetry label
    // red, but only while another tab is selected.
    const bool any_down = std::any_of(app.actors.begin(), app.actors.end(), [](const auto& a) {
        return a.second.status != event::ActorStatus::Connected;
    });
    if (any_down && app.tab != Tab::Telemetry) {
        if (tab_label("Telemetry", false, panels::rgb(255, 80, 80))) app.tab = Tab::Telemetry;
    } else if (tab_label("Telemetry", app.tab == Tab::Telemetry)) {
        app.tab = Tab::Telemetry;
    }
    ImGui::SameLine();
    if (tab_label("Shots", app.tab == Tab::Shots)) app.tab = Tab::Shots;
    ImGui::SameLine();
    if (tab_label("Log", app.tab == Tab::Log)) app.tab = Tab::Log;
    ImGui::SameLine();
    if (tab_label("Settings", app.tab == Tab::Settings)) app.tab = Tab::Settings;
    vertical_separator();

    static constexpr std::pair<const char*, const char*> modes[] = {
        {"Full", "full"}, {"Chipping", "chipping"}, {"Putting", "putting"}};
    ImGui::PushFont(fonts::get(12, true));
    // The click is kept until the loop ends, so every label in this frame is compared with the
    // same mode and the font is popped before choose_mode runs.
    const char* chosen = nullptr;
    for (const auto& [label, word] : modes) {
        if (tab_label(label, app.mode == word)) chosen = word;
        ImGui::SameLine();
    }
    ImGui::PopFont();
    if (chosen) app.choose_mode(chosen);

    // While the WebSocket is down and a reconnection is scheduled, say so.
    if (!app.ws_connected && app.ws_connect_attempted) {
        ImGui::SameLine();
        panels::badge("RECONNECTING", 11, panels::rgb(220, 53, 69), panels::rgb(255, 255, 255), 5, 2, 3);
        ImGui::SameLine();
    }

    ImGui::PushFont(fonts::get(14, true));
    const float width = ImGui::CalcTextSize("WRENFOLD").x;
    ImGui::PopFont();
    const float right = ImGui::GetWindowContentRegionMax().x - width;
    // Right-aligns the wordmark, but never left of what the row already holds: with the content
    // edge at 800 and a width of 90 it starts at 710, or at 750 if the row reaches that far.
    ImGui::SameLine(std::max(right, ImGui::GetCursorPosX()));
    panels::text("WRENFOLD", 14, true, panels::grey);
}

void draw_main(WrenfoldApp& app) {
    begin_page("##main", ImGui::GetColorU32(ImGuiCol_WindowBg));
    for (const auto& [id, actor] : app.actors) {
        const auto error = actor.telemetry.find("error");
        if (error == actor.telemetry.end()) continue;
        const std::string line = actor.name + ": " + error->second;
        const auto pos = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        // The strip has a margin of 6 pixels on each side, hence a wrap width 12 less than the
        // strip; text 30 high gives a strip 42 high. The rectangle is added before the text so
        // that it lies behind it.
        const auto size = ImGui::CalcTextSize(line.c_str(), nullptr, false, width - 12);
        ImGui::GetWindowDrawList()->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + size.y + 12), panels::rgb(220, 53, 69));
        ImGui::SetCursorScreenPos(ImVec2(pos.x + 6, pos.y + 6));
        ImGui::PushStyleColor(ImGuiCol_Text, panels::rgb(255, 255, 255));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 12);
        ImGui::TextUnformatted(line.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
        ImGui::SetCursorScreenPos(ImVec2(pos.x, pos.y + size.y + 12));
        ImGui::Dummy(ImVec2(width, 2));
    }
    draw_top_bar(app);
    ImGui::Dummy(ImVec2(0, 1));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 1));
    switch (app.tab) {
        case Tab::Telemetry:
            ImGui::BeginChild("##telemetry_scroll");
            panels::draw_telemetry(app);
            ImGui::EndChild();
            break;
        case Tab::Shots: panels::draw_shots(app); break;
        case Tab::Log: panels::draw_log(app); break;
        case Tab::Settings: panels::draw_settings(app); break;
    }
    ImGui::End();
}

}  // namespace

void WrenfoldApp::update() {
    // Drawing comes after step, so the answers and events that step applied already show in this
    // frame.
    step();
    draw();
}

void WrenfoldApp::draw() {
    // The central page first, so that the windows stay above it.
    switch (central_page()) {
        case CentralPage::Wizard: panels::draw_wizard(*this); break;
        case CentralPage::Disconnected: draw_disconnected(); break;
        case CentralPage::Main: draw_main(*this); break;
    }
    if (pending_removal) panels::draw_confirm_removal(*this);
    if (show_api_docs) draw_api_docs(*this, markdown_cache);
}

}  // namespace wrenfold::ui
