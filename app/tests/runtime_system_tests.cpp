// Start-up and the system actor, through the real bus: game state, club-to-mode, and the
// configuration commands with their reloads.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/src/app.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/src/runtime/state/mutations.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/running_app.hpp"
#include "app/tests/support/bus_probe.hpp"
#include "app/tests/support/threads.hpp"
#include "model/src/message/config_action.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using config::ShotDetectionMode;
using config::WrenfoldConfig;
using game_state::Club;
using log::Capture;
using log::Level;
using message::ConfigOutcome;
using orvane::message::Handedness;
using wrenfold::testing::BusProbe;
using wrenfold::testing::eventually;

// Log target under which the system actor's own lines are looked up. The check on it also proves
// which component wrote a message, not just that the text was logged.
constexpr std::string_view kSystem = "wrenfold::actors::system";

// Takes a copy, so the caller's vector keeps its order. Actor ids are compared through this so
// that no test depends on the order in which the registry lists them.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Drives a running app from outside: events go onto the bus through `tester_`, `probe_` reads what
// the actors publish, and state and registry are read directly. The system actor works on its own
// thread, so after a send a test has to wait for a published answer or poll with `eventually`
// before it reads state.
class SystemActorTest : public wrenfold::testing::RunningAppTest {
protected:

    const std::shared_ptr<state::SystemState>& state() const { return running_->state(); }
    actors::Registry& registry() const { return *running_->registry(); }
    void send(message::WrenfoldEvent event) { tester_->send(message::WrenfoldMessage(std::move(event))); }

    // Sends the command and waits for the next outcome the system actor publishes.
    ConfigOutcome command(std::optional<std::string> request_id, message::ConfigAction action) {
        send(message::ConfigCommand{std::move(request_id), std::move(action)});
        // The outcome is taken by its sender, not matched by request id. A test that sends a
        // ConfigCommand by itself has to read that command's outcome before it calls this, or the
        // answers shift by one.
        auto outcome = probe_->next_event<ConfigOutcome>("system");
        // Not fatal, since a method that returns a value can't use ASSERT. The default outcome
        // returned after a time-out may equal an expected empty one, but the test has failed here
        // already.
        EXPECT_TRUE(outcome) << "no config_outcome";
        return outcome.value_or(ConfigOutcome{});
    }

};

TEST_F(SystemActorTest, StartUpWarnsThenStartsKindsInOrderAndShutsDown) {
    // Three sections carry addresses that are not a literal IP and port (two host names and a
    // `*`), and two sections need no address. Start-up should warn about the first three and run
    // the other two.
    WrenfoldConfig c;
    c.mevo["0"] = {.name = "Mevo", .address = "mevo.local:5100"};
    c.gspro["0"] = {.name = "GSPro", .address = "gspro:921"};
    c.openconnect_server["0"] = {"OC", "*:921"};
    c.random_club["0"] = {"Clubs"};
    c.mock_monitor["0"] = {"Mock"};
    // Has to exist before `start`, because the lines under test are logged while the app starts.
    Capture log;
    start(c);

    std::vector<std::string> lines;
    // Targets are compared whole, so lines from deeper targets such as
    // `wrenfold::actors::mock::randomclub`, which come from running actors at no fixed moment,
    // stay out of the list.
    for (const auto& r : log.records())
        if (r.target == "wrenfold::actors" || r.target == "wrenfold") lines.push_back(r.message);
    // Compared unsorted, so order counts: each warning comes before the first start, and the mock
    // monitor starts before the club source whatever order the sections were filled in.
    const std::vector<std::string> expected = {
        "device 'mevo.0': invalid address 'mevo.local:5100': invalid socket address syntax",
        "device 'openconnect_server.0': invalid bind address '*:921': invalid socket address syntax",
        "integration 'gspro.0': invalid address 'gspro:921': invalid socket address syntax",
        "starting actor 'mock_monitor.0' (Mock)",
        "starting actor 'random_club.0' (Clubs)",
    };
    EXPECT_EQ(lines, expected);
    // A section with a bad address leaves no entry in the registry. "system" is there without any
    // section naming it.
    EXPECT_EQ(sorted(registry().actor_ids()), (std::vector<std::string>{"mock_monitor.0", "random_club.0", "system"}));

    // The club source's first pick makes the system actor publish a mode. Once the pick is in
    // the game state, a command's outcome comes after that mode: nothing of it is left to
    // reach the probe after shutdown.
    ASSERT_TRUE(eventually([&] { return state()->game().snapshot().club_info.has_value(); }));
    // The prefix `foo` belongs to no kind of section, so the command changes nothing and serves
    // only as a marker in the stream of events.
    command("sync", message::Remove{"foo.0"});

    running_->shutdown();
    EXPECT_TRUE(log.contains(Level::Info, "wrenfold", "shutting down..."));
    // Every actor's flag is set: the mock reports itself gone, the club source logs its end,
    // the system actor answers nothing more.
    auto gone = probe_->next([](const message::WrenfoldMessage& m) {
        const auto* s = std::get_if<message::ActorStatus>(&m.event);
        return m.actor == "mock_monitor.0" && s && s->status == event::ActorStatus::Disconnected;
    });
    ASSERT_TRUE(gone);
    EXPECT_TRUE(std::get<message::ActorStatus>(gone->event).telemetry.empty());
    EXPECT_TRUE(eventually([&] {
        return log.contains(Level::Info, "wrenfold::actors::mock::randomclub",
                            "random_club 'random_club.0': shutting down");
    }));
    send(message::ClubInfo{{Club::Putter}});
    // Silence can only be checked for a limited time: a mode published within 200 ms of the club
    // would fail the test.
    EXPECT_FALSE(probe_->next_event<message::SetDetectionMode>("system", 200ms));
    running_.reset();
}

