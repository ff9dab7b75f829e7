// Resolution of sections into actors, names, start_actor, and the actor threads' fence.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/src/actors/mevo/settings.hpp"
#include "app/src/actors/mock/launch.hpp"
#include "app/src/actors/mock/randomclub.hpp"
#include "app/src/actors/r10/actor.hpp"
#include "app/src/resolution.hpp"
#include "app/src/runtime/actors/thread.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "app/tests/support/bus_probe.hpp"

namespace {

using namespace wrenfold;
using config::ShotDetectionMode;
using config::WrenfoldConfig;
using log::Capture;
using log::Level;
using orvane::units::Distance;

// Keeps the order of the resolved actors, so comparing the result checks order as well as content.
std::vector<std::string> ids_of(const std::vector<actors::ResolvedActor>& resolved) {
    std::vector<std::string> ids;
    for (const auto& r : resolved) ids.push_back(r.id);
    return ids;
}

class Resolution : public ::testing::Test {
protected:
    // The filter outlasts a test, and several tests here turn logging off; setting it before each
    // one keeps the log checks independent of the order they run in.
    void SetUp() override { log::set_filter("wrenfold=info"); }
};

// Both ways of reading a configuration, as actors and as names, must accept one without sections.
TEST_F(Resolution, EmptyConfigurationResolvesToNothing) {
    WrenfoldConfig empty;
    EXPECT_TRUE(actors::resolve_actors(empty, std::nullopt).empty());
    EXPECT_TRUE(config::actor_names(empty).empty());
}

// Bad addresses are skipped with their kind's warning; the other sections still resolve, and
// the skipped ones keep their names.
TEST_F(Resolution, SectionsWithBadAddressesAreSkippedWithWarnings) {
    // Addresses must be a literal IP and port. A host name is refused as bad syntax, and even
    // localhost is not looked up.
    WrenfoldConfig c;
    c.mevo["0"] = {.name = "Mevo", .address = "mevo.local:5100"};
    c.openconnect_server["0"] = {"OC", "nope"};
    c.gspro["0"] = {.name = "GSPro", .address = "localhost:921"};
    c.webserver["0"] = {"Web", "localhost:5880"};
    c.mock_monitor["0"] = {"Mock"};
    c.random_club["0"] = {"Clubs"};

    // The capture has to exist before the call, since the warnings are logged during resolution.
    Capture log;
    const auto resolved = actors::resolve_actors(c, std::nullopt);
    EXPECT_EQ(ids_of(resolved), (std::vector<std::string>{"mock_monitor.0", "random_club.0"}));
    EXPECT_EQ(resolved[0].name, "Mock");
    // The wording depends on the kind: devices, integrations and web servers are named as such,
    // and the kinds that listen say "bind address" where the others say "address".
    const char* warnings[] = {
        "device 'mevo.0': invalid address 'mevo.local:5100': invalid socket address syntax",
        "device 'openconnect_server.0': invalid bind address 'nope': invalid socket address syntax",
        "integration 'gspro.0': invalid address 'localhost:921': invalid socket address syntax",
        "webserver 'webserver.0': invalid bind address 'localhost:5880': invalid socket address syntax",
    };
    for (const char* w : warnings) EXPECT_TRUE(log.contains(Level::Warn, "wrenfold::actors", w)) << w;

    // Names come from the configuration, not from the resolved actors, so all six sections appear
    // although four were skipped. The map sorts by id, whatever the order of the sections.
    EXPECT_EQ(config::actor_names(c), (std::map<std::string, std::string>{{"gspro.0", "GSPro"},
                                                                          {"mevo.0", "Mevo"},
                                                                          {"mock_monitor.0", "Mock"},
                                                                          {"openconnect_server.0", "OC"},
                                                                          {"random_club.0", "Clubs"},
                                                                          {"webserver.0", "Web"}}));
}

// Absent addresses take their defaults, which parse: every device and link kind resolves,
// without a warning.
TEST_F(Resolution, DefaultAddressesResolve) {
    WrenfoldConfig c;
    c.mevo["0"] = {.name = "Mevo"};
    c.r10["0"] = {"R10", std::nullopt};
    c.square["0"] = {.name = "Square"};
    c.openconnect_server["0"] = {"OC", std::nullopt};
    c.gspro["0"] = {.name = "GSPro"};

    Capture log;
    const auto resolved = actors::resolve_actors(c, std::nullopt);
    EXPECT_EQ(ids_of(resolved),
              (std::vector<std::string>{"mevo.0", "r10.0", "square.0", "openconnect_server.0", "gspro.0"}));
    // Stricter than looking for warnings: a captured record of whatever level from this target
    // fails the test, and its text is printed.
    for (const auto& r : log.records()) EXPECT_NE(r.target, "wrenfold::actors") << r.message;
}

TEST_F(Resolution, KindsInFixedOrderAndSameKeysGetDistinctIds) {
    WrenfoldConfig c;
    // Filled in nearly the reverse of the expected order, to show that the kind decides the
    // position and not the order of insertion. Key "0" is used under three kinds, and the kind in
    // front keeps the ids apart.
    c.random_club["0"] = {"Clubs"};
    c.mock_monitor["1"] = {"B"};
    c.mock_monitor["0"] = {"A"};
    c.mevo["0"] = {.name = "Mevo"};
    const auto ids = ids_of(actors::resolve_actors(c, std::nullopt));
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], "mevo.0");
    EXPECT_EQ(ids[3], "random_club.0");
    // Between two sections of one kind no order is promised, so both are accepted.
    EXPECT_TRUE((ids[1] == "mock_monitor.0" && ids[2] == "mock_monitor.1") ||
                (ids[1] == "mock_monitor.1" && ids[2] == "mock_monitor.0"));
    EXPECT_EQ(config::actor_names(c).at("mevo.0"), "Mevo");
}

