// Settings saved while a golfer's shot is in flight, against the real program: a Mevo between
// its trigger and its results while a save lands on the GSPro link. Every shot reaches GSPro
// once and whole: over the one connection when the link keeps its address, over the new one
// when the address changes, and a shot that cannot reach GSPro is named, never dropped.

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/src/open_connect/api.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/gspro_log.hpp"
#include "app/tests/support/in_doubt.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "kestrum/src/protocol/config.hpp"
#include "kestrum/tests/support/simulator.hpp"
#include "model/src/config/json_form.hpp"
#include "model/src/message.hpp"
#include "testing/ports.hpp"
#include "ui/tests/dashboard.hpp"
#include "ui/tests/web_client.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
namespace api = open_connect::api;
using Clock = std::chrono::steady_clock;

constexpr double kMevoSpeedMph = 67.2 * 2.23694;  // the simulator's ball speed

std::string address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SaveMidShot : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        web_port_ = free_port();
        config_.webserver["0"] = config::WebserverSection{"Web Server", address(web_port_)};
        config::MevoSection mevo{.name = "Mevo"};
        mevo.address = address(device_.port());
        config_.mevo.emplace("0", mevo);
        config_.gspro["0"] = config::GsProSection::defaults();
        config_.gspro["0"].address = first_.address().to_string();
    }

    // Starts the program and waits until the Mevo is armed and GSPro has heard so.
    void launch() {
        ASSERT_TRUE(state::store::save_to(dir_ / "config.toml", config_));
        program_.emplace(dir_, Program::headless(dir_ / "config.toml"));
        auto peer = first_.accept();
        ASSERT_TRUE(peer) << "the GSPro link never dialled\n" << program_->all();
        first_log_.emplace(std::move(*peer));
        ASSERT_TRUE(eventually([&] { return first_log_->heard_ready(); }, 20s))
            << "the Mevo never armed\n" << program_->all();
        dashboard_.emplace(web_port_);
        // Its init message is out once it follows the bus.
        ASSERT_TRUE(eventually([&] { return !dashboard_->texts().empty(); })) << program_->all();
    }

    // Posts the live configuration with `change` applied, scoped to `scope`.
    HttpResponse save(const std::string& scope, const std::function<void(config::WrenfoldConfig&)>& change) {
        auto posted = config::read_json(get(web_port_, "/api/settings").body);
        EXPECT_TRUE(posted);
        if (!posted) return {};
        change(*posted);
        return post_json(web_port_, "/api/settings?scope=" + scope, config::to_json(*posted));
    }

    // How many times the dashboard was sent the Mevo's event of kind E for shot `number`.
    template <class E>
    int dashboard_saw(std::uint32_t number) const {
        int seen = 0;
        for (const auto& text : messages_of(*dashboard_, "mevo.0"))
            if (auto m = message::read_message(text))
                if (const auto* e = std::get_if<E>(&m->event); e && e->key.shot_number == number) ++seen;
        return seen;
    }

    // The Mevo reported itself ready again after shot `number` finished: it takes the next swing.
    bool ready_after(std::uint32_t number) const {
        bool finished = false;
        for (const auto& text : messages_of(*dashboard_, "mevo.0")) {
            auto m = message::read_message(text);
            if (!m) continue;
            if (const auto* f = std::get_if<message::ShotFinished>(&m->event); f && f->key.shot_number == number)
                finished = true;
            const auto* t = std::get_if<message::DeviceTelemetry>(&m->event);
            if (finished && t && t->telemetry && t->telemetry->contains("ready") && t->telemetry->at("ready") == "true")
                return true;
        }
        return false;
    }

    // The device swings: the program has published the trigger when this returns.
    void swing(std::uint32_t number) {
        device_.send_trigger();
        ASSERT_TRUE(eventually([&] { return dashboard_saw<message::ShotTrigger>(number) > 0; }))
            << "no trigger for shot #" << number << "\n" << program_->all();
    }

    // The shots GSPro was sent on `log`, by number, each checked whole.
    static std::map<std::uint32_t, int> shots_on(const GsProLog& log) {
        std::map<std::uint32_t, int> times;
        for (const auto& sent : log.shots()) {
            const auto& m = sent.message;
            ++times[m.shot_number];
            EXPECT_NEAR(m.ball_data.speed, kMevoSpeedMph, 0.01) << "shot #" << m.shot_number;
            EXPECT_TRUE(m.shot_data_options.contains_club_data) << "shot #" << m.shot_number;
            EXPECT_GT(m.club_data.speed, 0) << "shot #" << m.shot_number;
        }
        return times;
    }

    std::uint16_t web_port_ = 0;
    kestrum::test::MevoSimulator device_;
    FakeSimulator first_;
    config::WrenfoldConfig config_;
    std::optional<Program> program_;
    std::optional<GsProLog> first_log_;
    std::optional<Dashboard> dashboard_;
};