// Shutdown joins the system actor's thread like every other actor's.
TEST_F(SystemActorTest, ShutdownJoinsTheSystemThread) {
    start(WrenfoldConfig{});
    // Checked first because `thread_gone` alone would also pass if no thread had ever carried that
    // name.
    EXPECT_TRUE(wrenfold::testing::thread_named("system"));
    running_->shutdown();
    EXPECT_TRUE(wrenfold::testing::thread_gone("system"));
}

TEST_F(SystemActorTest, ClubSelectsTheModeAndPublishesIt) {
    start(WrenfoldConfig{});
    // The driver appears twice on purpose: the second one selects Full while Full is already
    // stored, and a mode must still be published.
    const std::pair<Club, ShotDetectionMode> cases[] = {{Club::SandWedge, ShotDetectionMode::Chipping},
                                                        {Club::Putter, ShotDetectionMode::Putting},
                                                        {Club::Driver, ShotDetectionMode::Full},
                                                        {Club::Driver, ShotDetectionMode::Full}};
    for (const auto& [club, mode] : cases) {
        send(message::ClubInfo{{club}});
        const auto published = probe_->next_event<message::SetDetectionMode>("system");
        ASSERT_TRUE(published) << game_state::code(club);
        EXPECT_EQ(published->mode, mode);
        // A club decides the mode only, so the published event leaves handedness open.
        EXPECT_EQ(published->handed, std::nullopt);
        // Read without waiting, so this relies on the system actor storing the club and the mode
        // before it publishes the mode. With the order reversed the check would become a race.
        const auto snapshot = state()->game().snapshot();
        EXPECT_EQ(snapshot.club_info, game_state::ClubInfo{club});
        EXPECT_EQ(snapshot.mode, mode);
    }

    // New club lists leave the stored mode alone until the next club arrives.
    auto changed = state()->config().snapshot();
    // The sand wedge gave Chipping above, and only the putting list changes here. Whatever made it
    // a chipping club still stands, so the Putting expected below also shows that the putting list
    // wins.
    changed.putting_clubs = {Club::SandWedge};
    command("lists", message::ReplaceAll{changed});
    EXPECT_EQ(state()->game().mode(), ShotDetectionMode::Full);
    send(message::ClubInfo{{Club::SandWedge}});
    EXPECT_EQ(probe_->next_event<message::SetDetectionMode>("system")->mode, ShotDetectionMode::Putting);
}