// What decides a restart: the web server's bind alone; the simulated sources never restart.
TEST_F(Resolution, SettingsThatDecideRestarts) {
    log::set_filter("wrenfold=off");
    // Gives the settings of the first resolved actor, or nullopt if the section was skipped. Equal
    // settings mean that a reload leaves the actor running.
    const auto settings = [](WrenfoldConfig c, std::optional<ShotDetectionMode> mode = std::nullopt) {
        const auto resolved = actors::resolve_actors(c, mode);
        return resolved.empty() ? std::nullopt : std::optional(resolved[0].settings);
    };
    WrenfoldConfig web;
    web.webserver["0"] = {"Web", "0.0.0.0:5880"};
    const auto running = settings(web);
    // Without this, a failed resolution would make both sides nullopt and the equality below would
    // pass for nothing.
    ASSERT_TRUE(running);
    web.webserver["0"].name = "Renamed";
    EXPECT_EQ(settings(web), running);
    web.webserver["0"].bind = "127.0.0.1:1";
    EXPECT_NE(settings(web), running);
    web.webserver["0"].bind = "localhost:80";
    EXPECT_EQ(settings(web), std::nullopt);  // not resolved: stopped

    WrenfoldConfig mock;
    mock.mock_monitor["0"] = {"Mock"};
    // The mode is handed to the actor when it is made but is not part of its settings, so a change
    // of mode alone is no reason to restart.
    EXPECT_EQ(settings(mock, ShotDetectionMode::Putting), settings(mock));
    mock.mock_monitor["0"].name = "Other";
    // Simulated sources carry default settings, so no edit to their section can make two of them
    // differ.
    EXPECT_EQ(settings(mock), actors::Settings());
    WrenfoldConfig clubs;
    clubs.random_club["0"] = {"Clubs"};
    EXPECT_EQ(settings(clubs), actors::Settings());
}