// When the save lands: so long after the trigger, or while the device holds the shot (its
// results follow the save's answer).
enum class Landing { After1ms, After10ms, After30ms, WhileHeld };

class SaveDuringSwing : public SaveMidShot, public ::testing::WithParamInterface<Landing> {};

// The routing repair (the monitor the link's routing names is added), then changes of the
// link's own routing: each restarts the link in name, and costs no shot and no connection.
TEST_P(SaveDuringSwing, EveryShotReachesGSProOnceAndWholeOverOneConnection) {
    config_.gspro["0"].full_monitor = "mevo.0";
    config_.gspro["0"].putting_monitor = "mock_monitor.5";  // not configured: the first save adds it
    launch();
    constexpr std::uint32_t kShots = 5;
    for (std::uint32_t n = 1; n <= kShots; ++n) {
        const std::string scope = n == 1 ? "mock_monitor.5" : "gspro.0";
        const auto change = [n](config::WrenfoldConfig& c) {
            if (n == 1) c.mock_monitor["5"] = config::MockMonitorSection{"Mock"};
            else c.gspro["0"].chipping_monitor = n % 2 == 0 ? std::optional<std::string>("mevo.0") : std::nullopt;
        };
        HttpResponse answer;
        if (GetParam() == Landing::WhileHeld) {
            swing(n);
            answer = save(scope, change);
            device_.send_results();
        } else {
            const auto after = GetParam() == Landing::After1ms ? 1ms : GetParam() == Landing::After10ms ? 10ms : 30ms;
            device_.send_trigger();
            const auto triggered = Clock::now();
            std::thread saver([&] {
                std::this_thread::sleep_until(triggered + after);
                answer = save(scope, change);
            });
            // The simulated Mevo's results follow its trigger by about 50 ms.
            std::this_thread::sleep_until(triggered + 50ms);
            device_.send_results();
            saver.join();
        }
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body, R"({"restarted":["gspro.0"]})");
        ASSERT_TRUE(eventually([&] { return first_log_->shots().size() >= n && ready_after(n); }, 10s))
            << "shot #" << n << " never reached GSPro\n" << program_->all();
    }

    const auto sent = shots_on(*first_log_);
    EXPECT_EQ(sent.size(), kShots);
    for (std::uint32_t n = 1; n <= kShots; ++n) {
        EXPECT_EQ(sent.contains(n) ? sent.at(n) : 0, 1) << "shot #" << n;
        EXPECT_TRUE(eventually([&] { return dashboard_saw<message::ShotFinished>(n) > 0; }));
        EXPECT_EQ(dashboard_saw<message::ShotFinished>(n), 1) << "shot #" << n;
    }
    // One connection throughout.
    EXPECT_FALSE(first_log_->closed());
    EXPECT_FALSE(first_.accept(0ms));
    EXPECT_TRUE(program_->logged("config reload (scoped): restarting 'gspro.0'"));
    EXPECT_FALSE(program_->logged("may not have reached GSPro")) << program_->all();
    EXPECT_FALSE(program_->logged("lost parts")) << program_->all();
}

INSTANTIATE_TEST_SUITE_P(Saves, SaveDuringSwing,
                         ::testing::Values(Landing::After1ms, Landing::After10ms, Landing::After30ms,
                                           Landing::WhileHeld),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Landing::After1ms: return "After1ms";
                                 case Landing::After10ms: return "After10ms";
                                 case Landing::After30ms: return "After30ms";
                                 case Landing::WhileHeld: return "WhileHeld";
                             }
                             return "";
                         });

