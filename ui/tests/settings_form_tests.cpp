// The settings form: loading, validation, the request builders and the add/remove rules.
#include <gtest/gtest.h>

#include "model/src/config/json_form.hpp"
#include "ui/src/app.hpp"
#include "ui/src/panels/settings_form.hpp"
#include "ui/tests/fake_transport.hpp"

namespace wrenfold::ui::panels {
namespace {

using config::Distance;

// The entry at that position, of the kind named by its section record.
template <class Section>
SectionForm<Section>& entry(SettingsForm& f, std::size_t i) {
    // Both at() and std::get throw on a mismatch, so a wrong position or kind fails the test
    // instead of reading some other entry.
    return std::get<SectionForm<Section>>(f.entries.at(i));
}
// The number is the place in `entries`, not the index in an actor id: "mevo.10" can stand at place
// 0.
auto& mevo_at(SettingsForm& f, std::size_t i) { return entry<config::MevoSection>(f, i); }
auto& square_at(SettingsForm& f, std::size_t i) { return entry<config::SquareSection>(f, i); }
auto& gspro_at(SettingsForm& f, std::size_t i) { return entry<config::GsProSection>(f, i); }

TEST(SettingsText, DistanceValuesAndIndexes) {
    // At most four decimals, with the zeros at the end cut off: 12.3456789 gives "12.3457", and
    // 0.00004 rounds to 0.0000 and so gives "0".
    const std::vector<std::pair<double, std::string>> values{
        {1.5, "1.5"}, {8, "8"}, {0, "0"}, {12.3456789, "12.3457"}, {0.00004, "0"}, {72.5, "72.5"}, {-2.25, "-2.25"}};
    for (const auto& [v, text] : values) EXPECT_EQ(format_distance_value(v), text) << v;
    EXPECT_EQ(next_index({}), "0");
    // The smallest free number is taken, not the highest plus one: with 0, 1 and 3 in use the gap
    // at 2 is filled.
    EXPECT_EQ(next_index({"0", "1", "3"}), "2");
    // Indexes are free text in the configuration, and neither of these two occupies "0".
    EXPECT_EQ(next_index({"01", "x"}), "0");
    EXPECT_EQ(unit_suffix("feet"), "ft");
    EXPECT_EQ(unit_suffix("millimeters"), "in");
    EXPECT_EQ(unit_suffix("inches"), "in");
    EXPECT_EQ(type_label("openconnect_server"), "OpenConnect Server");
    // An unknown kind is shown by its key, while its tooltip is simply empty.
    EXPECT_EQ(type_label("bogus"), "bogus");
    EXPECT_EQ(type_tooltip("bogus"), "");
}

TEST(SettingsText, AddMenuOffersItsKindsInOrderEachValidAsAdded) {
    EXPECT_EQ((std::vector<std::pair<std::string_view, std::string_view>>(add_menu_items.begin(), add_menu_items.end())),
              (std::vector<std::pair<std::string_view, std::string_view>>{{"Mevo", "mevo"},
                                                                          {"Square Golf Omni", "square"},
                                                                          {"R10", "r10"},
                                                                          {"Uneekor (OpenConnect)", "openconnect_server"},
                                                                          {"GSPro", "gspro"},
                                                                          {"Web Server", "webserver"}}));
    SettingsForm form;
    // Adding in menu order puts the entry of item i at place i, which the loop below relies on.
    for (const auto& [label, kind] : add_menu_items) form.add_entry(kind);
    ASSERT_EQ(form.entries.size(), add_menu_items.size());
    for (std::size_t i = 0; i < form.entries.size(); ++i)
        EXPECT_EQ(entry_type_key(form.entries[i]), add_menu_items[i].second);
    // One bad entry makes the whole form invalid, so the values a new entry starts with have to
    // pass as they are.
    EXPECT_TRUE(form.is_valid());
}

TEST(SettingsText, Addresses) {
    // Three forms pass, in either case and with blanks around them: the product name with
    // something in parentheses, six pairs of hex digits, and a UUID. The name alone, the address
    // of only zeros and a UUID one digit short do not.
    const std::vector<std::pair<std::string, bool>> ble{
        {"SquareGolf(54E4)", true},     {"  squaregolf(54e4)  ", true}, {"SquareGolf", false},
        {"squaregolf", false},          {"AA:bb:0c:1D:2e:3F", true},    {"00:00:00:00:00:00", false},
        {"AA:BB:CC:DD:EE", false},      {"AA:BB:CC:DD:EE:GG", false},   {"123e4567-e89b-12d3-a456-426614174000", true},
        {"123e4567-e89b-12d3-a456-42661417400", false}, {"", false}, {"AA::BB:CC:DD:EE", false}};
    for (const auto& [text, ok] : ble) EXPECT_EQ(is_ble_address(text), ok) << text;
    // Stricter than the check above: blanks are not trimmed, host names are refused and IPv6 needs
    // its brackets. The limits are tried from both sides: 256 in an octet, port 65536 and nine
    // IPv6 groups fail, while port 0 and eight groups pass.
    const std::vector<std::pair<std::string, bool>> sockets{
        {"192.168.2.1:5100", true}, {"192.168.2.1:5100 ", false}, {" 192.168.2.1:5100", false}, {"localhost:921", false},
        {"127.0.0.1", false},       {"", false},                  {"[::1]:5880", true},          {"[fe80::1:2]:1", true},
        {"::1:5880", false},        {"256.1.1.1:1", false},       {"1.2.3.4:65536", false},      {"01.2.3.4:1", false},
        {"0.0.0.0:0", true},        {"[1:2:3:4:5:6:7:8]:9", true}, {"[1:2:3:4:5:6:7:8:9]:9", false},
        {"[::ffff:1.2.3.4]:80", true}};
    for (const auto& [text, ok] : sockets) EXPECT_EQ(is_socket_address(text), ok) << text;
    // Nothing typed is valid, since a club need not have a value. Infinity and NaN are refused
    // although number parsers commonly accept these words, and so is a comma as the decimal sign.
    const std::vector<std::pair<std::string, bool>> impact{{"", true},     {"   ", true},  {" 12.5 ", true}, {"0", true},
                                                           {"-0", true},   {"-1", false}, {"abc", false},  {"inf", false},
                                                           {"NaN", false}, {"1e3", true}, {"1,5", false}};
    for (const auto& [text, ok] : impact) EXPECT_EQ(is_valid_impact_mm(text), ok) << text;
}

TEST(SettingsLoad, DefaultsUnitsAndOrder) {
    config::WrenfoldConfig c;
    // Only the name is set, so every other value the form shows for this entry has to come from
    // the defaults.
    c.mevo["0"] = config::MevoSection{"Range", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    auto mm = config::MevoSection::defaults();
    mm.name = "Bay";
    mm.tee_height = Distance::Millimeters(5);
    mm.range = Distance::Centimeters(2);
    mm.track_pct = 72.5;
    c.mevo["10"] = mm;
    c.r10["0"] = config::R10Section{"Bay", std::nullopt};
    c.square["0"] = config::SquareSection{"Bay", " SquareGolf(1) ", std::string("7I"), true, false,
                                          config::CalibrationMap{{"DR", 12.5}, {"PT", 3}, {"ZZ", 1}, {"7I", 0.00004}}};
    // The small "b" is deliberate test data: names compare with their case, so "bay" comes after
    // "Range" and not next to "Bay".
    c.square["2"] = config::SquareSection{"bay", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}};
    // Same name and same kind as "10", so only the index can order the two: as text "10" comes
    // before "2".
    c.mevo["2"] = c.mevo["10"];
    SettingsForm form;
    form.load_from(c);
    ASSERT_EQ(form.entries.size(), 6u);
    std::vector<std::string> order;
    for (const auto& e : form.entries) order.push_back(entry_actor_id(e));
    // Name, then type label ("Mevo" < "R10" < "Square Golf Omni"), then index as text.
    EXPECT_EQ(order, (std::vector<std::string>{"mevo.10", "mevo.2", "r10.0", "square.0", "mevo.0", "square.2"}));
    EXPECT_TRUE(form.loaded);
    EXPECT_FALSE(form.has_changes);

    const auto& defaults = mevo_at(form, 4);
    EXPECT_EQ(defaults.address, "");
    EXPECT_EQ(std::tie(defaults.tee_height.value, defaults.tee_height.unit), std::tie("1.5", "inches"));
    EXPECT_EQ(std::tie(defaults.range.value, defaults.range.unit), std::tie("8", "feet"));
    EXPECT_EQ(std::tie(defaults.surface_height.value, defaults.surface_height.unit), std::tie("0", "inches"));
    EXPECT_EQ(defaults.track_pct, "80");
    EXPECT_EQ(defaults.ball_type, 1);
    EXPECT_TRUE(defaults.use_estimated);
    EXPECT_EQ(defaults.camera_mode, config::CameraMode::Standard);

    const auto& millimetres = mevo_at(form, 0);
    EXPECT_EQ(std::tie(millimetres.tee_height.value, millimetres.tee_height.unit), std::tie("5", "millimeters"));
    EXPECT_EQ(std::tie(millimetres.range.value, millimetres.range.unit), std::tie("2", "centimeters"));
    EXPECT_EQ(millimetres.track_pct, "72.5");
    const auto& r10 = entry<config::R10Section>(form, 2);
    // The R10's missing range stays an empty text beside a unit, whereas the Mevo's missing range
    // above became 8 feet.
    EXPECT_EQ(std::tie(r10.range.value, r10.range.unit), std::tie("", "feet"));
    const auto& square = square_at(form, 3);
    // Of the four loaded values "PT" and "ZZ" get no field. The 0.00004 of "7I" is held as the
    // text "0", so the request below writes 0 for it.
    EXPECT_EQ(square.impact_mm, (std::map<Club, std::string>{{Club::Driver, "12.5"}, {Club::Iron7, "0"}}));
    // `kept` carries the loaded values that have no field in the form, so that a save can write
    // them back.
    EXPECT_EQ(square.kept.club, "7I");
    EXPECT_EQ(square.kept.advanced_spin, true);
    EXPECT_FALSE(square.discard_zero_spin);

    // Saving unchanged writes the Mevo's seven values explicitly and keeps millimetres.
    const auto request = form.to_request();
    const auto& written = request.mevo.at("0");
    EXPECT_EQ(written.tee_height, Distance::Inches(1.5));
    EXPECT_EQ(written.range, Distance::Feet(8));
    EXPECT_EQ(written.surface_height, Distance::Inches(0));
    EXPECT_EQ(written.track_pct, 80);
    EXPECT_EQ(written.ball_type, 1);
    EXPECT_EQ(written.use_estimated, true);
    EXPECT_EQ(written.camera_mode, config::CameraMode::Standard);
    // An empty address field is saved as no address, not as an empty text.
    EXPECT_FALSE(written.address);
    EXPECT_EQ(request.mevo.at("10").tee_height, Distance::Millimeters(5));
    // The blanks around the loaded address are trimmed when the request is built.
    EXPECT_EQ(request.square.at("0").address, "SquareGolf(1)");
    EXPECT_EQ(request.square.at("0").dot_bottom_to_face_centre_mm,
              config::Calibration(config::CalibrationMap{{"7I", 0}, {"DR", 12.5}}));
    EXPECT_TRUE(request.square.at("2").dot_bottom_to_face_centre_mm.empty());
}

TEST(SettingsRequests, EveryKindAndBadNumbers) {
    SettingsForm form;
    for (const auto& [label, kind] : add_menu_items) form.add_entry(kind);
    // These two kinds are not in the add menu, so their entries are made directly.
    form.entries.push_back(*new_entry("mock_monitor", "0"));
    form.entries.push_back(*new_entry("random_club", "0"));
    // The references taken from here on point into `entries`. All entries are added before,
    // because growing the vector could leave the references dangling.
    auto& mevo = mevo_at(form, 0);
    mevo.tee_height.value = " 2";       // a blank before the number: left out
    mevo.range.value = "3ft";           // a unit typed after it: left out
    // Sign and exponent are read as part of the number: -1e1 becomes -10, as checked below.
    mevo.surface_height.value = "-1e1";
    mevo.surface_height.unit = "furlongs";  // unknown words read as inches
    mevo.track_pct = "abc";
    auto& square = square_at(form, 1);
    // An address of blanks only counts as none.
    square.address = "   ";
    // Here blanks around a number are accepted, unlike in the distances above. "x" and the empty
    // text are left out, so of the three clubs only the driver's 10 is saved.
    square.impact_mm = {{Club::Driver, " 10 "}, {Club::Wood3, "x"}, {Club::Wood5, ""}};
    auto& gspro = gspro_at(form, 4);
    gspro.full_monitor = "mevo.0";
    // No entry has this id. It is saved all the same: building the request does not check that a
    // chosen monitor exists.
    gspro.putting_monitor = "gone.7";
    const auto c = form.to_request();
    const auto& m = c.mevo.at("0");
    EXPECT_FALSE(m.tee_height);
    EXPECT_FALSE(m.range);
    EXPECT_EQ(m.surface_height, Distance::Inches(-10));
    EXPECT_FALSE(m.track_pct);
    EXPECT_EQ(m.address, "192.168.2.1:5100");
    EXPECT_EQ(c.square.at("0"), (config::SquareSection{"Square Golf Omni", std::nullopt, std::nullopt, std::nullopt, true,
                                                       config::CalibrationMap{{"DR", 10}}}));
    EXPECT_EQ(c.r10.at("0"), (config::R10Section{"Garmin R10", Distance::Feet(8)}));
    EXPECT_EQ(c.openconnect_server.at("0"), (config::OpenConnectServerSection{"OpenConnect Server", "0.0.0.0:921"}));
    EXPECT_EQ(c.gspro.at("0"),
              (config::GsProSection{"Local GSPro", "127.0.0.1:921", "mevo.0", std::nullopt, "gone.7"}));
    EXPECT_EQ(c.webserver.at("0"), (config::WebserverSection{"Web Server", "0.0.0.0:5880"}));
    EXPECT_EQ(c.mock_monitor.at("0").name, "Mock");
    EXPECT_EQ(c.random_club.at("0").name, "Random Club");
    // An unknown kind makes no entry.
    EXPECT_FALSE(new_entry("bogus", "1"));
    const auto before = form.entries.size();
    form.add_entry("bogus");
    EXPECT_EQ(form.entries.size(), before);
}

TEST(SettingsRequests, GlobalAndScopedSavesSendOnlyTheirPart) {
    config::WrenfoldConfig server;
    server.gspro["0"] = config::GsProSection::defaults();
    server.mevo["0"] = config::MevoSection::defaults();
    SettingsForm form;
    form.load_from(server);
    gspro_at(form, 0).name = "Sim";  // Local GSPro
    // The name was set directly on the entry, so the test also sets its dirty mark by hand.
    set_entry_dirty(form.entries[0], true);
    mevo_at(form, 1).name = "Radar";  // Mevo WiFi
    set_entry_dirty(form.entries[1], true);
    form.default_units = config::UnitSystem::Metric;
    // The club joins the first list and leaves the second, so it is not in both: the sand wedge
    // moves from chipping to putting.
    click_club(form.putting_clubs, form.chipping_clubs, Club::SandWedge);
    EXPECT_EQ(form.chipping_clubs, (std::vector<Club>{Club::GapWedge, Club::LobWedge}));
    EXPECT_EQ(form.putting_clubs, (std::vector<Club>{Club::Putter, Club::SandWedge}));

    // The global request takes the units from the form but the sections from the baseline, so the
    // two unsaved names above are not sent along.
    const auto global = form.build_global_request();
    EXPECT_EQ(global.default_units, config::UnitSystem::Metric);
    EXPECT_EQ(global.gspro.at("0").name, "Local GSPro");
    EXPECT_EQ(global.mevo.at("0").name, "Mevo WiFi");
    // The reverse of the global request: entry 0 comes from the form, and everything else, the
    // units included, from the baseline.
    const auto [scoped, scope] = form.build_actor_request(0);
    EXPECT_EQ(scope, "gspro.0");
    EXPECT_EQ(scoped.gspro.at("0").name, "Sim");
    EXPECT_EQ(scoped.mevo.at("0").name, "Mevo WiFi");
    EXPECT_EQ(scoped.default_units, config::UnitSystem::Imperial);

    // After a save the baseline takes over just the part that was sent. "Radar" was not, so it has
    // to stay an unsaved change.
    form.update_original_after_save(SaveKind::entry(0));
    EXPECT_EQ(form.baseline->gspro.at("0").name, "Sim");
    EXPECT_EQ(form.baseline->mevo.at("0").name, "Mevo WiFi");
    form.update_original_after_save(SaveKind::entry(99));  // outside: nothing
    form.update_original_after_save(SaveKind::global());
    EXPECT_EQ(form.baseline->putting_clubs, form.putting_clubs);
    EXPECT_EQ(form.baseline->mevo.at("0").name, "Mevo WiFi");
    form.entries.erase(form.entries.begin());
    // A save of the whole form replaces the whole baseline: the erased GSPro leaves it, and the
    // Mevo's name, unsaved until now, enters it.
    form.update_original_after_save(SaveKind::all());
    EXPECT_TRUE(form.baseline->gspro.empty());
    EXPECT_EQ(form.baseline->mevo.at("0").name, "Radar");
    // A later scoped save keeps the removal.
    EXPECT_TRUE(form.build_actor_request(0).first.gspro.empty());

    SettingsForm fresh;  // no baseline: the whole form is the base
    fresh.add_entry("gspro");
    EXPECT_EQ(fresh.build_global_request().gspro.size(), 1u);
}

TEST(SettingsRequests, RoundTripEqualsTheConfiguration) {
    // A configuration as the server answers it after a save of the form: every value explicit.
    config::WrenfoldConfig c;
    c.default_units = config::UnitSystem::Metric;
    c.chipping_clubs = {Club::PitchingWedge};
    c.putting_clubs = {Club::Putter, Club::LobWedge};
    c.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:5880"};
    auto mevo = config::MevoSection::defaults();
    mevo.use_estimated = false;
    mevo.camera_mode = config::CameraMode::RawFusion;
    mevo.range = Distance::Meters(2.5);
    // An index other than 0, which the GSPro below refers to as "mevo.3": renumbering the entries
    // on the way through the form would break that link.
    c.mevo["3"] = mevo;
    c.r10["0"] = config::R10Section{"R", Distance::Yards(3)};
    c.square["0"] = config::SquareSection{"S", "SquareGolf(1)", std::nullopt, std::nullopt, true,
                                          config::CalibrationMap{{"DR", 1.25}}};
    c.mock_monitor["0"] = {"Mock"};
    c.openconnect_server["1"] = {"OC", "0.0.0.0:921"};
    c.gspro["0"] = config::GsProSection{"G", "127.0.0.1:921", "mevo.3", std::nullopt, "r10.0"};
    c.random_club["0"] = {"Clubs"};
    SettingsForm form;
    form.load_from(c);
    // This holds because every value is explicit. A Mevo with missing values would come back with
    // the defaults filled in and would differ.
    EXPECT_EQ(form.to_request(), c);
    EXPECT_EQ(config::to_json(form.to_request()), config::to_json(c));
}

// What no field of the form shows (the Square's club and spin option, the Open Connect
// server's bind) is saved as it was loaded.
TEST(SettingsRequests, ValuesNoFieldShowsAreSavedAsLoaded) {
    config::WrenfoldConfig c;
    c.square["0"] = config::SquareSection{"S", std::nullopt, std::string("DR"), false, true, {}};
    c.openconnect_server["0"] = {"OC", "127.0.0.1:9921"};
    SettingsForm form;
    form.load_from(c);
    // Each kind of entry has a name, so one generic visitor can edit them all. The edit shows that
    // the kept values survive a change to their entry, not just an untouched save.
    for (auto& e : form.entries) std::visit([](auto& v) { v.name += " 2"; }, e);
    const auto out = form.to_request();
    EXPECT_EQ(out.square.at("0"), (config::SquareSection{"S 2", std::nullopt, std::string("DR"), false, true, {}}));
    EXPECT_EQ(out.openconnect_server.at("0"), (config::OpenConnectServerSection{"OC 2", "127.0.0.1:9921"}));
}

TEST(SettingsEditing, AddingIndexesValidityAndMonitors) {
    config::WrenfoldConfig c;
    c.mevo["0"] = config::MevoSection::defaults();
    SettingsForm form;
    form.load_from(c);
    form.add_entry("mevo");
    form.add_entry("mevo");
    EXPECT_EQ(entry_index(form.entries[1]), "1");
    EXPECT_EQ(entry_index(form.entries[2]), "2");
    // Adding marks the form as changed but leaves the entry that was already there clean.
    EXPECT_TRUE(form.has_changes);
    EXPECT_FALSE(entry_dirty(form.entries[0]));
    // This erases "mevo.1". The next Mevo takes the free index 1 but goes to the end, so the
    // places are now mevo.0, mevo.2, mevo.1, and the two entries added below come at 3 and 4.
    form.entries.erase(form.entries.begin() + 1);
    form.add_entry("mevo");
    EXPECT_EQ(entry_index(form.entries.back()), "1");
    EXPECT_TRUE(form.is_valid());

    form.add_entry("gspro");
    form.add_entry("square");
    EXPECT_EQ(form.monitor_choices().size(), 4u);  // the devices, saved or not; never the GSPro
    EXPECT_EQ(form.monitor_choices().back(), (std::pair<std::string, std::string>{"square.0", "Square Golf Omni"}));
    const std::vector<std::function<void(SettingsForm&)>> invalid{
        [](auto& f) { mevo_at(f, 0).address = "192.168.2.1:5100 "; },
        [](auto& f) { mevo_at(f, 0).name.clear(); },
        [](auto& f) { gspro_at(f, 3).address.clear(); },
        [](auto& f) { square_at(f, 4).address = "SquareGolf"; },
        [](auto& f) { square_at(f, 4).impact_mm[Club::Iron9] = "-1"; },
    };
    for (const auto& breaks : invalid) {
        // Each case breaks a fresh copy, so a form that is found invalid is so for that one
        // reason.
        auto copy = form;
        breaks(copy);
        EXPECT_FALSE(copy.is_valid());
    }
    auto ok = form;
    square_at(ok, 4).address = "   ";
    square_at(ok, 4).impact_mm[Club::Iron9] = "";
    // A percentage that is no number does not make the form invalid: such a value is left out of
    // the request instead.
    mevo_at(ok, 0).track_pct = "lots";
    EXPECT_TRUE(ok.is_valid());
}

// Removal through the application: by actor id, only for a valid form and no save in flight.
TEST(SettingsRemoval, ByActorIdOnlyWhenSafe) {
    auto transport = std::make_shared<testing::FakeTransport>();
    WrenfoldApp app(net::Context{transport, "http://h:1", "ws://h:1/vnp", nullptr});
    config::WrenfoldConfig c;
    c.gspro["0"] = config::GsProSection::defaults();
    c.gspro["1"] = config::GsProSection::defaults();
    c.gspro["1"].name = "Second";
    // The app asks for the settings while it is being constructed, so there is already a request
    // to answer before the first step.
    transport->answer("/api/settings", 200, config::to_json(c));
    app.step();
    ASSERT_EQ(app.settings_form.entries.size(), 2u);  // Local GSPro (0), Second (1)

    app.pending_removal = std::pair{std::string("Local GSPro"), std::string("gspro.0")};
    app.pending_removal = std::pair{std::string("Second"), std::string("gspro.1")};  // the later one wins
    // The list changed meanwhile: the pending entry is found by its id, not its old position.
    std::swap(app.settings_form.entries[0], app.settings_form.entries[1]);
    // After the swap place 1 holds gspro.0, which is not the entry to be removed. It still blocks
    // the removal, because a removal posts the whole form.
    gspro_at(app.settings_form, 1).address = "bad";  // the other entry is invalid
    EXPECT_FALSE(app.removal_allowed());
    // Confirming checks the rule itself and does nothing here. The removal stays pending, since
    // the later confirm succeeds without it being set again.
    app.confirm_removal();
    EXPECT_EQ(app.settings_form.entries.size(), 2u);
    gspro_at(app.settings_form, 1).address = "127.0.0.1:921";
    app.settings_form.saving = true;
    EXPECT_FALSE(app.removal_allowed());
    app.settings_form.saving = false;
    ASSERT_TRUE(app.removal_allowed());
    app.confirm_removal();
    ASSERT_EQ(app.settings_form.entries.size(), 1u);
    // gspro.1 stood at place 0 after the swap and is the one that went, so the id decided and not
    // the place.
    EXPECT_EQ(entry_actor_id(app.settings_form.entries[0]), "gspro.0");
    EXPECT_FALSE(app.pending_removal);
    // The request that loaded the settings was forgotten once answered, so the one found here is
    // the save.
    const auto post = transport->find("/api/settings");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->url, "http://h:1/api/settings");  // no scope: the whole form
    EXPECT_EQ(config::read_json(post->body)->gspro.size(), 1u);
    // A save of this kind replaces the whole baseline when it succeeds, which takes the removed
    // section out of it as well.
    EXPECT_EQ(app.settings_form.pending_save, SaveKind::all());