TEST_F(SystemActorTest, StoresModeHandednessAndPlayer) {
    start(WrenfoldConfig{});
    // Each event changes only the fields it carries. The first stores Putting and right-handed,
    // the second has no mode and changes the hand to left, the third is empty and changes nothing:
    // Putting and left-handed remain.
    send(message::SetDetectionMode{ShotDetectionMode::Putting, Handedness::RightHanded});
    send(message::SetDetectionMode{std::nullopt, Handedness::LeftHanded});
    send(message::SetDetectionMode{});
    send(message::PlayerInfo{{std::nullopt}});
    // The player was sent last, so once it shows in the game state the three mode events before it
    // have been handled too.
    ASSERT_TRUE(eventually([&] { return state()->game().snapshot().player_info.has_value(); }));
    const auto s = state()->game().snapshot();
    EXPECT_EQ(s.mode, ShotDetectionMode::Putting);
    EXPECT_EQ(s.handed, Handedness::LeftHanded);
    // A player without a name is still a stored player, which is different from `player_info`
    // being empty, as `club_info` is below.
    EXPECT_EQ(s.player_info, game_state::PlayerInfo{});
    EXPECT_EQ(s.club_info, std::nullopt);

    send(message::PlayerInfo{{"Ada"}});
    EXPECT_TRUE(eventually([&] { return state()->game().snapshot().player_info->name == "Ada"; }));
}

TEST_F(SystemActorTest, UpsertAndRemoveAreScopedToTheirActor) {
    start(WrenfoldConfig{});
    Capture log;
    auto outcome = command("r1", message::UpsertMockMonitor{"1", {"Mock"}});
    // After the request id, the outcome lists the restarted, the stopped and the started actors,
    // in that order. Here only the last list is filled.
    EXPECT_EQ(outcome, (ConfigOutcome{"r1", {}, {}, {"mock_monitor.1"}}));
    EXPECT_TRUE(log.contains(Level::Info, kSystem, "config reload (scoped): starting new actor 'mock_monitor.1'"));
    EXPECT_EQ(sorted(registry().actor_ids()), (std::vector<std::string>{"mock_monitor.1", "system"}));
    // Loaded from disk again, to show that the change was saved and not just applied in memory.
    EXPECT_EQ(state::store::load(path_).mock_monitor.count("1"), 1u);

    // Unchanged and not asking for a restart: nothing to do; no request id, none in the answer.
    EXPECT_EQ(command(std::nullopt, message::UpsertMockMonitor{"1", {"Mock"}}), ConfigOutcome{});

    outcome = command("r2", message::Remove{"mock_monitor.1"});
    EXPECT_EQ(outcome, (ConfigOutcome{"r2", {}, {"mock_monitor.1"}, {}}));
    EXPECT_TRUE(log.contains(Level::Info, kSystem, "config reload (scoped): stopping removed actor 'mock_monitor.1'"));
    EXPECT_EQ(registry().actor_ids(), std::vector<std::string>{"system"});
    EXPECT_TRUE(state::store::load(path_).mock_monitor.empty());
}

TEST_F(SystemActorTest, RemoveIds) {
    WrenfoldConfig c;
    c.mevo["0.1"] = {.name = "Mevo"};  // a key no actor id can carry: not started
    start(c);
    EXPECT_EQ(registry().actor_ids(), std::vector<std::string>{"system"});
    Capture log;
    // No dot: only a warning, and no outcome (the next outcome answers the next command).
    send(message::ConfigCommand{"bad", message::ConfigAction{message::Remove{"mevo"}}});
    auto outcome = command("r2", message::Remove{"foo.0"});
    // An unknown prefix is still answered, with empty lists, whereas an id without a dot gets no
    // answer at all.
    EXPECT_EQ(outcome, ConfigOutcome{"r2"});
    EXPECT_TRUE(log.contains(Level::Warn, kSystem, "config remove: invalid id 'mevo'"));
    EXPECT_TRUE(log.contains(Level::Warn, kSystem, "config remove: unknown prefix 'foo'"));

    // The key after the first dot may hold dots itself.
    EXPECT_EQ(command("r3", message::Remove{"mevo.0.1"}), ConfigOutcome{"r3"});
    // The id splits into the prefix `mevo` and the key `0.1`. The section is removed although the
    // outcome lists nothing as stopped, since no actor was running for it.
    EXPECT_TRUE(state()->config().snapshot().mevo.empty());
    EXPECT_TRUE(state::store::load(path_).mevo.empty());
}