// The link moves to another GSPro while a shot is held, and back: the held shot goes out once
// and whole at the GSPro the link moved to, and so does the next one. (Each GSPro answers its
// shots: those it did not answer would be named when the link leaves it.)
TEST_F(SaveMidShot, AnAddressChangeCarriesTheHeldShotToTheNewGSPro) {
    launch();
    FakeSimulator second;
    const auto move_to = [&](FakeSimulator& to) {
        const auto answer =
            save("gspro.0", [&](config::WrenfoldConfig& c) { c.gspro["0"].address = to.address().to_string(); });
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body, R"({"restarted":["gspro.0"]})");
        auto peer = to.accept();
        EXPECT_TRUE(peer) << "the link never dialled its new address\n" << program_->all();
        return peer;
    };
    std::optional<GsProLog> at_second, back_at_first;

    swing(1);
    auto peer = move_to(second);
    ASSERT_TRUE(peer);
    at_second.emplace(std::move(*peer), GsProLog::Answers::Shots);
    EXPECT_TRUE(eventually([&] { return first_log_->closed(); }));
    device_.send_results();
    ASSERT_TRUE(eventually([&] { return ready_after(1); })) << program_->all();
    device_.send_shot();
    ASSERT_TRUE(eventually([&] { return at_second->shots().size() >= 2 && ready_after(2); }, 10s)) << program_->all();

    swing(3);
    peer = move_to(first_);
    ASSERT_TRUE(peer);
    back_at_first.emplace(std::move(*peer), GsProLog::Answers::Shots);
    EXPECT_TRUE(eventually([&] { return at_second->closed(); }));
    device_.send_results();
    ASSERT_TRUE(eventually([&] { return ready_after(3); })) << program_->all();
    device_.send_shot();
    ASSERT_TRUE(eventually([&] { return back_at_first->shots().size() >= 2; }, 10s)) << program_->all();

    using Times = std::map<std::uint32_t, int>;
    EXPECT_EQ(shots_on(*first_log_), Times{});
    EXPECT_EQ(shots_on(*at_second), (Times{{1, 1}, {2, 1}}));
    EXPECT_EQ(shots_on(*back_at_first), (Times{{3, 1}, {4, 1}}));
    // This GSPro answers shots and not heartbeats, and the link left it before it could tell: the
    // answer after its first heartbeat may have been either's, so shot 2 may be named. No other.
    const auto named = named_in_doubt(program_->all());
    for (const auto& [monitor, shots] : named) {
        EXPECT_EQ(monitor, "mevo.0") << program_->all();
        EXPECT_TRUE(shots == std::set<std::uint32_t>{2}) << program_->all();
    }
}

// A held shot carried to an address where no GSPro answers, then the link removed: the golfer
// is told which shot may not have reached GSPro.
TEST_F(SaveMidShot, AHeldShotThatCannotReachGSProIsNamed) {
    launch();
    swing(1);
    auto answer = save("gspro.0", [](config::WrenfoldConfig& c) { c.gspro["0"].address = address(free_port()); });
    EXPECT_EQ(answer.body, R"({"restarted":["gspro.0"]})");
    device_.send_results();
    ASSERT_TRUE(eventually([&] { return dashboard_saw<message::ShotFinished>(1) > 0; }));

    answer = save("gspro.0", [](config::WrenfoldConfig& c) { c.gspro.erase("0"); });
    EXPECT_EQ(answer.body, R"({"stopped":["gspro.0"]})");
    const std::string text = "1 shot may not have reached GSPro: mevo.0 #1";
    EXPECT_TRUE(eventually([&] { return program_->logged("gspro bridge: " + text); })) << program_->all();
    EXPECT_TRUE(eventually([&] {
        return dashboard_->received(R"({"actor":"gspro.0","event":{"kind":"alert","severity":"warn","message":")" +
                                    text + R"("}})");
    }));
}