// What restarts a Mevo on reload: its address and every session setting, a change of unit to
// an equal length included; never its name or the shot mode.
TEST_F(Resolution, MevoRestartsOnAddressAndSessionSettings) {
    log::set_filter("wrenfold=off");
    // Resolves one Mevo section on its own; nullopt means its address did not parse.
    const auto settings = [](const config::MevoSection& section, ShotDetectionMode mode = ShotDetectionMode::Full) {
        WrenfoldConfig c;
        c.mevo["0"] = section;
        const auto resolved = actors::resolve_actors(c, mode);
        return resolved.empty() ? std::nullopt : std::optional(resolved[0].settings);
    };
    // The address and most session settings are left out, so the cases can test a default against
    // the same value written out.
    const config::MevoSection base{.name = "Mevo", .tee_height = Distance::Inches(1.5)};
    const auto running = settings(base);
    ASSERT_TRUE(running);
    struct Case {
        const char* what;
        std::function<void(config::MevoSection&)> change;
        bool restarts;
    };
    const Case cases[] = {
        {"name", [](auto& s) { s.name = "Renamed"; }, false},
        {"default address written out", [](auto& s) { s.address = "192.168.2.1:5100"; }, false},
        {"default ball type written out", [](auto& s) { s.ball_type = 1; }, false},
        {"address", [](auto& s) { s.address = "192.168.2.1:5101"; }, true},
        {"tee height in feet", [](auto& s) { s.tee_height = Distance::Feet(0.125); }, true},
        {"range", [](auto& s) { s.range = Distance::Feet(9); }, true},
        {"surface height", [](auto& s) { s.surface_height = Distance::Inches(1); }, true},
        {"tracking", [](auto& s) { s.track_pct = 70; }, true},
        {"ball type", [](auto& s) { s.ball_type = 2; }, true},
        {"estimates", [](auto& s) { s.use_estimated = false; }, true},
        {"camera", [](auto& s) { s.camera_mode = config::CameraMode::Fusion; }, true},
    };
    for (const auto& c : cases) {
        // Each case starts from a new copy, so changes do not add up and a failure points to one
        // setting.
        auto section = base;
        c.change(section);
        EXPECT_EQ(settings(section) != running, c.restarts) << c.what;
    }
    EXPECT_EQ(settings(base, ShotDetectionMode::Putting), running);
    auto bad = base;
    bad.address = "mevo.local:5100";
    EXPECT_EQ(settings(bad), std::nullopt);  // not resolved: stopped
}

TEST_F(Resolution, MockMonitorTakesTheCurrentModeOrFull) {
    WrenfoldConfig c;
    c.mock_monitor["0"] = {"Mock"};
    // No mode given means Full; a given mode is passed on as it is.
    for (const auto& [given, expected] :
         {std::pair{std::optional<ShotDetectionMode>{}, ShotDetectionMode::Full},
          std::pair{std::optional{ShotDetectionMode::Putting}, ShotDetectionMode::Putting}}) {
        auto resolved = actors::resolve_actors(c, given);
        ASSERT_EQ(resolved.size(), 1u);
        // Resolution returns the base type, so the cast both proves which actor was made and gives
        // access to its mode. The resolved entry still owns the actor.
        const auto* mock = dynamic_cast<const actors::mock::MockLaunchActor*>(resolved[0].actor.get());
        ASSERT_NE(mock, nullptr);
        EXPECT_EQ(mock->mode(), expected);
    }
}

TEST_F(Resolution, MevoSettingsDefaults) {
    const auto d = actors::mevo::MevoSettings::from_section(config::MevoSection{.name = "Mevo"});
    // Written in member order: tee height, range, surface height, tracking percentage, ball type,
    // then the estimates flag and the camera mode.
    EXPECT_EQ(d, (actors::mevo::MevoSettings{{Distance::Inches(1.5), Distance::Feet(8), Distance::Inches(0), 80, 1}, true,
                                             config::CameraMode::Standard}));
    // Range and surface height are left out on purpose: setting some fields must not disturb the
    // defaults of the rest, which the range check at the end confirms.
    config::MevoSection set{.name = "Mevo",
                            .ball_type = 2,
                            .tee_height = Distance::Centimeters(4),
                            .track_pct = 60,
                            .use_estimated = false,
                            .camera_mode = config::CameraMode::Fusion};
    const auto s = actors::mevo::MevoSettings::from_section(set);
    EXPECT_EQ(s.device.tee_height, Distance::Centimeters(4));
    EXPECT_EQ(s.device.ball_type, 2);
    EXPECT_EQ(s.device.track_pct, 60);
    EXPECT_FALSE(s.use_estimated);
    EXPECT_EQ(s.camera_mode, config::CameraMode::Fusion);
    EXPECT_EQ(s.device.range, Distance::Feet(8));
}