// A command from elsewhere on the bus is held to the same rules as a settings post: refused
// whole, with an alert and an outcome that changed nothing, the file untouched.
TEST_F(SystemActorTest, CommandsThatCannotWorkAreRefused) {
    WrenfoldConfig c;
    c.mock_monitor["0"] = {"Mock"};
    start(c);
    // Kept as raw text, so that even a rewrite with equal settings but different bytes would show
    // up at the end.
    const auto file = slurp(path_);
    Capture log;
    // Mixes a valid change, dropping the mock monitor, with an invalid address. If the valid half
    // were applied, `mock_monitor.0` would be missing from the registry afterwards.
    auto broken = c;
    broken.mock_monitor.clear();
    broken.gspro["0"] = {.name = "GSPro", .address = "localhost:921"};
    const message::ConfigAction actions[] = {message::ReplaceAll{broken},
                                             message::UpsertMockMonitor{"a]b", {"Mock"}}};
    const char* refusals[] = {
        "gspro.0.address: invalid value: string \"localhost:921\", expected an IP address and port, such as "
        "127.0.0.1:921",
        "mock_monitor: invalid value: string \"a]b\", expected a section key of 1 to 64 letters, digits, '-' or '_'"};
    // Both commands use the request id "r", so each round reads its own alert and outcome before
    // the next command goes out.
    for (std::size_t i = 0; i < std::size(actions); ++i) {
        send(message::ConfigCommand{"r", actions[i]});
        const auto alert = probe_->next_event<message::Alert>("system");
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->message, std::string("configuration refused: ") + refusals[i]);
        EXPECT_EQ(probe_->next_event<ConfigOutcome>("system"), ConfigOutcome{"r"});
        EXPECT_TRUE(log.contains(Level::Warn, kSystem, std::string("config update refused: ") + refusals[i]));
    }
    EXPECT_EQ(sorted(registry().actor_ids()), (std::vector<std::string>{"mock_monitor.0", "system"}));
    EXPECT_EQ(slurp(path_), file);
    EXPECT_EQ(state()->config().snapshot(), state::store::load(path_));
}

// Registered with settings that no resolution yields, so a reload restarts it; notes when it
// was stopped.
struct RestartingActor : actors::Actor {
    // Shared with the test because a reload replaces the actor, and the test reads these notes
    // afterwards.
    struct Record {
        std::atomic<bool> stopped = false;
        std::atomic<bool> joined = false;
        // Not atomic: both writers set it before they set their flag. Read it only after `joined`
        // has been seen true, when no further write is to come.
        std::chrono::steady_clock::time_point at;
    };
    std::shared_ptr<Record> record;
    explicit RestartingActor(std::shared_ptr<Record> r) : record(std::move(r)) {}
    // Starts no thread and publishes nothing, so a status seen under this actor's id can't have
    // come from it.
    void start(std::shared_ptr<state::SystemState>, bus::BusSender, bus::BusReceiver) override {}
    void stop() override {
        record->at = std::chrono::steady_clock::now();
        record->stopped = true;
    }
    // Reports at once that the actor has ended, and moves the recorded time from the stop to the
    // later join.
    bool join_until(std::chrono::steady_clock::time_point) override {
        record->at = std::chrono::steady_clock::now();
        record->joined = true;
        return true;
    }
};