// The Mevo's own section saved while it holds a shot. A setting the session can take goes to the
// device once that shot is whole, on the same connection; another address moves the session to
// the other Mevo once the shot is whole. Every held shot and the next reach GSPro once and whole,
// and nothing is cut off.
class SaveOfTheMevo : public SaveMidShot {
protected:
    // The Mevo's shot triggers and finishes the dashboard saw, whatever their numbers (each
    // session numbers its shots from 1).
    template <class E>
    int seen() const {
        int n = 0;
        for (const auto& text : messages_of(*dashboard_, "mevo.0"))
            if (auto m = message::read_message(text); m && std::holds_alternative<E>(m->event)) ++n;
        return n;
    }
    void hold_shot_on(kestrum::test::MevoSimulator& device) {
        const int before = seen<message::ShotTrigger>();
        device.send_trigger();
        ASSERT_TRUE(eventually([&] { return seen<message::ShotTrigger>() > before; })) << program_->all();
    }
    void expect_every_shot_whole(std::size_t shots) {
        ASSERT_TRUE(eventually([&] { return first_log_->shots().size() >= shots; }, 20s)) << program_->all();
        shots_on(*first_log_);  // each whole
        EXPECT_EQ(first_log_->shots().size(), shots);
        // The dashboard is a receiver of its own, moments behind GSPro's.
        EXPECT_TRUE(eventually([&] { return seen<message::ShotFinished>() >= static_cast<int>(shots); }));
        EXPECT_EQ(seen<message::ShotFinished>(), static_cast<int>(shots));
        EXPECT_FALSE(program_->logged("cut off")) << program_->all();
        EXPECT_FALSE(program_->logged("may not have reached GSPro")) << program_->all();
        EXPECT_FALSE(first_log_->closed());
    }
    int armed_count() const {
        const auto all = program_->all();
        int n = 0;
        for (auto at = all.find("armed -- mode="); at != std::string::npos; at = all.find("armed -- mode=", at + 1)) ++n;
        return n;
    }
};

TEST_F(SaveOfTheMevo, ItsTrackingSavedMidShotReachesTheDeviceAfterTheShot) {
    launch();
    hold_shot_on(device_);
    const auto answer = save("mevo.0", [](config::WrenfoldConfig& c) { c.mevo["0"].track_pct = 60; });
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"restarted":["mevo.0"]})");
    const auto tracking_sent = [&] {
        for (const auto& f : device_.received())
            if (f.type_id == 0xBF)
                if (auto p = kestrum::protocol::ParamValue::decode(f.payload); p && p->param_id == 15)
                    if (const auto* v = std::get_if<kestrum::protocol::ParamValue::Float40>(&p->value);
                        v && std::abs(v->value - 0.6) < 1e-6)
                        return true;
        return false;
    };
    const int armed_before = armed_count();
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(tracking_sent()) << "the device was reconfigured during the shot";
    device_.send_results();
    ASSERT_TRUE(eventually(tracking_sent)) << program_->all();
    ASSERT_TRUE(eventually([&] { return armed_count() > armed_before; })) << program_->all();
    device_.send_shot();
    expect_every_shot_whole(2);
    EXPECT_EQ(device_.connections(), 1u);
}

TEST_F(SaveOfTheMevo, MovedToAnotherMevoMidShotTheSessionMovesOnceTheShotIsWhole) {
    launch();
    kestrum::test::MevoSimulator second;
    const auto move_to = [&](std::uint16_t port) {
        const auto answer = save("mevo.0", [&](config::WrenfoldConfig& c) { c.mevo["0"].address = address(port); });
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body, R"({"restarted":["mevo.0"]})");
    };

    hold_shot_on(device_);
    move_to(second.port());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(second.connections(), 0u) << "the session moved with a shot under way";
    device_.send_results();
    ASSERT_TRUE(eventually([&] { return second.connections() == 1 && armed_count() >= 2; }, 20s)) << program_->all();
    second.send_shot();
    ASSERT_TRUE(eventually([&] { return first_log_->shots().size() >= 2; }, 10s)) << program_->all();

    hold_shot_on(second);
    move_to(device_.port());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(device_.connections(), 1u) << "the session moved with a shot under way";
    second.send_results();
    ASSERT_TRUE(eventually([&] { return device_.connections() == 2 && armed_count() >= 3; }, 20s)) << program_->all();
    device_.send_shot();
    expect_every_shot_whole(4);
}

