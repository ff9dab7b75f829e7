// The first-run wizard and the settings editor in the real program under Xvfb: what they post is
// checked where the program shows it (the configuration file, the bus as another WebSocket
// client sees it), pixels only where nothing else shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ui/tests/window_support.hpp"

namespace wrenfold::ui {
namespace {

using namespace testing;

struct Rgb {
    std::uint8_t r, g, b;
};
struct Rect {
    int x0, y0, x1, y1;
};

int count(const Screenshot& s, Rgb c, Rect r) { return s.count(c.r, c.g, c.b, r.x0, r.y0, r.x1, r.y1); }

// Pixels of the red text (invalid marks, "Save failed"), anti-aliased edges included.
int red_text(const Screenshot& s, Rect r) {
    int n = 0;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            const auto* p = &s.rgb[(static_cast<std::size_t>(y) * s.width + x) * 3];
            n += p[0] >= 180 && p[1] <= 130 && p[2] <= 130 ? 1 : 0;
        }
    return n;
}

constexpr Rgb wizard_fill{25, 25, 30};
constexpr Rgb start_disabled{35, 55, 83};  // "Get Started" while nothing is ticked
constexpr Rgb start_enabled{41, 75, 118};
constexpr Rgb wordmark{140, 140, 140};
constexpr Rgb selected_tab{31, 57, 88};
constexpr Rgb field{29, 47, 73};  // a text field's face
constexpr Rgb unsaved_red{200, 50, 50};  // an enabled Save with unsaved edits
constexpr Rgb title_bar{41, 74, 122};    // the focused "Confirm removal" window

// The wizard page (1024 x 768, the page centred).
constexpr Spot gspro_box{388, 452};
constexpr Spot get_started{507, 512};
constexpr Spot skip_link{507, 553};
constexpr Rect get_started_face{445, 500, 570, 525};

// The main panel and the Settings tab.
constexpr Rect settings_tab_face{146, 5, 204, 26};
constexpr Rect wordmark_area{800, 0, 1024, 40};
constexpr Spot units_combo{195, 85};
constexpr Rect units_face{110, 78, 270, 92};
constexpr Spot metric_item{121, 128};
constexpr Rect units_popup{100, 100, 296, 140};
constexpr Spot global_save{75, 54};
constexpr Rect global_save_face{58, 45, 93, 63};
constexpr Spot chipping_driver{121, 117};

// Two GSPro blocks and the web server's, in that order. A block's heading row holds its name,
// badge, Remove and Save; the buttons move right as the name grows, so a Save is found by its
// colour within the row.
constexpr int first_row = 189;
constexpr int second_row = 338;
constexpr Rect row_band(int y) { return {100, y - 9, 330, y + 9}; }
constexpr Spot first_name_end{265, 212};
constexpr Spot first_address_end{280, 236};
constexpr Spot second_address_end{280, 385};
constexpr Spot first_remove{170, first_row};
constexpr Rect first_address_mark{285, 226, 420, 246};
constexpr Rect confirm_title{432, 341, 590, 361};
constexpr Spot confirm_remove{468, 409};
constexpr Spot confirm_cancel{530, 409};

const std::string two_gspros =
    "[gspro.0]\nname = \"Local GSPro\"\naddress = \"127.0.0.1:1\"\n"
    "[gspro.1]\nname = \"Local GSPro\"\naddress = \"127.0.0.1:2\"\n";

// The next configuration command on the bus, or an empty text.
std::string next_config_command(Observer& ws) {
    return ws.next([](const std::string& text) { return text.find(R"("kind":"config_command")") != std::string::npos; });
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// True when the two screenshots differ inside the rows y0..y1.
bool rows_differ(const Screenshot& a, const Screenshot& b, int y0, int y1) {
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return true;
    const auto from = static_cast<long>(y0) * a.width * 3;
    const auto to = static_cast<long>(y1) * a.width * 3;
    return !std::equal(a.rgb.begin() + from, a.rgb.begin() + to, b.rgb.begin() + from);
}

// The enabled red Saves on the screen, top to bottom.
std::vector<Spot> unsaved_saves(const Screenshot& s) {
    std::vector<Spot> found;
    for (int y = 40; y + 18 < s.height; ++y) {
        if (s.count(unsaved_red.r, unsaved_red.g, unsaved_red.b, 100, y, 400, y + 1) < 10) continue;
        if (auto c = s.centre_of(unsaved_red.r, unsaved_red.g, unsaved_red.b, 100, y, 400, y + 18))
            found.push_back({c->first, c->second});
        y += 18;
    }
    return found;
}

class SettingsWindow : public WindowTest {
protected:
    std::string config_file() const { return slurp(dir_ / "config.toml"); }
    bool file_has(const std::string& part) {
        return eventually([&] { return has(config_file(), part); }, kWindowPatience);
    }
    bool wizard_showing(const Screenshot& s) const {
        return count(s, wizard_fill, {0, 0, 1024, 768}) > 500'000;
    }
    bool main_panel_showing(const Screenshot& s) const {
        return count(s, wizard_fill, {0, 0, 1024, 768}) < 1000 && count(s, wordmark, wordmark_area) > 10;
    }
    // Opens the Settings tab and waits for the two GSPro blocks.
    void open_settings() {
        ASSERT_TRUE(eventually([&] { return program_->logged("ws: client 'Wrenfold Dashboard' connected"); },
                           kWindowPatience))
            << program_->output();
        click_at(settings_tab);
        ASSERT_TRUE(screen_shows("settings", [](const Screenshot& s) {
            return count(s, field, {160, 207, 260, 217}) > 800 && count(s, field, {160, 356, 260, 366}) > 800;
        }));
    }
    bool unsaved(int row, const std::string& name) {
        return screen_shows(name, [&](const Screenshot& s) { return count(s, unsaved_red, row_band(row)) > 100; });
    }
    // Clicks the red Save of the row.
    void press_save(int row) {
        const auto s = shot("save-" + std::to_string(row));
        const auto b = row_band(row);
        const auto at = s.centre_of(unsaved_red.r, unsaved_red.g, unsaved_red.b, b.x0, b.y0, b.x1, b.y1);
        ASSERT_TRUE(at) << "no unsaved Save in the row at " << row;
        click(xvfb_->display(), at->first, at->second);
    }
};

TEST_F(SettingsWindow, WizardGetStartedAddsGsProAndGivesWayToTheMainPanel) {
    launch(web(port_));
    // Nothing ticked: the button is drawn disabled (no other way to see it).
    EXPECT_TRUE(screen_shows("wizard", [&](const Screenshot& s) {
        return wizard_showing(s) && count(s, start_disabled, get_started_face) > 2000;
    }));
    click_at(gspro_box);
    EXPECT_TRUE(screen_shows("wizard-gspro", [&](const Screenshot& s) {
        return count(s, start_enabled, get_started_face) > 2000;
    }));
    click_at(get_started);
    EXPECT_TRUE(file_has("[gspro.0]\nname = \"Local GSPro\"\naddress = \"127.0.0.1:921\"\n")) << config_file();
    EXPECT_TRUE(has(config_file(), "[webserver.0]")) << config_file();
    EXPECT_TRUE(screen_shows("main", [&](const Screenshot& s) { return main_panel_showing(s); }));
    close_and_expect_shutdown();
}

TEST_F(SettingsWindow, SkipOpensSettingsForTheRunAndGlobalSaveWritesTheUnits) {
    launch(web(port_));
    ASSERT_TRUE(screen_shows("wizard", [&](const Screenshot& s) { return wizard_showing(s); }));
    click_at(skip_link);
    ASSERT_TRUE(screen_shows("skipped", [&](const Screenshot& s) {
        return !wizard_showing(s) && count(s, selected_tab, settings_tab_face) > 200;
    }));

    // The Shots tab in imperial units, for comparison.
    click_at(shots_tab);
    ASSERT_TRUE(screen_shows("shots-imperial", [](const Screenshot& s) { return count(s, selected_tab, settings_tab_face) < 50; }));
    const auto imperial = shot("shots-imperial");
    click_at(settings_tab);
    ASSERT_TRUE(screen_shows("settings", [](const Screenshot& s) { return count(s, field, units_face) > 1500; }));

    // Default Units -> Metric, then the global Save.
    const auto closed = shot("units-closed");
    click_at(units_combo);
    ASSERT_TRUE(screen_shows("units-open", [&](const Screenshot& s) {
        return rows_differ(s, closed, units_popup.y0, units_popup.y1);
    }));
    click_at(metric_item);
    ASSERT_TRUE(screen_shows("units-metric", [](const Screenshot& s) {
        return count(s, unsaved_red, global_save_face) > 100;
    }));
    click_at(global_save);
    EXPECT_TRUE(file_has("default_units = \"metric\"")) << config_file();
    EXPECT_TRUE(screen_shows("saved", [](const Screenshot& s) { return count(s, unsaved_red, global_save_face) == 0; }));
    click_at(shots_tab);
    EXPECT_TRUE(screen_shows("shots-metric", [&](const Screenshot& s) { return rows_differ(s, imperial, 40, 100); }));

    // Still no device in the configuration, yet the wizard stays away for the rest of the run.
    click_at(telemetry_tab);
    EXPECT_TRUE(screen_shows("telemetry", [&](const Screenshot& s) {
        return main_panel_showing(s) && count(s, selected_tab, settings_tab_face) < 50;
    }));
    close_and_expect_shutdown();
}

// Two entries with the same name: an edit typed into one stays in that one (each block has its
// own widget scope), and an entry's Save upserts that entry alone.
TEST_F(SettingsWindow, EntrySaveUpsertsOnlyThatEntry) {
    launch(web(port_) + two_gspros);
    open_settings();
    auto ws = observer();

    // An unsaved edit in the second entry, then a name edit in the first.
    click_at(second_address_end);
    type("9");
    ASSERT_TRUE(unsaved(second_row, "second-edited"));
    click_at(first_name_end);
    type(" A");
    ASSERT_TRUE(unsaved(first_row, "first-edited"));

    press_save(first_row);
    const auto first = next_config_command(*ws);
    EXPECT_TRUE(has(first, R"("type":"upsert_gs_pro","index":"0")")) << first;
    EXPECT_TRUE(has(first, R"("name":"Local GSPro A")")) << first;
    EXPECT_TRUE(has(first, R"("address":"127.0.0.1:1")")) << first;
    EXPECT_FALSE(has(first, "127.0.0.1:29")) << first;
    EXPECT_TRUE(file_has("[gspro.0]\nname = \"Local GSPro A\"\naddress = \"127.0.0.1:1\"\n")) << config_file();
    EXPECT_TRUE(has(config_file(), "[gspro.1]\nname = \"Local GSPro\"\naddress = \"127.0.0.1:2\"\n")) << config_file();

    // The second entry's edit is still pending and goes out with its own Save, name untouched.
    ASSERT_TRUE(screen_shows("first-saved", [](const Screenshot& s) {
        return count(s, unsaved_red, row_band(first_row)) == 0 && count(s, unsaved_red, row_band(second_row)) > 100;
    }));
    press_save(second_row);
    const auto second = next_config_command(*ws);
    EXPECT_TRUE(has(second, R"("type":"upsert_gs_pro","index":"1")")) << second;
    EXPECT_TRUE(has(second, R"("name":"Local GSPro")")) << second;
    EXPECT_FALSE(has(second, "Local GSPro A")) << second;
    EXPECT_TRUE(has(second, R"("address":"127.0.0.1:29")")) << second;
    EXPECT_TRUE(file_has("[gspro.1]\nname = \"Local GSPro\"\naddress = \"127.0.0.1:29\"\n")) << config_file();
    close_and_expect_shutdown();
}

TEST_F(SettingsWindow, InvalidMarkBlocksSaveRemovalAsksAndAStoppedServerFailsTheSave) {
    launch(web(port_) + two_gspros);
    open_settings();
    auto ws = observer();
    const auto written = config_file();

    // An unsaved global edit (DR becomes a chipping club), then a trailing space in an address:
    // "Invalid address", and neither that entry's Save nor the global one is the enabled red
    // (drawn disabled; clicks on it are not tried: a disabled button shows no sign of a click).
    click_at(chipping_driver);
    ASSERT_TRUE(screen_shows("global-edited", [](const Screenshot& s) { return count(s, unsaved_red, global_save_face) > 100; }));
    click_at(first_address_end);
    type(" ");
    ASSERT_TRUE(screen_shows("invalid", [](const Screenshot& s) {
        return red_text(s, first_address_mark) > 30 && count(s, unsaved_red, row_band(first_row)) == 0 &&
               count(s, unsaved_red, global_save_face) == 0;
    }));

    // Remove asks first; Cancel closes the window and changes nothing.
    const auto confirm_shown = [](const Screenshot& s) { return count(s, title_bar, confirm_title) > 1500; };
    click_at(first_remove);
    ASSERT_TRUE(screen_shows("confirm", confirm_shown));
    click_at(confirm_cancel);
    ASSERT_TRUE(screen_shows("cancelled", [&](const Screenshot& s) { return !confirm_shown(s); }));
    EXPECT_EQ(config_file(), written);

    // Removing the entry with the invalid edit is allowed (the rest is valid): the whole
    // configuration goes out without it.
    click_at(first_remove);
    ASSERT_TRUE(screen_shows("confirm-again", confirm_shown));
    click_at(confirm_remove);
    const auto removal = next_config_command(*ws);
    EXPECT_TRUE(has(removal, R"("type":"replace_all")")) << removal;
    EXPECT_TRUE(has(removal, R"("address":"127.0.0.1:2")")) << removal;
    EXPECT_FALSE(has(removal, R"("127.0.0.1:1")")) << removal;
    EXPECT_FALSE(has(removal, R"("127.0.0.1:1 ")")) << removal;
    EXPECT_TRUE(eventually([&] { return !has(config_file(), "[gspro.0]"); }, kWindowPatience)) << config_file();
    EXPECT_TRUE(has(config_file(), "[gspro.1]")) << config_file();

    // The remaining GSPro block is now first. With the server gone from the window's address
    // (moved to another port: a configuration always keeps a web server) its Save fails visibly
    // and the edit stays unsaved.
    ASSERT_TRUE(screen_shows("removed", [](const Screenshot& s) { return red_text(s, first_address_mark) == 0; }));
    click_at(first_name_end);
    type("B");
    ASSERT_TRUE(unsaved(first_row, "before-stop"));
    const auto stop = wrenfold::testing::post_json(
        port_, "/api/settings?scope=webserver.0",
        R"({"default_units":"imperial","chipping_clubs":["GW","SW","LW"],"putting_clubs":["PT"],)"
        R"("webserver":{"0":{"name":"Web Server","bind":"127.0.0.1:)" +
            std::to_string(wrenfold::testing::free_port()) + R"("}}})");
    ASSERT_EQ(stop.status, 200) << stop.body;
    ASSERT_TRUE(eventually([&] { return program_->logged("restarting 'webserver.0'"); }, kWindowPatience));
    ASSERT_TRUE(eventually([&] { return !wrenfold::testing::Socket::connect(port_).valid(); }, kWindowPatience));
    press_save(first_row);
    EXPECT_TRUE(screen_shows("save-failed", [](const Screenshot& s) {
        return red_text(s, {0, 300, 1024, 768}) > 150 && red_text(s, row_band(first_row)) > 100;
    })) << program_->output();
    close_and_expect_shutdown();
}