    // A removal whose entry is gone acts on nothing.
    app.pending_removal = std::pair{std::string("Ghost"), std::string("mevo.9")};
    // The removal above left a save in flight. Clearing it leaves the missing entry as the reason
    // for the refusal.
    app.settings_form.saving = false;
    EXPECT_FALSE(app.removal_allowed());
}

TEST(SettingsWizard, PostsTheFormWithTheTickedSections) {
    auto transport = std::make_shared<testing::FakeTransport>();
    // No socket can be opened, which the check for the disconnected page further down depends on.
    transport->refuse_ws = true;
    WrenfoldApp app(net::Context{transport, "http://h:1", "ws://h:1/vnp", nullptr});
    config::WrenfoldConfig c;
    // A web server is no device, so with this configuration the app opens on the wizard.
    c.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:5880"};
    transport->answer("/api/settings", 200, config::to_json(c));
    app.step();
    EXPECT_EQ(app.central_page(), CentralPage::Wizard);
    app.wizard_mevo = true;
    app.wizard_gspro = true;
    app.apply_wizard();
    app.apply_wizard();  // not twice while the first is in flight
    // The answered load no longer counts, so this one open request is the first save and the
    // second call sent nothing.
    EXPECT_EQ(transport->count("/api/settings"), 1u);
    const auto body = config::read_json(transport->find("/api/settings")->body);
    EXPECT_EQ(body->gspro.at("0"), config::GsProSection::defaults());
    EXPECT_EQ(body->mevo.at("0"), config::MevoSection::defaults());
    // The ticked sections are added to the loaded ones: the web server is still in the request.
    EXPECT_EQ(body->webserver.size(), 1u);
    transport->answer("/api/settings", 200, "{}");
    app.step();
    EXPECT_TRUE(app.has_devices);
    EXPECT_FALSE(app.settings_form.loaded);
    EXPECT_EQ(app.central_page(), CentralPage::Disconnected);  // no socket, no actors yet
    // No status request is answered in this test, so both are still open and counted.
    EXPECT_EQ(transport->count("/api/status"), 2u);  // the start one and the refresh

    WrenfoldApp skipping(net::Context{transport, "http://h:1", "ws://h:1/vnp", nullptr});
    transport->answer("/api/settings", 200, config::to_json(c));
    skipping.step();
    // The configuration is the same and still has no device, so it is the skip alone that keeps
    // the wizard away.
    skipping.skip_wizard();
    EXPECT_EQ(skipping.tab, Tab::Settings);
    EXPECT_NE(skipping.central_page(), CentralPage::Wizard);
}

}  // namespace
}  // namespace wrenfold::ui::panels