TEST_F(Resolution, R10RangeInYards) {
    // One row per unit: 30 ft / 3 = 10 yd, 144 in / 36 = 4 yd, 91.44 cm = 1 yd. The comparison is
    // exact, so the value must be worked out in double and rounded to float once. A missing range
    // stays missing and does not become 0.
    const std::pair<std::optional<Distance>, std::optional<float>> cases[] = {
        {Distance::Feet(30), 10.0f},
        {Distance::Inches(144), 4.0f},
        {Distance::Meters(9), static_cast<float>(9 / 0.9144)},
        {Distance::Yards(7), 7.0f},
        {Distance::Centimeters(91.44), 1.0f},
        {Distance::Millimeters(1828.8), 2.0f},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [range, yards] : cases) EXPECT_EQ(actors::r10_range_yards({"R10", range}), yards);
    // Checks the metre case against a plain number too, since its row above repeats the division
    // by 0.9144 instead of stating a result.
    EXPECT_FLOAT_EQ(*actors::r10_range_yards({"R10", Distance::Meters(9)}), 9.84252f);
}

TEST_F(Resolution, R10TakesTheTeeRangeAndRestartsWhenItChanges) {
    log::set_filter("wrenfold=off");
    // Builds a new configuration with a single R10 on each call, so results differ only by range
    // and mode.
    const auto resolve = [](std::optional<Distance> range, std::optional<config::ShotDetectionMode> mode = {}) {
        config::WrenfoldConfig c;
        c.r10.emplace("0", config::R10Section{"R10", range});
        return actors::resolve_actors(c, mode);
    };
    auto resolved = resolve(Distance::Feet(30), config::ShotDetectionMode::Putting);
    ASSERT_EQ(resolved.size(), 1u);
    EXPECT_EQ(resolved[0].id, "r10.0");
    const auto* actor = dynamic_cast<const actors::r10::R10Actor*>(resolved[0].actor.get());
    ASSERT_NE(actor, nullptr);
    // The actor holds the range in yards, already converted from the 30 ft of the section.
    EXPECT_EQ(actor->tee_range(), 10.0f);
    EXPECT_EQ(actor->mode(), config::ShotDetectionMode::Putting);
    // The temporary vector owns the actor and lives until the end of this expression, so the
    // pointer may be used here but not kept.
    EXPECT_EQ(dynamic_cast<const actors::r10::R10Actor*>(resolve(std::nullopt)[0].actor.get())->mode(),
              config::ShotDetectionMode::Full);

    // Returns a copy, which stays valid after the resolved actors are gone.
    const auto settings = [&](std::optional<Distance> range) { return resolve(range)[0].settings; };
    // Unlike the Mevo, the R10 compares the converted range, so the same distance in another unit
    // is no change: 30 ft and 10 yd are equal, while 31 ft is about 10.33 yd and restarts.
    const auto ten_yards = settings(Distance::Yards(10));
    EXPECT_EQ(settings(Distance::Feet(30)), ten_yards);
    EXPECT_EQ(settings(Distance::Meters(9.144)), ten_yards);  // rounds to 10 as a float
    EXPECT_NE(settings(Distance::Feet(31)), ten_yards);
    // Having no range is a state of its own: it differs from 10 yards but equals itself, so an R10
    // without a range is not restarted on every reload.
    EXPECT_NE(settings(std::nullopt), ten_yards);
    EXPECT_EQ(settings(std::nullopt), settings(std::nullopt));
    config::WrenfoldConfig renamed;
    renamed.r10.emplace("0", config::R10Section{"Other", Distance::Yards(10)});
    // Name and mode both change here while the range stays, and the settings must not notice.
    EXPECT_EQ(actors::resolve_actors(renamed, config::ShotDetectionMode::Chipping)[0].settings, ten_yards);
    log::set_filter("wrenfold=info");
}

