// The device-session driver: sessions one after another with the back-off between them, the
// statuses and alerts of a failed session, the bus read while waiting, the shot burst.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "app/src/runtime/actors/device_session.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/tests/support/bus_probe.hpp"
#include "app/tests/support/in_doubt.hpp"
#include "testing/wait.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using actors::DeviceDriverSettings;
using actors::DeviceSession;
using actors::DeviceTexts;
using message::WrenfoldMessage;
using wrenfold::testing::BusProbe;
using wrenfold::testing::eventually;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kDeviceTarget = "wrenfold::test::device";
constexpr DeviceTexts kTexts{kDeviceTarget, "session error: {}", "Gadget error: {}", "{} in {}s"};
const std::string kId = "gadget.0";

DeviceDriverSettings fast(std::chrono::milliseconds step = 20ms) {
    DeviceDriverSettings s;
    s.backoff = actors::Backoff{step, 15 * step, step};
    s.wait_unit = step;
    return s;
}

// The driver on a thread of its own, with a probe on its bus.
class Driver {
public:
    explicit Driver(DeviceTexts texts = kTexts) : texts_(texts), own_(kId, channel_, flag_), probe_(channel_) {}
    ~Driver() { stop(); }

    void start(DeviceDriverSettings settings, actors::SessionFn session, actors::BusHandler between = {},
               actors::LiveSignal* live = nullptr) {
        thread_ = std::thread([this, settings, session = std::move(session), between = std::move(between), live] {
            auto receiver = own_.subscribe();
            actors::run_device(own_, receiver, texts_, settings, session, between, live);
            ended_ = true;
        });
    }
    void stop() {
        flag_->set();
        if (thread_.joinable()) thread_.join();
    }
    // Stops the actor without waiting for its thread.
    void request_stop() { flag_->set(); }
    void send(message::WrenfoldEvent event) { bus::BusSender("other", channel_, bus::make_shutdown_flag()).send(WrenfoldMessage(std::move(event))); }

    BusProbe& probe() { return probe_; }
    const std::atomic<bool>& ended() const { return ended_; }

private:
    DeviceTexts texts_;
    bus::ChannelSender channel_ = bus::make_channel().first;
    bus::SharedShutdownFlag flag_ = bus::make_shutdown_flag();
    bus::BusSender own_;
    BusProbe probe_;
    std::thread thread_;
    std::atomic<bool> ended_ = false;
};

bool named_untaken_in(const std::string& text) { return wrenfold::testing::named_untaken(text).has_value(); }

std::optional<event::ActorStatus> status_of(const WrenfoldMessage& m) {
    const auto* s = std::get_if<message::ActorStatus>(&m.event);
    if (!s || m.actor != kId) return std::nullopt;
    return s->status;
}

TEST(DeviceDriver, FailedSessionsAreReportedAndRetriedWithAGrowingWait) {
    log::Capture log;
    std::atomic<int> calls = 0;
    Driver driver;
    driver.start(fast(), [&](DeviceSession& s) -> std::optional<std::string> {
        // The first attempt finds nothing; the later ones connect, then fail.
        if (++calls > 1) {
            s.connected("Gadget 7");
            s.reporter().status(event::ActorStatus::Connected);
        }
        return calls == 1 ? "no gadget\nfound" : "link lost";
    });

    auto& probe = driver.probe();
    auto next_status = [&] {
        auto m = probe.next([](const WrenfoldMessage& m) { return status_of(m).has_value(); });
        return m ? status_of(*m) : std::nullopt;
    };
    EXPECT_EQ(next_status(), event::ActorStatus::Starting);
    auto alert = probe.next_event<message::Alert>(kId);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, "Gadget error: no gadget\nfound");
    EXPECT_EQ(alert->severity, orvane::message::Severity::Warn);
    // Never connected: still starting, and no device to tell it is not ready.
    EXPECT_EQ(next_status(), event::ActorStatus::Starting);
    EXPECT_EQ(next_status(), event::ActorStatus::Starting);
    EXPECT_EQ(next_status(), event::ActorStatus::Connected);
    EXPECT_EQ(next_status(), event::ActorStatus::Reconnecting);
    auto ready = probe.next_event<message::DeviceTelemetry>(kId);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->telemetry, (message::Telemetry{{"ready", "false"}}));

    ASSERT_TRUE(eventually([&] { return log.contains(log::Level::Info, kDeviceTarget, "reconnecting in 3s"); }));
    EXPECT_TRUE(log.contains(log::Level::Info, kDeviceTarget, "retrying in 1s"));
    EXPECT_TRUE(log.contains(log::Level::Info, kDeviceTarget, "reconnecting in 2s"));
    // The failure's text reaches the log escaped, the alert as it is.
    EXPECT_TRUE(log.contains(log::Level::Warn, kDeviceTarget, "session error: no gadget\\nfound"));

    driver.stop();
    auto last = probe.next([](const WrenfoldMessage& m) {
        return status_of(m) == event::ActorStatus::Disconnected;
    });
    EXPECT_TRUE(last);
}

TEST(DeviceDriver, TheWaitBetweenSessionsReadsTheBusAndEndsAtOnceOnShutdown) {
    std::mutex mutex;
    std::vector<std::string> seen;
    Driver driver;
    // Production back-off: a minute would pass before the next session.
    DeviceDriverSettings settings;
    settings.backoff = actors::Backoff{60s, 60s, 0s};
    driver.start(
        settings, [](DeviceSession&) -> std::optional<std::string> { return "refused"; },
        [&](const WrenfoldMessage& m) {
            const auto* a = std::get_if<message::Alert>(&m.event);
            if (a && m.actor == "other") {
                std::lock_guard lock(mutex);
                seen.push_back(a->message);
            }
        });
    ASSERT_TRUE(driver.probe().next_event<message::Alert>(kId));
    driver.send(message::Alert{orvane::message::Severity::Warn, "hello"});
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return seen == std::vector<std::string>{"hello"};
    }));

    driver.stop();  // joins: the minute's wait must not hold it
    EXPECT_TRUE(driver.ended());
    EXPECT_TRUE(driver.probe().next([](const WrenfoldMessage& m) {
        return status_of(m) == event::ActorStatus::Disconnected;
    }));
}