// The Mevo's address moved to a Mevo whose connects hang (its backlog is full), then put back
// half a second later: the connect under way is cut short at once and the Mevo is armed on the
// first again, and since the connect was given up for a save, nothing warns about the address
// that was left (before, the connect waited out its 5 s and then logged its time-out).
TEST_F(SaveOfTheMevo, MovedToAHangingMevoAndBackTheConnectIsCutShort) {
    launch();
    kestrum::test::PortBlocker blocker;
    const std::string hanging = address(ntohs(blocker.address().sin_port));
    const int armed_before = armed_count();

    auto answer = save("mevo.0", [&](config::WrenfoldConfig& c) { c.mevo["0"].address = hanging; });
    const auto moved = Clock::now();
    EXPECT_EQ(answer.body, R"({"restarted":["mevo.0"]})");
    ASSERT_TRUE(eventually([&] { return program_->logged("connecting to " + hanging + "..."); })) << program_->all();
    std::this_thread::sleep_until(moved + 500ms);
    const auto put_back = Clock::now();
    answer = save("mevo.0", [&](config::WrenfoldConfig& c) { c.mevo["0"].address = address(device_.port()); });
    const auto answered = Clock::now();
    EXPECT_EQ(answer.body, R"({"restarted":["mevo.0"]})");
    ASSERT_TRUE(eventually([&] { return armed_count() > armed_before; }, 20s)) << program_->all();
    const auto armed = Clock::now() - put_back;
    std::cout << "moved to a hanging Mevo and back: the save answered in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(answered - put_back).count()
              << " ms, armed on the first again " << std::chrono::duration_cast<std::chrono::milliseconds>(armed).count()
              << " ms after the second save\n";
    EXPECT_LT(armed, 2500ms);
    EXPECT_EQ(device_.connections(), 2u);
    for (const auto& line : lines_of(program_->all())) {
        const bool warning = line.find(" warn") != std::string::npos || line.find(" error") != std::string::npos;
        EXPECT_FALSE(warning && line.find(hanging) != std::string::npos) << line;
        EXPECT_EQ(line.find("session error"), std::string::npos) << line;
    }
    EXPECT_TRUE(program_->logged("settings changed: starting a new session")) << program_->all();
}