TEST_F(SystemActorTest, AnActorWhoseSettingsChangedIsReplacedByAFreshInstance) {
    start(WrenfoldConfig{});
    // Changes the live configuration directly, without a command. The commands below then carry
    // settings that are already stored, so the "stale" settings of the registered actor are the
    // one reason for a restart.
    state()->config().update(state::store::upsert<config::MockMonitorSection>("0", {"Mock"}));
    // The first round reloads the whole configuration, the second only this actor. Both must
    // replace it in the same way and differ just in the log line.
    for (const bool full : {true, false}) {
        auto record = std::make_shared<RestartingActor::Record>();
        auto old_flag = bus::make_shutdown_flag();
        registry().stop_actor("mock_monitor.0");  // a real monitor from the previous round
        registry().register_actor("mock_monitor.0", std::make_unique<RestartingActor>(record), old_flag,
                                  actors::Settings(std::string("stale")));
        Capture log;
        if (full)
            send(message::ConfigCommand{"restart",
                                        message::ConfigAction{message::ReplaceAll{state()->config().snapshot()}}});
        else
            send(message::ConfigCommand{"restart", message::ConfigAction{message::UpsertMockMonitor{"0", {"Mock"}}}});

        // The successor's first status and the outcome, in whichever order they come.
        std::optional<message::ActorStatus> first;
        std::optional<ConfigOutcome> outcome;
        std::chrono::steady_clock::time_point seen;
        while (!first || !outcome) {
            const auto m = probe_->next([](const message::WrenfoldMessage& m) {
                return (m.actor == "mock_monitor.0" && std::holds_alternative<message::ActorStatus>(m.event)) ||
                       (m.actor == "system" && std::holds_alternative<ConfigOutcome>(m.event));
            });
            // Being fatal, this also ends the loop when nothing arrives in time.
            ASSERT_TRUE(m) << "status: " << first.has_value() << ", outcome: " << outcome.has_value();
            if (const auto* o = std::get_if<ConfigOutcome>(&m->event)) {
                outcome = *o;
            } else if (!first) {
                // Only the first status is kept; later ones from the successor are read and passed
                // over.
                first = std::get<message::ActorStatus>(m->event);
                seen = std::chrono::steady_clock::now();
            }
        }
        EXPECT_EQ(first->status, event::ActorStatus::Connected);
        ASSERT_TRUE(record->stopped);
        // The old actor's thread was waited for before its successor started.
        ASSERT_TRUE(record->joined);
        EXPECT_LE(record->at, seen);
        EXPECT_TRUE(old_flag->is_set());
        // A replacement counts as a restart only: the id appears in neither the stopped nor the
        // started list.
        EXPECT_EQ(outcome, (ConfigOutcome{"restart", {"mock_monitor.0"}, {}, {}}));
        EXPECT_TRUE(log.contains(Level::Info, kSystem,
                                 full ? "config reload: restarting 'mock_monitor.0'"
                                      : "config reload (scoped): restarting 'mock_monitor.0'"));

        // The successor runs on a flag of its own, which the registry now holds.
        registry().stop_actor("mock_monitor.0");
        // Had the registry kept the old flag, which is already set, stopping would not reach the
        // successor and no Disconnected would come. Reading it here also keeps it from being taken
        // for the first status in the next round.
        EXPECT_TRUE(probe_->next([](const message::WrenfoldMessage& m) {
            const auto* s = std::get_if<message::ActorStatus>(&m.event);
            return m.actor == "mock_monitor.0" && s && s->status == event::ActorStatus::Disconnected;
        }));
    }
}

// Stands in for a GSPro link that promised to hand over and did not end in time: a monitor's
// shot is published after it stopped reading, before its successor starts.
struct LinkThatNeverHandsOver : actors::Actor {
    // Sends under a monitor's name, so that the shot looks like that monitor's and not the link's
    // own.
    bus::BusSender monitor;
    explicit LinkThatNeverHandsOver(bus::BusSender m) : monitor(std::move(m)) {}
    void start(std::shared_ptr<state::SystemState>, bus::BusSender, bus::BusReceiver) override {}
    bool hand_over_to(actors::Actor&) override { return true; }
    // Publishes a complete shot, from trigger through ball flight to finish, under one key. It all
    // happens inside the stop, which is the gap between the old link's last read and its
    // successor's start.
    void stop() override {
        const message::ShotKey key{"held", 4};
        orvane::types::BallFlight ball;
        ball.launch_speed = orvane::units::Velocity::Mph(150);
        monitor.send(message::WrenfoldMessage(message::ShotTrigger{key}));
        monitor.send(message::WrenfoldMessage(message::BallFlight{key, ball}));
        monitor.send(message::WrenfoldMessage(message::ShotFinished{key}));
    }
};