// Two Mevo entries added from "+ Add" next to an existing mevo.0 are saved under keys 1 and 2.
TEST_F(SettingsWindow, AddedMevosTakeTheNextFreeKeys) {
    launch(web(port_) + "[mevo.0]\nname = \"Mevo\"\naddress = \"127.0.0.1:1\"\n");
    ASSERT_TRUE(eventually([&] { return program_->logged("ws: client 'Wrenfold Dashboard' connected"); },
                           kWindowPatience))
        << program_->output();
    auto ws = observer();
    click_at(settings_tab);
    ASSERT_TRUE(screen_shows("settings", [](const Screenshot& s) {
        return count(s, field, {160, 207, 260, 217}) > 800 && count(s, field, {160, 452, 260, 462}) > 800;
    }));

    // "+ Add" under the two blocks; its list opens below it.
    const auto closed = shot("add-closed");
    click_at({47, 513});
    ASSERT_TRUE(screen_shows("add-open", [&](const Screenshot& s) { return rows_differ(s, closed, 525, 640); }));
    click_at({28, 538});
    ASSERT_TRUE(screen_shows("added-one", [](const Screenshot& s) { return unsaved_saves(s).size() == 1; }));

    // The panel now scrolls: at its end "+ Add" sits at the bottom and its list opens upwards.
    const auto scroll_to_end = [&] {
        const std::string command = "DISPLAY=" + xvfb_->display() + " xdotool mousemove 600 400 click --repeat 15 --delay 40 5";
        std::system(command.c_str());
    };
    scroll_to_end();
    const auto add_at_bottom = [](const Screenshot& s) { return count(s, {36, 70, 110}, {66, 726, 85, 742}) > 150; };
    ASSERT_TRUE(screen_shows("scrolled", add_at_bottom));
    const auto bottom = shot("add-closed-bottom");
    click_at({47, 734});
    ASSERT_TRUE(screen_shows("add-open-bottom", [&](const Screenshot& s) { return rows_differ(s, bottom, 600, 720); }));
    click_at({28, 618});
    // The new block starts where "+ Add" was.
    ASSERT_TRUE(screen_shows("added-two", [](const Screenshot& s) { return unsaved_saves(s).size() == 2; }));

    // Each Save upserts its own entry; together they are keys 1 and 2.
    std::vector<std::string> keys;
    for (int i = 0; i < 2; ++i) {
        const auto saves = unsaved_saves(shot("saves-" + std::to_string(i)));
        ASSERT_EQ(saves.size(), static_cast<std::size_t>(2 - i));
        click_at(saves.front());
        const auto command = next_config_command(*ws);
        ASSERT_TRUE(has(command, R"("type":"upsert_mevo","index":")")) << command;
        keys.push_back(command.substr(command.find(R"("index":")") + 9, 1));
        ASSERT_TRUE(screen_shows("saved-" + std::to_string(i), [&](const Screenshot& s) {
            return unsaved_saves(s).size() == static_cast<std::size_t>(1 - i);
        }));
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(file_has("[mevo.2]")) << config_file();
    EXPECT_TRUE(has(config_file(), "[mevo.0]\nname = \"Mevo\"")) << config_file();
    EXPECT_TRUE(has(config_file(), "[mevo.1]")) << config_file();
    close_and_expect_shutdown();
}

}  // namespace
}  // namespace wrenfold::ui