// The camera mode saved while the Mevo holds a shot, three times: the session restarts as soon
// as that shot is whole, not when it next wakes, and the next shot, hit a second later, reaches
// the new session and GSPro.
TEST_F(SaveOfTheMevo, ACameraModeSavedMidShotRestartsTheSessionOnceTheShotIsWholeAndCostsNoLaterShot) {
    launch();
    const config::CameraMode modes[] = {config::CameraMode::Fusion, config::CameraMode::Standard,
                                        config::CameraMode::RawFusion};
    std::string restarts;
    for (std::size_t round = 0; round < std::size(modes); ++round) {
        SCOPED_TRACE(round);
        hold_shot_on(device_);
        const auto connections = device_.connections();
        const auto answer = save("mevo.0", [&](config::WrenfoldConfig& c) { c.mevo["0"].camera_mode = modes[round]; });
        EXPECT_EQ(answer.body, R"({"restarted":["mevo.0"]})");
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(device_.connections(), connections) << "the session restarted with a shot under way";
        const int finished = seen<message::ShotFinished>();
        device_.send_results();
        ASSERT_TRUE(eventually([&] { return seen<message::ShotFinished>() > finished; })) << program_->all();
        const auto whole = Clock::now();
        ASSERT_TRUE(eventually([&] { return device_.connections() > connections; }, 10s)) << program_->all();
        // Nothing else woke the session: before, it waited for the device's next keepalive (3 s).
        const auto restarted = Clock::now() - whole;
        restarts += fmt::format(" {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(restarted).count());
        EXPECT_LT(restarted, 1s);
        std::this_thread::sleep_until(whole + 1s);
        device_.send_shot();
        ASSERT_TRUE(eventually([&] { return first_log_->shots().size() >= 2 * (round + 1); }, 10s))
            << "the shot after the restart never reached GSPro\n" << program_->all();
    }
    std::cout << "camera mode saved mid-shot: new session after the held shot's end in" << restarts << "\n";
    expect_every_shot_whole(6);
    EXPECT_EQ(device_.connections(), 4u);
}

// A shot begun with "PROCESSED" alone, its trigger never sent, holds a camera mode saved 0.2 s or
// 1 s after it as a triggered shot does: its results, coming after the save, reach GSPro once and
// whole, nothing is named, and the new connection opens once the shot is whole.
TEST_F(SaveOfTheMevo, ACameraModeSavedAfterALoneProcessedWaitsForItsShot) {
    constexpr std::uint8_t kShotAck = 0x69;
    launch();
    const struct {
        std::chrono::milliseconds gap;
        config::CameraMode mode;
    } rounds[] = {{200ms, config::CameraMode::Fusion}, {1000ms, config::CameraMode::Standard}};
    for (std::size_t round = 0; round < std::size(rounds); ++round) {
        SCOPED_TRACE(std::to_string(rounds[round].gap.count()) + " ms from the \"PROCESSED\" to the save");
        const auto acks = device_.count(kShotAck);
        const auto processed = Clock::now();
        device_.send(kestrum::BusAddr::Dsp, 0xE5, kestrum::test::MevoSimulator::shot_text("PROCESSED"));
        ASSERT_TRUE(eventually([&] { return device_.count(kShotAck) > acks; })) << program_->all();
        std::this_thread::sleep_until(processed + rounds[round].gap);
        const auto connections = device_.connections();
        const int armed = armed_count();
        const auto answer =
            save("mevo.0", [&](config::WrenfoldConfig& c) { c.mevo["0"].camera_mode = rounds[round].mode; });
        EXPECT_EQ(answer.body, R"({"restarted":["mevo.0"]})");
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(device_.connections(), connections) << "a new connection with the shot under way";
        const int finished = seen<message::ShotFinished>();
        device_.send_results({.processed = false});
        ASSERT_TRUE(eventually([&] { return seen<message::ShotFinished>() > finished; })) << program_->all();
        ASSERT_TRUE(eventually([&] { return first_log_->shots().size() >= round + 1; }, 10s)) << program_->all();
        ASSERT_TRUE(eventually([&] { return device_.connections() > connections && armed_count() > armed; }, 20s))
            << program_->all();
    }
    expect_every_shot_whole(2);
    EXPECT_EQ(device_.connections(), 3u);
}

// A "PROCESSED" that nothing follows: once the device is re-armed for want of its results (3 s),
// a camera mode saved 3.5 s after it opens the new connection at once, and the next swing reaches
// GSPro. Its results could still have come, to a session that can no longer take them: it is
// named once.
TEST_F(SaveOfTheMevo, AStrayProcessedHoldsNoCameraModeSave) {
    constexpr std::uint8_t kArm = 0xB0;
    launch();
    const auto arms = device_.count(kArm);
    const auto processed = Clock::now();
    device_.send(kestrum::BusAddr::Dsp, 0xE5, kestrum::test::MevoSimulator::shot_text("PROCESSED"));
    ASSERT_TRUE(eventually([&] { return device_.count(kArm) > arms; }, 10s)) << "never re-armed\n" << program_->all();
    std::this_thread::sleep_until(processed + 3500ms);
    const int armed = armed_count();
    const auto saved = Clock::now();
    const auto answer = save("mevo.0", [](config::WrenfoldConfig& c) { c.mevo["0"].camera_mode = config::CameraMode::Fusion; });
    EXPECT_EQ(answer.body, R"({"restarted":["mevo.0"]})");
    ASSERT_TRUE(eventually([&] { return device_.connections() == 2; }, 20s)) << program_->all();
    const auto took = Clock::now() - saved;
    std::cout << "camera mode saved 3.5 s after a stray \"PROCESSED\": new connection after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_LT(took, 5s) << "the save was held";  // held, it would wait for the shot's 30 s bound
    ASSERT_TRUE(eventually([&] { return armed_count() > armed; }, 20s)) << program_->all();
    device_.send_shot();
    ASSERT_TRUE(eventually([&] { return first_log_->shots().size() >= 1; }, 20s)) << program_->all();
    shots_on(*first_log_);
    EXPECT_EQ(first_log_->shots().size(), 1u);
    EXPECT_EQ(program_->times_logged(
                  "a shot under way on mevo.0 was cut off before its result (the settings changed); it is lost"),
              1u)
        << program_->all();
}

// A "PROCESSED" alone, and the camera mode saved 2.9 s after it: the save waits for that shot
// only until the device is re-armed for want of its results (3 s), then opens the new
// connection. The results the device sends after that (3.3 s) find a session that no longer
// takes them: the shot is named once, with what ended its session, and is not at GSPro.
TEST_F(SaveOfTheMevo, ALoneProcessedWhoseResultsComeAfterASaveIsNamed) {
    constexpr std::uint8_t kShotAck = 0x69;
    launch();
    const auto acks = device_.count(kShotAck);
    const auto processed = Clock::now();
    device_.send(kestrum::BusAddr::Dsp, 0xE5, kestrum::test::MevoSimulator::shot_text("PROCESSED"));
    ASSERT_TRUE(eventually([&] { return device_.count(kShotAck) > acks; })) << program_->all();
    std::this_thread::sleep_until(processed + 2900ms);
    const auto answer = save("mevo.0", [](config::WrenfoldConfig& c) { c.mevo["0"].camera_mode = config::CameraMode::Fusion; });
    EXPECT_EQ(answer.body, R"({"restarted":["mevo.0"]})");
    ASSERT_TRUE(eventually([&] { return device_.connections() == 2; }, 20s)) << program_->all();
    const auto took = Clock::now() - processed;
    std::cout << "camera mode saved 2.9 s after a lone \"PROCESSED\": new connection "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after it\n";
    EXPECT_LT(took, 8s) << "the save was held past the re-arm";
    std::this_thread::sleep_until(processed + 3300ms);
    device_.send_results({.processed = false});
    const std::string named = "a shot under way on mevo.0 was cut off before its result (the settings changed); it is lost";
    ASSERT_TRUE(eventually([&] { return program_->logged(named); })) << program_->all();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(program_->times_logged(named), 1u) << program_->all();
    EXPECT_TRUE(first_log_->shots().empty());
}

// The camera mode saved while no shot is under way: the session restarts at once and the device,
// armed all along, takes a swing during the next handshake. A swing whose results come once the
// handshake is done reaches GSPro; one whose results come during it cannot be taken and is named,
// once, in a warning and an alert.
TEST_F(SaveOfTheMevo, ASwingDuringTheHandshakeAfterACameraModeSaveIsTakenOrNamed) {
    constexpr std::uint8_t kHardwareQuery = 0x48;
    launch();
    const auto queries = [](const std::vector<kestrum::RawFrame>& frames) {
        return std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.type_id == kHardwareQuery; });
    };
    // The next session's handshake waits on the DSP's hardware query until released.
    const auto save_and_hold_the_handshake = [&](config::CameraMode mode) {
        const auto before = queries(device_.received());
        device_.update([](kestrum::test::SimScript& s) { s.ignore_types = {kHardwareQuery}; });
        const auto answer = save("mevo.0", [&](config::WrenfoldConfig& c) { c.mevo["0"].camera_mode = mode; });
        EXPECT_EQ(answer.body, R"({"restarted":["mevo.0"]})");
        return device_.wait_for([&](const auto& frames) { return queries(frames) > before; }, 20s);
    };
    const auto release = [&] {
        device_.update([](kestrum::test::SimScript& s) { s.ignore_types.clear(); });
        device_.send(kestrum::BusAddr::Dsp, 0xC8, {0x01, 0x02, 0x03});
    };

    ASSERT_TRUE(save_and_hold_the_handshake(config::CameraMode::Fusion)) << program_->all();
    device_.send_trigger();
    release();
    ASSERT_TRUE(eventually([&] { return seen<message::ShotTrigger>() == 1; })) << program_->all();
    device_.send_results();
    ASSERT_TRUE(eventually([&] { return first_log_->shots().size() == 1; }, 20s)) << program_->all();
    // Then the session configures and arms the device.
    ASSERT_TRUE(eventually([&] { return armed_count() >= 2; }, 20s)) << program_->all();

    ASSERT_TRUE(save_and_hold_the_handshake(config::CameraMode::Standard)) << program_->all();
    device_.send_shot();
    const std::string text = "1 shot the device began during the handshake could not be taken and may be lost: mevo.0";
    EXPECT_TRUE(eventually([&] { return program_->logged("mevo: " + text); })) << program_->all();
    EXPECT_TRUE(eventually([&] {
        return dashboard_->received(R"({"actor":"mevo.0","event":{"kind":"alert","severity":"warn","message":")" +
                                    text + R"("}})");
    }));
    release();
    ASSERT_TRUE(eventually([&] { return armed_count() >= 3; }, 20s)) << program_->all();
    device_.send_shot();
    expect_every_shot_whole(2);
    const auto all = program_->all();
    EXPECT_EQ(all.find(text), all.rfind(text)) << "named twice\n" << all;
}

}  // namespace