TEST(DeviceDriver, AShotIsOneBurstUnderTheDeviceNameNumberedPerSession) {
    Driver driver;
    std::atomic<int> sessions = 0;
    driver.start(fast(), [&](DeviceSession& s) -> std::optional<std::string> {
        s.connected("Gadget 7");
        const auto key = s.next_shot();
        message::DeviceTelemetry after;
        after.telemetry = message::Telemetry{{"ready", "false"}};
        s.publish_shot(key, {message::BallFlight{key, {}}}, after);
        if (++sessions == 2) {
            s.wait_until(Clock::now() + 1h);  // until shutdown
            return std::nullopt;
        }
        return "again";
    });

    auto& probe = driver.probe();
    for (std::uint32_t number : {1u, 1u}) {
        std::vector<WrenfoldMessage> burst;
        auto trigger = probe.next([](const WrenfoldMessage& m) { return std::holds_alternative<message::ShotTrigger>(m.event); });
        ASSERT_TRUE(trigger);
        burst.push_back(*trigger);
        for (int i = 0; i < 3; ++i) {
            auto m = probe.next_from(kId);
            ASSERT_TRUE(m);
            burst.push_back(*m);
        }
        EXPECT_EQ(wrenfold::testing::kinds_of(burst),
                  (std::vector<std::string_view>{"shot_trigger", "ball_flight", "shot_finished", "device_telemetry"}));
        for (const auto& m : burst) EXPECT_EQ(m.device, "Gadget 7");
        const auto& key = std::get<message::ShotTrigger>(burst[0].event).key;
        EXPECT_EQ(key.shot_number, number);
        EXPECT_EQ(std::get<message::ShotFinished>(burst[2].event).key, key);
    }
}

// Telemetry of the device's own: `key` set to `value`.
message::DeviceTelemetry telemetry(std::string key, std::string value) {
    message::DeviceTelemetry t;
    t.telemetry = message::Telemetry{{std::move(key), std::move(value)}};
    return t;
}

bool from_gadget(const WrenfoldMessage& m) { return m.actor == kId && !std::holds_alternative<message::ActorStatus>(m.event); }

// With the production pace, 300 telemetry messages and then a shot: the telemetry takes the
// turns it may and waits merged, so the shot goes at once and carries the waiting values,
// each key's latest; telemetry sent while the device is then quiet still goes out.
TEST(DeviceDriver, TelemetryWaitsMergedAndHoldsUpNoShot) {
    Driver driver;
    std::atomic<bool> quiet = false;
    driver.start(DeviceDriverSettings{}, [&](DeviceSession& s) -> std::optional<std::string> {
        s.connected("Gadget 7");
        for (int i = 0; i < 300; ++i) {
            auto t = telemetry(i % 2 == 0 ? "battery_pct" : "tilt", std::to_string(i));
            if (i == 150) t.model = "G7";
            s.send_device(std::move(t));
        }
        const auto key = s.next_shot();
        s.publish_shot(key, {message::BallFlight{key, {}}}, telemetry("ready", "false"));
        // Spends the spare turns, then goes quiet with a value still waiting.
        for (int i = 0; i < 20; ++i) s.send_device(telemetry("battery_pct", std::to_string(1000 + i)));
        quiet = true;
        s.wait_until(Clock::now() + 1h);  // until shutdown
        return std::nullopt;
    });

    auto& probe = driver.probe();
    const DeviceDriverSettings production;
    std::vector<WrenfoldMessage> before;
    ASSERT_TRUE(probe.next([&](const WrenfoldMessage& m) {
        if (!from_gadget(m) || m.device != "Gadget 7") return false;
        if (std::holds_alternative<message::ShotTrigger>(m.event)) return true;
        before.push_back(m);
        return false;
    }));
    // Each of these took a turn of its own (a few more if the sending thread stalled and turns
    // came back meanwhile), and left the shot its turns.
    EXPECT_GE(before.size(), production.pace.burst - production.shot_turns);
    EXPECT_LT(before.size(), production.pace.burst);
    std::vector<WrenfoldMessage> shot;
    for (int i = 0; i < 3; ++i) {
        auto m = probe.next(from_gadget);
        ASSERT_TRUE(m);
        shot.push_back(*m);
    }
    EXPECT_EQ(wrenfold::testing::kinds_of(shot),
              (std::vector<std::string_view>{"ball_flight", "shot_finished", "device_telemetry"}));
    EXPECT_EQ(shot[2].device, "Gadget 7");
    // What a dashboard makes of it all: each key's latest value, nothing lost.
    message::Telemetry shown;
    std::optional<std::string> model;
    before.push_back(shot[2]);
    for (const auto& m : before) {
        const auto& t = std::get<message::DeviceTelemetry>(m.event);
        for (const auto& [key, value] : *t.telemetry) shown.insert_or_assign(key, value);
        if (t.model) model = t.model;
    }
    EXPECT_EQ(shown, (message::Telemetry{{"battery_pct", "298"}, {"tilt", "299"}, {"ready", "false"}}));
    EXPECT_EQ(model, "G7");

    // The last value sent before the quiet reaches the bus.
    EXPECT_TRUE(probe.next([](const WrenfoldMessage& m) {
        const auto* t = wrenfold::testing::telemetry_of(m);
        return from_gadget(m) && t && t->contains("battery_pct") && t->at("battery_pct") == "1019";
    }));
    EXPECT_TRUE(quiet);
}