TEST_F(SystemActorTest, AReplacedLinkMissesNothingPublishedWhileItsPredecessorStops) {
    wrenfold::testing::FakeSimulator gspro;
    WrenfoldConfig c;
    c.gspro["0"] = config::GsProSection::defaults();
    c.gspro["0"].address = gspro.address().to_string();
    start(c);
    // Takes the connection the real link opens at start-up. Otherwise the later accept would
    // return this one instead of the successor's.
    ASSERT_TRUE(gspro.accept());
    registry().stop_actor("gspro.0");
    // Registered under the id of the link just stopped, with settings that differ from the
    // section's, so that saving the unchanged section still triggers a replacement.
    registry().register_actor(
        "gspro.0", std::make_unique<LinkThatNeverHandsOver>(bus::BusSender("mock_monitor.0", running_->bus(), bus::make_shutdown_flag())),
        bus::make_shutdown_flag(), actors::Settings(std::string("stale")));

    EXPECT_EQ(command("r", message::UpsertGsPro{"0", c.gspro["0"]}), (ConfigOutcome{"r", {"gspro.0"}, {}, {}}));
    auto link = gspro.accept();
    ASSERT_TRUE(link);
    std::optional<wrenfold::testing::Received> sent;
    // Skips heartbeats, whose number before the shot isn't fixed. The loop ends at the first other
    // message, or when 5 s pass without one.
    while ((sent = link->next(5s)) && sent->text.find(R"("IsHeartBeat":true)") != std::string::npos) {
    }
    ASSERT_TRUE(sent);
    // The comma belongs to the search text: without it shot number 40 would match as well.
    EXPECT_NE(sent->text.find(R"("ShotNumber":4,)"), std::string::npos) << sent->text;
}

TEST_F(SystemActorTest, ReplaceAllStopsRemovedAndStartsNewSections) {
    WrenfoldConfig c;
    c.mock_monitor["0"] = {"Mock"};
    start(c);
    Capture log;
    WrenfoldConfig next;
    // The new configuration has no mock monitor and a club source under key 1, so one command
    // causes both a stop and a start.
    next.random_club["1"] = {"Clubs"};
    EXPECT_EQ(command("r", message::ReplaceAll{next}), (ConfigOutcome{"r", {}, {"mock_monitor.0"}, {"random_club.1"}}));
    EXPECT_TRUE(log.contains(Level::Info, kSystem, "config reload: stopping removed actor 'mock_monitor.0'"));
    EXPECT_TRUE(log.contains(Level::Info, kSystem, "config reload: starting new actor 'random_club.1'"));
    EXPECT_EQ(sorted(registry().actor_ids()), (std::vector<std::string>{"random_club.1", "system"}));
    // The whole file is compared, so a leftover of the removed section would fail here.
    EXPECT_EQ(state::store::load(path_), next);

    // The same again: every running actor but the system actor is asked, none restarts.
    EXPECT_EQ(command("again", message::ReplaceAll{next}), ConfigOutcome{"again"});
}

TEST_F(SystemActorTest, AFailedSaveRaisesAnAlertAndTheChangeStillApplies) {
    start(WrenfoldConfig{});
    // The configuration's folder becomes a plain file: no save can succeed.
    std::filesystem::remove_all(dir_ / "cfg");
    // A file now has the folder's name, so the folder can't simply be created again by the next
    // save.
    spit(dir_ / "cfg", "not a folder");

    // Sent without `command`, because the alert is to be read before the outcome.
    send(message::ConfigCommand{"r", message::ConfigAction{message::UpsertMockMonitor{"2", {"Mock"}}}});
    const auto alert = probe_->next_event<message::Alert>("system");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->severity, orvane::message::Severity::Error);
    // Only the beginning is fixed; which step failed, and why, follows after it.
    EXPECT_TRUE(alert->message.starts_with("could not save configuration: failed to ")) << alert->message;
    // The new actor is listed as started even though its section never reached the disk.
    EXPECT_EQ(probe_->next_event<ConfigOutcome>("system"), (ConfigOutcome{"r", {}, {}, {"mock_monitor.2"}}));
}

}  // namespace