TEST_F(Resolution, SquareOptions) {
    using game_state::Club;
    // An unknown code such as "XX" is no error; it falls back to the 7 iron just as a missing code
    // does.
    const std::pair<std::optional<std::string>, Club> clubs[] = {
        {"pt", Club::Putter}, {"XX", Club::Iron7}, {std::nullopt, Club::Iron7}, {"w3", Club::Wood3}};
    for (const auto& [code, club] : clubs) {
        const auto o = actors::square_options({.name = "Sq", .club = code});
        EXPECT_EQ(o.club, club);
        EXPECT_TRUE(o.advanced_spin);
        EXPECT_TRUE(o.discard_non_putting_zero_spin);
    }
    // Both switches are on when absent, so an explicit false has to be told apart from a value
    // that was not given.
    const auto o = actors::square_options(
        {.name = "Sq", .address = "AA:BB", .advanced_spin = false, .discard_non_putting_zero_spin = false});
    EXPECT_EQ(o.address, "AA:BB");
    EXPECT_FALSE(o.advanced_spin);
    EXPECT_FALSE(o.discard_non_putting_zero_spin);
}

// An actor that checks its ends while it starts.
struct ProbeActor : actors::Actor {
    std::atomic<bool> saw_own_message = false;
    // Keeps the receiver after start returns so the test can poll it later; empty until then.
    std::optional<bus::BusReceiver> kept;
    void start(std::shared_ptr<state::SystemState>, bus::BusSender sender, bus::BusReceiver receiver) override {
        sender.send(message::WrenfoldMessage(message::Alert{orvane::message::Severity::Warn, "hello"}));
        const auto* m = receiver.poll().message();  // subscribed before start: its own message is there
        // The sender stamps messages with the actor's id, so this also proves that start_actor
        // passed the id on to the bus.
        saw_own_message = m && m->actor == "mock_monitor.7";
        kept.emplace(std::move(receiver));
    }
};

class StartActor : public wrenfold::testing::TempDirTest {};

TEST_F(StartActor, WiresTheBusThenRegisters) {
    auto [state, writer] = state::SystemState::create(dir_ / "config.toml");
    const auto bus = bus::make_channel().first;
    auto actor = std::make_unique<ProbeActor>();
    // Taken before ownership moves into start_actor. The checks below read through it, even after
    // stop_actor, so they need the actor to stay alive that long.
    auto* probe = actor.get();
    actors::Registry registry;
    actors::start_actor("mock_monitor.7", std::move(actor), state, registry, bus);
    EXPECT_TRUE(probe->saw_own_message);
    EXPECT_EQ(registry.actor_ids(), std::vector<std::string>{"mock_monitor.7"});
    // The probe has already taken its own greeting, so the queue is empty and, as the registry has
    // not stopped it, not shut down.
    EXPECT_TRUE(probe->kept->poll().is_empty());
    registry.stop_actor("mock_monitor.7");  // the registry's flag is the receiver's
    EXPECT_TRUE(probe->kept->poll().is_shutdown());
}

TEST(ActorThread, LongNamesAndExceptionsEndOnlyTheThread) {
    log::set_filter("wrenfold=info");
    Capture log;
    std::atomic<bool> ran = false;
    // Linux, for one, limits thread names to 15 characters and this one has 35, so a name that is
    // too long must not keep the thread from running.
    ASSERT_TRUE(actors::spawn_thread("device:mock_monitor.a-very-long-key", [&] { ran = true; }));
    // An exception that leaves a thread's function ends the whole process, so spawn_thread has to
    // catch it. The call still returns true, because the thread did start.
    ASSERT_TRUE(actors::spawn_thread("mock:random_club.0", [] { throw std::runtime_error("boom"); }));
    // Waits for the thread, which writes to a local variable of this test.
    EXPECT_TRUE(wrenfold::testing::eventually([&] { return ran.load(); }));
    EXPECT_TRUE(wrenfold::testing::eventually([&] {
        // The log gives the name in full, although it too is longer than 15 characters.
        return log.contains(Level::Error, "wrenfold::actors", "thread 'mock:random_club.0' ended with an error: boom");
    }));
}

}  // namespace