// Telemetry that waits when a session fails goes out, with the device's not-ready, before
// the device is cleared, and never after it.
TEST(DeviceDriver, TelemetryThatWaitsGoesOutBeforeTheDeviceIsCleared) {
    static constexpr std::string_view kTelemetryKeys[] = {"tilt"};
    DeviceTexts texts = kTexts;
    texts.device_keys.telemetry = kTelemetryKeys;
    Driver driver(texts);
    std::atomic<int> sessions = 0;
    driver.start(fast(), [&](DeviceSession& s) -> std::optional<std::string> {
        if (++sessions > 1) {
            s.wait_until(Clock::now() + 1h);
            return std::nullopt;
        }
        s.connected("Gadget 7");
        for (int i = 0; i < 100; ++i) s.send_device(telemetry("tilt", std::to_string(i)));
        return "link lost";
    });

    // The device's telemetry up to the device cleared after the failed session.
    auto& probe = driver.probe();
    message::Telemetry shown;
    std::optional<WrenfoldMessage> last;
    bool failed = false;
    ASSERT_TRUE(probe.next([&](const WrenfoldMessage& m) {
        failed = failed || status_of(m) == event::ActorStatus::Reconnecting;
        if (!from_gadget(m)) return false;
        if (m.device == "Gadget 7") {
            for (const auto& [key, value] : *wrenfold::testing::telemetry_of(m)) shown.insert_or_assign(key, value);
            last = m;
        }
        return failed && m.device == "";
    }));
    EXPECT_EQ(shown, (message::Telemetry{{"tilt", "99"}, {"ready", "false"}}));
    ASSERT_TRUE(last);
    const auto& before_cleared = *wrenfold::testing::telemetry_of(*last);
    EXPECT_TRUE(before_cleared.contains("ready") && before_cleared.at("ready") == "false");
    EXPECT_FALSE(probe.next([](const WrenfoldMessage& m) { return from_gadget(m) && m.device == "Gadget 7"; }, 300ms));
}

// The settings a session runs by, as a save changes them: a session takes what it can where it
// runs (here: an even number), and restarts for the rest once its shot under way has finished.
struct Sessions {
    std::atomic<int> started = 0;
    std::atomic<int> took = 0;              // changes taken where the session ran
    std::atomic<bool> finish_shot = false;  // the device reports the shot whole
    std::atomic<int> last_value = 0;        // what the last session started with

    actors::SessionFn fn(actors::Live<int>& live, bool shoot) {
        return [this, &live, shoot](DeviceSession& s) -> std::optional<std::string> {
            last_value = live.current();
            ++started;
            s.connected("Gadget 7");
            s.on_settings([&] {
                const auto next = live.changed();
                if (!next || *next % 2 != 0) return !next;
                ++took;
                return true;
            });
            const auto key = s.next_shot();
            if (shoot && started == 1) s.send_device(message::ShotTrigger{key});
            while (s.drain()) {
                if (shoot && started == 1 && finish_shot.exchange(false)) s.send_device(message::ShotFinished{key});
                s.wait({}, Clock::now() + 5ms);
            }
            return std::nullopt;
        };
    }
};

TEST(DeviceDriver, ChangedSettingsAreTakenWhereTheSessionRunsOrRestartItOnceTheShotIsDone) {
    log::Capture log;
    actors::Live<int> live(1);
    Sessions sessions;
    Driver driver;
    driver.start(fast(), sessions.fn(live, true), {}, &live);
    ASSERT_TRUE(eventually([&] { return sessions.started == 1; }));
    ASSERT_TRUE(driver.probe().next_event<message::ShotTrigger>(kId));

    live.set(2);  // taken where it runs
    ASSERT_TRUE(eventually([&] { return sessions.took == 1; }));
    live.set(3);  // needs a new session: the shot under way holds it up
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sessions.started, 1);
    sessions.finish_shot = true;
    ASSERT_TRUE(driver.probe().next_event<message::ShotFinished>(kId));
    ASSERT_TRUE(eventually([&] { return sessions.started == 2; }));
    EXPECT_EQ(sessions.last_value, 3);
    // No failure, no wait, and nothing cut off.
    EXPECT_TRUE(log.contains(log::Level::Info, kDeviceTarget, "settings changed: starting a new session"));
    for (const auto& r : log.records()) {
        EXPECT_EQ(r.message.find("session error"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("cut off"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("reconnecting in"), std::string::npos) << r.message;
    }

    // Without a shot under way, at once.
    live.set(5);
    ASSERT_TRUE(eventually([&] { return sessions.started == 3; }));
    EXPECT_EQ(sessions.last_value, 5);
}

// A shot the device never finishes holds a restart up for the shot's bound only, and is named.
TEST(DeviceDriver, AShotThatNeverFinishesHoldsARestartForItsBoundAndIsNamed) {
    log::Capture log;
    actors::Live<int> live(1);
    Sessions sessions;
    Driver driver;
    auto settings = fast();
    settings.shot_bound = 300ms;
    driver.start(settings, sessions.fn(live, true), {}, &live);
    ASSERT_TRUE(driver.probe().next_event<message::ShotTrigger>(kId));
    const auto saved = Clock::now();
    live.set(3);
    const auto alert = driver.probe().next_event<message::Alert>(kId);
    ASSERT_TRUE(alert);
    EXPECT_GE(Clock::now() - saved, 290ms);
    EXPECT_EQ(alert->message, "gadget.0 shot #1 was cut off before its result (the settings changed); it is lost");
    EXPECT_TRUE(log.contains(log::Level::Warn, kDeviceTarget,
                             "gadget.0 shot #1 was cut off before its result (the settings changed); it is lost"));
    ASSERT_TRUE(eventually([&] { return sessions.started == 2; }));
}

// A session that fails with a shot under way names it: numbered once its trigger is out, and
// as a shot under way before that.
TEST(DeviceDriver, ASessionThatFailsMidShotNamesTheShot) {
    std::atomic<int> calls = 0;
    Driver driver;
    driver.start(fast(), [&](DeviceSession& s) -> std::optional<std::string> {
        s.connected("Gadget 7");
        if (++calls == 1) s.send_device(message::ShotTrigger{s.next_shot()});
        else if (calls == 2) s.shot_under_way(true);
        else return "gone";
        return "link lost";
    });
    const auto alert_text = [&](std::chrono::nanoseconds patience) {
        auto m = driver.probe().next([](const WrenfoldMessage& m) {
            const auto* a = std::get_if<message::Alert>(&m.event);
            return m.actor == kId && a && a->message.find("cut off") != std::string::npos;
        }, patience);
        return m ? std::get<message::Alert>(m->event).message : std::string();
    };
    EXPECT_EQ(alert_text(wrenfold::testing::kPatience), "gadget.0 shot #1 was cut off before its result (link lost); it is lost");
    EXPECT_EQ(alert_text(wrenfold::testing::kPatience),
              "a shot under way on gadget.0 was cut off before its result (link lost); it is lost");
    EXPECT_EQ(alert_text(500ms), "");  // the later sessions had none
}

// What a session reads of its device at its end once the actor stops: a shot goes out with a
// turn at hand, and one that finds none (here the one turn an hour is spent) is named as lost,
// never dropped unread.
TEST(DeviceDriver, ShotsReadOnceTheActorStopsGoOutWithATurnAtHandOrAreNamed) {
    DeviceDriverSettings settings = fast();
    settings.pace = {.burst = 1, .interval = 1h};
    std::atomic<bool> waiting = false;
    Driver driver;
    driver.start(settings, [&](DeviceSession& s) -> std::optional<std::string> {
        s.connected("Gadget 7");
        waiting = true;
        s.wait_until(Clock::now() + 1h);  // until the stop
        for (int i = 0; i < 2; ++i) {
            const auto key = s.next_shot();
            s.publish_shot(key, {message::BallFlight{key, {}}});
        }
        return std::nullopt;
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    driver.stop();

    std::vector<std::string> seen;
    ASSERT_TRUE(driver.probe().next([&](const WrenfoldMessage& m) {
        if (m.actor != kId) return false;
        if (const auto* a = std::get_if<message::Alert>(&m.event)) seen.push_back(a->message);
        else if (const auto* t = std::get_if<message::ShotTrigger>(&m.event)) seen.push_back(fmt::format("trigger #{}", t->key.shot_number));
        else if (std::holds_alternative<message::BallFlight>(m.event) || std::holds_alternative<message::ShotFinished>(m.event))
            seen.emplace_back(wrenfold::testing::kind_of(m.event));
        return status_of(m) == event::ActorStatus::Disconnected;
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"trigger #1", "ball_flight", "shot_finished",
                                              "gadget.0 shot #2 was cut off before its result (the section stopped); it is lost"}));
}

// A save the session must restart for, held up by the shot under way, and then the session
// fails (the shot is cut off): the next session starts at once with the saved settings, not
// after the back-off wait.
TEST(DeviceDriver, ARestartThatAFailureEndsFirstStartsTheNextSessionAtOnce) {
    log::Capture log;
    actors::Live<int> live(1);
    std::atomic<int> started = 0, last_value = 0;
    std::atomic<bool> fail = false;
    Driver driver;
    driver.start(fast(60s), [&](DeviceSession& s) -> std::optional<std::string> {
        last_value = live.current();
        const bool first = ++started == 1;
        s.connected("Gadget 7");
        s.on_settings([&] { return !live.changed(); });
        if (first) s.send_device(message::ShotTrigger{s.next_shot()});
        while (s.drain()) {
            if (first && fail) return "link lost";
            s.wait({}, Clock::now() + 5ms);
        }
        return std::nullopt;
    }, {}, &live);
    ASSERT_TRUE(driver.probe().next_event<message::ShotTrigger>(kId));
    live.set(3);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(started, 1) << "the shot under way holds the restart";
    const auto failed = Clock::now();
    fail = true;
    ASSERT_TRUE(eventually([&] { return started == 2; }));
    EXPECT_LT(Clock::now() - failed, 5s);
    EXPECT_EQ(last_value, 3);
    EXPECT_TRUE(log.contains(log::Level::Warn, kDeviceTarget,
                             "gadget.0 shot #1 was cut off before its result (link lost); it is lost"));
    EXPECT_TRUE(log.contains(log::Level::Info, kDeviceTarget, "settings changed: starting a new session"));
}

// Settings saved while the driver waits between sessions end the wait.
TEST(DeviceDriver, SettingsSavedDuringTheWaitStartTheNextSessionAtOnce) {
    actors::Live<int> live(1);
    std::atomic<int> started = 0;
    Driver driver;
    driver.start(fast(60s), [&](DeviceSession&) -> std::optional<std::string> {
        ++started;
        return "nothing there";
    }, {}, &live);
    ASSERT_TRUE(eventually([&] { return started == 1; }));
    std::this_thread::sleep_for(100ms);
    const auto saved = Clock::now();
    live.set(2);
    ASSERT_TRUE(eventually([&] { return started == 2; }));
    EXPECT_LT(Clock::now() - saved, 5s);
}

// A device whose messages the test writes to a pipe, one byte each: 'T' a shot's trigger, 'F'
// its finish. Its session reads one message a pass, like the device clients do, and sleeps (an
// hour at most) only once the pipe is empty.
class PipeDevice {
public:
    PipeDevice() { EXPECT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0); }
    ~PipeDevice() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void send(std::string_view messages) { EXPECT_EQ(::write(fds_[1], messages.data(), messages.size()), static_cast<ssize_t>(messages.size())); }
    // The end the device's messages are read from.
    int fd() const { return fds_[0]; }

    std::atomic<int> started = 0;
    std::atomic<int> last_value = 0;
    std::atomic<int> offered = 0;  // changes the session was offered

    // Takes an even value where it runs; an odd one needs a new session.
    actors::SessionFn fn(actors::Live<int>& live) {
        return [this, &live](DeviceSession& s) -> std::optional<std::string> {
            last_value = live.current();
            ++started;
            s.connected("Gadget 7");
            s.on_settings([&] {
                const auto next = live.changed();
                if (next) ++offered;
                return !next || *next % 2 == 0;
            });
            std::optional<message::ShotKey> shot;
            while (s.drain()) {
                char m = 0;
                if (::read(fds_[0], &m, 1) == 1) {
                    if (m == 'T') s.send_device(message::ShotTrigger{*(shot = s.next_shot())});
                    if (m == 'F' && shot) s.send_device(message::ShotFinished{*std::exchange(shot, std::nullopt)});
                    continue;
                }
                actors::Watch watch{fds_[0], POLLIN, 0};
                s.wait(std::span<actors::Watch>(&watch, 1), Clock::now() + 1h);
            }
            return std::nullopt;
        };
    }

private:
    int fds_[2] = {-1, -1};
};

bool finished(const WrenfoldMessage& m, std::uint32_t number) {
    const auto* f = std::get_if<message::ShotFinished>(&m.event);
    return m.actor == kId && f && f->key.shot_number == number;
}

// The driver over a PipeDevice whose settings start at `first`, with a shot under way.
class PipeDriver : public ::testing::Test {
protected:
    void start_with_a_shot(int first) {
        live_.emplace(first);
        driver_.start(fast(), device_.fn(*live_), {}, &*live_);
        device_.send("T");
        ASSERT_TRUE(driver_.probe().next_event<message::ShotTrigger>(kId));
    }
    // Settings the session cannot take: a restart waits for the shot.
    void save_for_a_restart(int odd) {
        const int offered = device_.offered;
        live_->set(odd);
        ASSERT_TRUE(eventually([&] { return device_.offered == offered + 1; }));
    }
    bool shot_finished(std::uint32_t number) {
        return driver_.probe().next([&](const WrenfoldMessage& m) { return finished(m, number); }).has_value();
    }

    log::Capture log_;
    std::optional<actors::Live<int>> live_;
    PipeDevice device_;
    Driver driver_;  // stopped first
};

// A restart that waits for the shot under way is carried out once that shot is whole, though
// the session would sleep for an hour; a shot the device began before then (its trigger read
// in the same pass as the finish) is finished first, and nothing is cut off.
TEST_F(PipeDriver, ARestartWaitsForEveryShotBegunBeforeItAndFollowsTheLastAtOnce) {
    start_with_a_shot(1);
    save_for_a_restart(3);
    device_.send("FT");  // shot 1 whole, shot 2 begun, before the session sleeps again
    ASSERT_TRUE(shot_finished(1));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(device_.started, 1) << "the session ended with shot 2 under way";
    device_.send("F");
    ASSERT_TRUE(shot_finished(2));
    ASSERT_TRUE(eventually([&] { return device_.started == 2; }));
    EXPECT_EQ(device_.last_value, 3);
    for (const auto& r : log_.records()) EXPECT_EQ(r.message.find("cut off"), std::string::npos) << r.message;
}

// Settings changed back before the restart they asked for was carried out: the session goes on.
TEST_F(PipeDriver, ARestartWhoseReasonIsGoneIsNotCarriedOut) {
    start_with_a_shot(2);
    save_for_a_restart(3);  // another device, say
    live_->set(4);          // and back to one the session can take
    ASSERT_TRUE(eventually([&] {
        return log_.contains(log::Level::Info, kDeviceTarget, "settings changed back: the session goes on");
    }));
    device_.send("F");
    ASSERT_TRUE(shot_finished(1));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(device_.started, 1);
    // A change that needs a new session still gets one.
    live_->set(5);
    ASSERT_TRUE(eventually([&] { return device_.started == 2; }));
}

// A connect under way waits on the device's answer, the bus and the settings at once. A save
// of what it connects to ends it at once, without a failure or a back-off, and the next
// session starts with that save; a save of anything else leaves it alone, and the session then
// runs by the settings as they are once it is connected. A stop ends it at once.
TEST(DeviceDriver, AConnectUnderWayEndsAtOnceForItsTargetOrAStopAndGoesOnForAnyOtherSave) {
    struct Target {
        int device = 1;  // what the connect is for
        int other = 0;
    };
    log::Capture log;
    actors::Live<Target> live(Target{});
    PipeDevice answers;  // a byte: the device answered the connect
    std::atomic<int> connects = 0, given_up = 0, connected = 0, device = 0, other = 0;
    Driver driver;
    driver.start(fast(60s), [&](DeviceSession& s) -> std::optional<std::string> {
        const int target = live.current().device;
        device = target;
        ++connects;
        s.on_settings([&live, target] {
            const auto next = live.changed();
            return !next || next->device == target;
        });
        if (!s.wait_until(Clock::now() + 1h, actors::Watch{answers.fd(), POLLIN, 0})) {
            ++given_up;
            return std::nullopt;
        }
        char answer = 0;
        EXPECT_EQ(::read(answers.fd(), &answer, 1), 1);
        other = live.current().other;
        ++connected;
        s.connected("Gadget 7");
        while (s.drain()) s.wait({}, Clock::now() + 1h);
        return std::nullopt;
    }, {}, &live);
    ASSERT_TRUE(eventually([&] { return connects == 1; }));

    live.set(Target{1, 7});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(given_up, 0);

    live.set(Target{2, 7});
    ASSERT_TRUE(eventually([&] { return connects == 2; }, 2500ms));
    EXPECT_EQ(given_up, 1);
    EXPECT_EQ(device, 2);
    answers.send("C");
    ASSERT_TRUE(eventually([&] { return connected == 1; }));
    EXPECT_EQ(other, 7);
    EXPECT_TRUE(log.contains(log::Level::Info, kDeviceTarget, "settings changed: starting a new session"));
    for (const auto& r : log.records()) {
        EXPECT_EQ(r.message.find("session error"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("retrying in"), std::string::npos) << r.message;
    }

    live.set(Target{3, 7});  // the connected session ends for it at once, and connects anew
    ASSERT_TRUE(eventually([&] { return connects == 3; }));
    std::this_thread::sleep_for(100ms);
    const auto stopping = Clock::now();
    driver.stop();
    EXPECT_LT(Clock::now() - stopping, 2500ms);
    EXPECT_EQ(given_up, 2);
    EXPECT_EQ(connected, 1);
}

// Shots that could not be taken: the first is named at once, those that come within a period
// of a text wait and are named together, by what ran when they began; `all` names what waits at
// once, and after a quiet period the next is named at once again.
TEST(UntakenShots, TheFirstAtOnceThenOneTextAPeriodByWhatRan) {
    actors::UntakenShots untaken(1000ms);
    const auto t0 = Clock::time_point{} + 1h;
    const auto text = [](std::string_view rest) { return std::string(rest) + " could not be taken and may be lost: mevo.0"; };
    EXPECT_FALSE(untaken.due());
    EXPECT_FALSE(untaken.take("mevo.0", t0));
    untaken.count("the handshake");
    EXPECT_EQ(untaken.take("mevo.0", t0), text("1 shot the device began during the handshake"));
    EXPECT_FALSE(untaken.due());

    untaken.count("the disarm");
    untaken.count("the handshake");
    untaken.count("the disarm");
    EXPECT_EQ(untaken.due(), t0 + 1s);
    EXPECT_FALSE(untaken.take("mevo.0", t0 + 999ms));
    EXPECT_EQ(untaken.take("mevo.0", t0 + 1s),
              text("3 shots the device began during the disarm (2) and the handshake (1)"));

    untaken.count("the arm");
    untaken.count("another shot");
    untaken.count("the camera configuration");
    EXPECT_FALSE(untaken.take("mevo.0", t0 + 1100ms));
    EXPECT_EQ(untaken.take("mevo.0", t0 + 1100ms, true),
              text("3 shots the device began during the arm (1), another shot (1) and the camera configuration (1)"));
    EXPECT_FALSE(untaken.take("mevo.0", t0 + 1200ms, true));

    untaken.count("the handshake");
    EXPECT_EQ(untaken.take("mevo.0", t0 + 5s), text("1 shot the device began during the handshake"));
}

// A flood of shots that could not be taken over two sessions and the stop, at the production
// period: a text a period at most, each in a warning and an alert that no limiter folds, each
// session's end and the stop naming what waited, and every shot counted once.
TEST(DeviceDriver, ShotsThatCannotBeTakenAreNamedInGroupsAcrossSessions) {
    log::Capture log;
    constexpr int kPerSession = 300, kAtTheEnd = 10;
    std::atomic<int> sessions = 0;
    std::atomic<bool> last_counted = false;
    Driver driver;
    const auto began = Clock::now();
    driver.start(fast(), [&](DeviceSession& s) -> std::optional<std::string> {
        if (++sessions == 3) {
            for (int i = 0; i < kAtTheEnd; ++i) s.untaken_shot("the arm");
            last_counted = true;
            while (s.wait_until(Clock::now() + 1h)) {
            }
            return std::nullopt;
        }
        // One every 5 ms, for 1.5 s.
        for (int i = 0; i < kPerSession; ++i) {
            s.untaken_shot(i % 3 == 0 ? "the handshake" : "the disarm");
            if (!s.wait_until(Clock::now() + 5ms)) return std::nullopt;
        }
        return "link lost";
    });
    ASSERT_TRUE(eventually([&] { return last_counted.load(); }, 20s));
    driver.stop();
    const auto elapsed = Clock::now() - began;

    std::vector<std::string> alerts;
    ASSERT_TRUE(driver.probe().next([&](const WrenfoldMessage& m) {
        if (const auto* a = std::get_if<message::Alert>(&m.event); a && m.actor == kId && named_untaken_in(a->message))
            alerts.push_back(a->message);
        return status_of(m) == event::ActorStatus::Disconnected;
    }));
    std::uint64_t shots = 0;
    std::map<std::string, std::uint64_t> during;
    for (const auto& a : alerts) {
        const auto named = wrenfold::testing::named_untaken(a);
        ASSERT_TRUE(named) << a;
        EXPECT_EQ(named->monitor, kId);
        shots += named->shots;
        for (const auto& [what, n] : named->during) during[what] += n;
    }
    EXPECT_EQ(shots, 2u * kPerSession + kAtTheEnd);
    EXPECT_EQ(during, (std::map<std::string, std::uint64_t>{
                          {"the handshake", 2 * kPerSession / 3}, {"the disarm", 4 * kPerSession / 3}, {"the arm", kAtTheEnd}}));
    // One a period, and one at each session's end and at the stop.
    const auto periods = static_cast<std::size_t>(std::chrono::ceil<std::chrono::seconds>(elapsed).count());
    std::cout << alerts.size() << " texts for " << shots << " shots in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
    EXPECT_LE(alerts.size(), periods + 3);
    EXPECT_GE(alerts.size(), 4u);
    // Each text is also a warning, none folded.
    std::size_t lines = 0;
    for (const auto& r : log.records())
        if (r.level == log::Level::Warn && r.target == kDeviceTarget && wrenfold::testing::named_untaken(r.message)) ++lines;
    EXPECT_EQ(lines, alerts.size());
    for (const auto& a : alerts) EXPECT_EQ(a.find("suppressed"), std::string::npos) << a;
}

// What a device whose session failed sends while its link is let go: the test writes it to a
// pipe, one byte a message ('S' a whole shot, 'U' a shot under way, 'E' the link's end). Its
// release waits through the driver's waiter until the test answers it or its bound passes.
struct LeftDevice {
    LeftDevice() {
        EXPECT_EQ(::pipe2(messages, O_NONBLOCK | O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(answer, O_NONBLOCK | O_CLOEXEC), 0);
    }
    ~LeftDevice() {
        for (const int fd : {messages[0], messages[1], answer[0], answer[1]}) ::close(fd);
    }
    void send(std::string_view m) const { EXPECT_EQ(::write(messages[1], m.data(), m.size()), static_cast<ssize_t>(m.size())); }
    void answer_release() const { EXPECT_EQ(::write(answer[1], "A", 1), 1); }
    // Sent by the device, on its way through the stack until the reader catches up with it.
    std::string in_transit;
    std::atomic<int> catch_ups = 0;

    int messages[2] = {-1, -1};
    int answer[2] = {-1, -1};  // readable: the Disconnect was answered
    std::atomic<bool> releasing = false, released = false, dropped = false;
    std::atomic<int> reads = 0;
};

class LeftPipe final : public actors::LeftLink {
public:
    LeftPipe(DeviceSession& session, LeftDevice& device, std::chrono::milliseconds bound)
        : session_(session), device_(device), bound_(bound) {}
    ~LeftPipe() override { device_.dropped = true; }

    void release(const actors::AnswerWait& wait) override {
        device_.releasing = true;
        const auto deadline = Clock::now() + bound_;
        while (Clock::now() < deadline) {
            pollfd answered{device_.answer[0], POLLIN, 0};
            if (::poll(&answered, 1, 0) == 1 || !wait(device_.answer[0], deadline)) break;
        }
        device_.releasing = false;
        device_.released = true;
    }
    int wake_fd() const override { return device_.messages[0]; }
    void catch_up() override {
        ++device_.catch_ups;
        device_.send(std::exchange(device_.in_transit, {}));
    }
    bool read() override {
        ++device_.reads;
        char m = 0;
        while (::read(device_.messages[0], &m, 1) == 1) {
            if (m == 'E') return false;
            if (m == 'U') session_.shot_under_way(true);
            if (m == 'S') {
                const auto key = session_.next_shot();
                message::DeviceTelemetry after;
                after.telemetry = message::Telemetry{{"ready", "true"}};
                session_.publish_shot(key, {message::BallFlight{key, {}}}, std::move(after));
            }
        }
        return true;
    }

private:
    DeviceSession& session_;
    LeftDevice& device_;
    std::chrono::milliseconds bound_;
};

// The driver over sessions of which the first gives one shot and then fails, leaving its link
// (released within `bound`) with `before` already sent; the later ones search for `search`
// (reading the bus), take the device, give one shot and wait until the actor stops.
class LeftDriver : public ::testing::Test {
protected:
    void start(DeviceDriverSettings settings, std::chrono::milliseconds bound, std::string before = {},
               actors::LiveSignal* live = nullptr) {
        driver_.start(settings, [this, bound, before](DeviceSession& s) -> std::optional<std::string> {
            const bool first = ++started_ == 1;
            if (!first) {
                left_dropped_at_start_ = device_.dropped.load();
                if (!s.wait_until(Clock::now() + search_)) return std::nullopt;
                s.drop_left();
            }
            s.connected("Gadget 7");
            const auto key = s.next_shot();
            s.publish_shot(key, {message::BallFlight{key, {}}});
            if (!first) {
                while (s.wait_until(Clock::now() + 1h)) {
                }
                return std::nullopt;
            }
            device_.send(before);
            s.leave(std::make_unique<LeftPipe>(s, device_, bound), same_device_);
            return "link lost";
        }, {}, live);
        ASSERT_TRUE(triggered(1));
    }
    // The device's messages up to the next shot's trigger, which carries `number`.
    bool triggered(std::uint32_t number, std::chrono::nanoseconds patience = wrenfold::testing::kPatience) {
        std::optional<std::uint32_t> got;
        driver_.probe().next([&](const WrenfoldMessage& m) {
            if (!seen(m)) return false;
            if (const auto* t = std::get_if<message::ShotTrigger>(&m.event)) got = t->key.shot_number;
            return got.has_value();
        }, patience);
        EXPECT_TRUE(!got || *got == number) << *got;
        return got.has_value();
    }
    // A save moves the section to another device while the left device's Disconnect waits (or
    // once it was answered).
    void moved_by_a_save(bool releasing) {
        same_device_ = [this] { return live_.current() == 1; };
        start(fast(60s), 1500ms, "U", &live_);
        ASSERT_TRUE(eventually([&] { return device_.releasing && device_.reads > 0; }));
        if (!releasing) {
            device_.answer_release();
            ASSERT_TRUE(eventually([&] { return device_.released.load(); }));
        }
        const int reads = device_.reads;
        const auto saved = Clock::now();
        live_.set(2);
        ASSERT_TRUE(eventually([&] { return device_.reads == reads + 1; }));
        device_.send("S");
        ASSERT_TRUE(eventually([&] { return started_ == 2; }));
        if (releasing) EXPECT_GE(Clock::now() - saved, 1s);  // the Disconnect was waited for
        EXPECT_TRUE(device_.dropped);
        ASSERT_TRUE(triggered(1));
        EXPECT_EQ(named_, (std::vector<std::string>{"a shot under way on gadget.0 was cut off before its result (link lost); it is lost"}));
        EXPECT_EQ(triggers_, (std::vector<std::uint32_t>{1, 1}));
    }
    // The device's messages up to the actor's end.
    void until_disconnected() {
        ASSERT_TRUE(driver_.probe().next([&](const WrenfoldMessage& m) {
            return seen(m) && status_of(m) == event::ActorStatus::Disconnected;
        }));
    }
    // Notes what the device showed: its own telemetry says it is ready.
    bool seen(const WrenfoldMessage& m) {
        if (m.actor != kId) return false;
        if (const auto* t = wrenfold::testing::telemetry_of(m); t && t->contains("ready") && t->at("ready") == "true")
            shown_ready_ = true;
        if (const auto* a = std::get_if<message::Alert>(&m.event); a && a->message.find("cut off") != std::string::npos)
            named_.push_back(a->message);
        if (const auto* t = std::get_if<message::ShotTrigger>(&m.event)) triggers_.push_back(t->key.shot_number);
        return true;
    }

    log::Capture log_;
    LeftDevice device_;
    std::atomic<int> started_ = 0;
    std::atomic<bool> left_dropped_at_start_ = false;
    std::chrono::milliseconds search_{0};
    bool shown_ready_ = false;
    std::vector<std::string> named_;
    std::vector<std::uint32_t> triggers_;
    actors::Live<int> live_{1};  // the settings, for a test that saves them
    std::function<bool()> same_device_;  // whether they keep the section on the left device
    Driver driver_;              // stopped first
};

// While the device is let go (its Disconnect unanswered), and after, what it sends is read: its
// shots reach the bus numbered on from the session's, the one under way at the session's end
// among them, with nothing named and without the device's telemetry (it is shown gone). The
// link is dropped when it ends, well before the next session.
TEST_F(LeftDriver, WhatTheDeviceSendsWhileItIsLetGoIsReadUntilTheLinkEnds) {
    start(fast(60s), 2s, "U");
    ASSERT_TRUE(eventually([&] { return device_.releasing.load(); }));
    device_.send("S");
    ASSERT_TRUE(triggered(2));
    device_.answer_release();
    ASSERT_TRUE(eventually([&] { return device_.released.load(); }));
    device_.send("S");
    ASSERT_TRUE(triggered(3));
    EXPECT_FALSE(device_.dropped);
    device_.send("E");
    ASSERT_TRUE(eventually([&] { return device_.dropped.load(); }));
    EXPECT_EQ(started_, 1);
    driver_.stop();
    until_disconnected();
    EXPECT_FALSE(shown_ready_);
    EXPECT_TRUE(named_.empty()) << named_.front();
}

// A link that never ends is read through the next session's search, its shots numbered on
// from the last session's, and dropped when the search takes the device: the shot under way
// then is named once, nothing after is read, and the next session numbers its shots from 1.
TEST_F(LeftDriver, TheNextSearchReadsTheLinkUntilItTakesTheDevice) {
    search_ = 2s;
    start(fast(), 50ms, "U");
    ASSERT_TRUE(eventually([&] { return started_ == 2; }));
    EXPECT_FALSE(left_dropped_at_start_);
    device_.send("S");
    ASSERT_TRUE(triggered(2));
    device_.send("U");
    ASSERT_TRUE(triggered(1));  // the next session's, once it took the device
    EXPECT_TRUE(device_.dropped);
    device_.send("S");
    EXPECT_FALSE(triggered(2, 300ms));
    EXPECT_EQ(named_, (std::vector<std::string>{"a shot under way on gadget.0 was cut off before its result (link lost); it is lost"}));
    EXPECT_EQ(triggers_, (std::vector<std::uint32_t>{1, 2, 1}));
}

// A stop while the device is let go: the link is read once more where the stop is seen, and
// nothing the device sends after that is taken; the shot under way is named once, and the stop
// waits for the Disconnect's answer within its bound only.
TEST_F(LeftDriver, AStopWhileTheDeviceIsLetGoTakesNothingMoreAndWaitsForTheDisconnectsBoundOnly) {
    start(fast(), 1500ms, "U");
    ASSERT_TRUE(eventually([&] { return device_.releasing && device_.reads > 0; }));
    const int reads = device_.reads;
    const auto stopping = Clock::now();
    driver_.request_stop();
    ASSERT_TRUE(eventually([&] { return device_.reads == reads + 1; }));
    device_.send("S");
    driver_.stop();
    const auto took = Clock::now() - stopping;
    EXPECT_GE(took, 1s);  // the Disconnect was waited for
    EXPECT_LT(took, 2500ms);
    EXPECT_TRUE(device_.dropped);
    until_disconnected();
    EXPECT_EQ(named_, (std::vector<std::string>{"a shot under way on gadget.0 was cut off before its result (link lost); it is lost"}));
    EXPECT_EQ(triggers_, (std::vector<std::uint32_t>{1}));
}

// A stop while a shot is on its way from the stack to the link left behind: the last read
// catches up with the stack first, so that shot is taken (with the turn at hand) and nothing
// under way is named.
TEST_F(LeftDriver, AStopReadsWhatTheStackSentBeforeIt) {
    start(fast(), 1500ms, "U");
    ASSERT_TRUE(eventually([&] { return device_.releasing && device_.reads > 0; }));
    device_.in_transit = "S";
    driver_.stop();
    until_disconnected();
    EXPECT_EQ(device_.catch_ups, 1);
    EXPECT_EQ(triggers_, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(named_.empty()) << named_.front();
}

// Settings saved while the device is let go that keep the section on that device (none tells
// otherwise): the reading goes on, a shot the device sends then reaches the bus, the Disconnect
// is still waited for, and the next session starts at once once it is answered (not after the
// back-off), reading the link through its search.
TEST_F(LeftDriver, ASaveThatKeepsTheDeviceLeavesTheReadingAloneAndStartsTheNextSessionOnceItIsReleased) {
    start(fast(60s), 2s, "U", &live_);
    ASSERT_TRUE(eventually([&] { return device_.releasing.load(); }));
    live_.set(2);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(device_.releasing);
    device_.send("S");
    ASSERT_TRUE(triggered(2));
    EXPECT_EQ(started_, 1);
    device_.answer_release();
    ASSERT_TRUE(eventually([&] { return started_ == 2; }));
    EXPECT_FALSE(left_dropped_at_start_);
    ASSERT_TRUE(triggered(1));
    EXPECT_TRUE(named_.empty()) << named_.front();
}

// Settings that point the section at another device end the reading as a removal does, while
// the device is let go or after: the link is read once more, nothing the device sends after
// that is taken, the shot under way is named once, and the Disconnect's bound is waited out
// before the next session, which starts at once.
TEST_F(LeftDriver, ASaveThatPointsTheSectionAtAnotherDeviceEndsTheReadingAsARemovalDoes) {
    moved_by_a_save(true);
}
TEST_F(LeftDriver, ASaveThatPointsTheSectionAtAnotherDeviceOnceItIsLetGoEndsTheReading) { moved_by_a_save(false); }

}  // namespace
