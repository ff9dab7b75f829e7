// The real program with a Mevo section pointed at the device simulator and a GSPro link
// pointed at a fake GSPro: the monitor becomes ready, a shot on the device reaches the
// simulator, and a whole session logged at debug level never shows the Wi-Fi password; a shot
// without its trigger, results that come seconds after their "PROCESSED", swings at a club
// change, a tee-height save or a camera save, and swings back to back reach GSPro once, and
// none of them is named as lost. The whole app in this process takes a flood of mode changes
// without flooding the device.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <string>

#include <map>
#include <thread>
#include <vector>

#include "app/src/runtime/actors/template_limiter.hpp"
#include "app/src/runtime/config/toml_writer.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/actor_harness.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/gspro_log.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/running_app.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "kestrum/src/timers.hpp"
#include "kestrum/tests/support/simulator.hpp"
#include "model/src/config/json_form.hpp"
#include "model/src/event_json.hpp"
#include "model/src/message_json.hpp"
#include "testing/ports.hpp"
#include "ui/tests/dashboard.hpp"
#include "ui/tests/web_client.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
namespace api = open_connect::api;

class MevoProgram : public TempDirTest {
protected:
    // One Mevo at the simulator, one GSPro link to the fake GSPro.
    void write_config(const kestrum::test::MevoSimulator& device, FakeSimulator& gspro) {
        config::WrenfoldConfig config;
        config::MevoSection mevo{.name = "Mevo"};
        mevo.address = "127.0.0.1:" + std::to_string(device.port());
        config.mevo.emplace("0", mevo);
        config::GsProSection link{.name = "GSPro"};
        link.address = gspro.address().to_string();
        config.gspro.emplace("0", link);
        spit(dir_ / "config.toml", config::to_toml(config));
    }
};

TEST_F(MevoProgram, ShotFromTheDeviceReachesGsPro) {
    kestrum::test::MevoSimulator device;
    FakeSimulator gspro;
    write_config(device, gspro);

    Program program(dir_, Program::headless(dir_ / "config.toml"), {"WRENFOLD_LOG=wrenfold=debug"});
    auto peer = gspro.accept();
    ASSERT_TRUE(peer) << "the GSPro link never dialled";

    // The link tells GSPro once the Mevo is armed.
    const auto next_message = [&]() -> std::optional<api::GsProMessage> {
        auto received = peer->next(10s);
        if (!received) return std::nullopt;
        auto message = json::from_text<api::GsProMessage>(received->text);
        EXPECT_TRUE(message) << received->text;
        return message ? std::optional(*message) : std::nullopt;
    };
    for (;;) {
        const auto message = next_message();
        ASSERT_TRUE(message) << "GSPro never heard that the monitor is ready\n" << program.all();
        if (message->shot_data_options.is_heart_beat && message->shot_data_options.launch_monitor_is_ready) break;
    }

    device.send_shot();
    std::optional<api::GsProMessage> shot;
    while (!shot) {
        const auto message = next_message();
        ASSERT_TRUE(message) << "no shot at the simulator\n" << program.all();
        if (!message->shot_data_options.is_heart_beat) shot = message;
    }
    EXPECT_EQ(shot->shot_number, 1u);
    EXPECT_NEAR(shot->ball_data.speed, 67.2 * 2.23694, 0.01);
    EXPECT_NEAR(*shot->ball_data.carry_distance, 180.5 / 0.9144, 0.01);
    EXPECT_EQ(shot->ball_data.hla, 1.5);  // the device's azimuth, sign inverted
    EXPECT_TRUE(shot->shot_data_options.contains_ball_data);
    EXPECT_TRUE(shot->shot_data_options.contains_club_data);

    EXPECT_EQ(program.interrupt(), 0);
    EXPECT_TRUE(program.logged("device identity: FS-Mevo-4711"));
    EXPECT_TRUE(program.logged("send >> "));  // the debug taps were on
    EXPECT_FALSE(program.logged("fairway-secret"));
}

// The device sends 300 status frames back to back, then a shot: the status never holds up the
// shot, which reaches GSPro within a second of the device sending it, whole and once.
TEST_F(MevoProgram, ABurstOfStatusHoldsUpNoShot) {
    constexpr int kStatusFrames = 300;
    kestrum::test::MevoSimulator device;
    FakeSimulator gspro;
    write_config(device, gspro);

    Program program(dir_, Program::headless(dir_ / "config.toml"));
    // Starting takes seconds in the sanitizer build on a busy machine.
    auto peer = gspro.accept(30s);
    ASSERT_TRUE(peer) << "the GSPro link never dialled";
    ASSERT_TRUE(next_sent(*peer, says_ready, 30s)) << "GSPro never heard that the monitor is ready\n" << program.all();

    for (int i = 0; i < kStatusFrames; ++i)
        device.send(kestrum::BusAddr::Dsp, 0xAA, kestrum::test::MevoSimulator::dsp_status(6, static_cast<std::uint8_t>(i % 100)));
    const auto sent = Clock::now();
    device.send_shot();
    const auto shot = next_sent(*peer, is_shot, 30s);
    ASSERT_TRUE(shot) << "no shot at the simulator\n" << program.all();
    const auto took = shot->at - sent;
    std::cout << "shot at GSPro " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after it left the device, behind " << kStatusFrames << " status frames\n";
    EXPECT_LT(took, 1s);
    const auto& whole = shot->message;
    EXPECT_EQ(whole.shot_number, 1u);
    EXPECT_NEAR(whole.ball_data.speed, 67.2 * 2.23694, 0.01);
    EXPECT_NEAR(*whole.ball_data.carry_distance, 180.5 / 0.9144, 0.01);
    EXPECT_TRUE(whole.shot_data_options.contains_ball_data);
    EXPECT_TRUE(whole.shot_data_options.contains_club_data);
    // Once: only heartbeats follow.
    EXPECT_FALSE(next_sent(*peer, is_shot, 1s)) << "a second shot";
    EXPECT_EQ(device.connections(), 1u);
    EXPECT_EQ(program.interrupt(), 0);
}

// Dashboards on several hosts flip the shot mode as fast as they can while the Mevo is armed,
// and the flood's last message asks for full swing. The device is slow to answer, as a real
// one is while it reconfigures: every change that comes meanwhile merges into the latest, so
// the device gets one reconfiguration at a time (a handful, however many changes come) and
// ends in the last mode asked for, the session stays up, and the mode lines stay within the
// limiter's burst and rate.
class MevoModeFlood : public RunningAppTest {
protected:
    void SetUp() override {
        RunningAppTest::SetUp();
        log::set_filter("wrenfold=info");
    }
};

TEST_F(MevoModeFlood, DeviceGetsOneReconfigurationAtATimeAndEndsInTheLastMode) {
    using config::ShotDetectionMode;
    constexpr std::string_view kTarget = "wrenfold::actors::mevo";
    constexpr int kFlood = 10'000;
    constexpr std::uint8_t kModeCommand = 0xA5, kArmCommand = 0xB0;
    const kestrum::Bytes kOutdoor{2, 0, 9};
    log::Capture capture;
    kestrum::test::MevoSimulator device;
    config::WrenfoldConfig config;
    config::MevoSection mevo{.name = "Mevo"};
    mevo.address = "127.0.0.1:" + std::to_string(device.port());
    config.mevo.emplace("0", mevo);
    start(config);
    ASSERT_TRUE(probe_->next([](const message::WrenfoldMessage& m) {
        const auto* t = std::get_if<message::DeviceTelemetry>(&m.event);
        return m.actor == "mevo.0" && t && t->telemetry && t->telemetry->count("ready") &&
               t->telemetry->at("ready") == "true";
    })) << "the Mevo never armed";
    const auto frames_before = device.received().size();
    const auto modes_before = device.count(kModeCommand);

    device.update([](kestrum::test::SimScript& s) { s.stop_reading = true; });
    const auto flood_start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFlood; ++i) {
        const auto mode = i + 1 == kFlood ? ShotDetectionMode::Full
                          : i % 2 == 0    ? ShotDetectionMode::Putting
                                          : ShotDetectionMode::Chipping;
        tester_->send(message::WrenfoldMessage(message::SetDetectionMode{mode, std::nullopt}));
    }
    device.update([](kestrum::test::SimScript& s) { s.stop_reading = false; });

    // Settled: since the flood, the last mode command is full swing and an arm followed it.
    const auto settled = [&](const std::vector<kestrum::RawFrame>& frames) {
        const auto since = frames.rend() - static_cast<std::ptrdiff_t>(frames_before);
        const auto mode = std::find_if(frames.rbegin(), since, [&](const auto& f) { return f.type_id == kModeCommand; });
        if (mode == since || mode->payload != kOutdoor) return false;
        return std::any_of(frames.rbegin(), mode, [&](const auto& f) {
            return f.type_id == kArmCommand && f.payload.size() > 1 && f.payload[1] == 1;
        });
    };
    ASSERT_TRUE(device.wait_for(settled, 120s)) << "the device never reached the last mode";
    const auto elapsed = std::chrono::steady_clock::now() - flood_start;

    const auto modes = device.count(kModeCommand) - modes_before;
    const auto frames = device.received().size() - frames_before;
    std::cout << "mode flood of " << kFlood << ": " << modes << " reconfigurations, " << frames
              << " frames to the device\n";
    // The change that went at once, the latest one merged while it ran, and at most one more
    // for changes the actor read only after the second was queued.
    EXPECT_GE(modes, 1u);
    EXPECT_LE(modes, 3u);
    EXPECT_EQ(device.connections(), 1u);
    const auto records = capture.records();
    EXPECT_FALSE(std::any_of(records.begin(), records.end(), [&](const log::Record& r) {
        return r.target == kTarget && r.message.starts_with("session error");
    }));

    // Each template passes a burst, then one line per refill.
    constexpr std::array kModeTemplates{"mode change: ", "deferred mode change to ", "applying deferred mode change to "};
    const auto mode_lines = std::count_if(records.begin(), records.end(), [&](const log::Record& r) {
        return r.target == kTarget && std::any_of(kModeTemplates.begin(), kModeTemplates.end(), [&](const char* t) {
                   return r.message.starts_with(t);
               });
    });
    const actors::LimiterSettings limits;
    const auto per_template = static_cast<long>(limits.burst) + 1 + static_cast<long>(elapsed / limits.refill);
    std::cout << "mode lines: " << mode_lines << " in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
    // Four templates: the change, the deferral, its drop and its application.
    EXPECT_LE(mode_lines, 4 * per_template);
    running_->shutdown();
}

// The program with a web server, a Mevo whose simulator is busy with each shot as a device is,
// and a GSPro link to a fake GSPro that answers its shots.
class MevoSwings : public TempDirTest {
protected:
    static constexpr std::uint8_t kArm = 0xB0;

    static kestrum::test::SimScript busy_device() {
        kestrum::test::SimScript script;
        script.busy_in_shot = true;
        return script;
    }
    static std::ptrdiff_t arms(const std::vector<kestrum::RawFrame>& frames, std::uint8_t arm) {
        return std::count_if(frames.begin(), frames.end(), [&](const kestrum::RawFrame& f) {
            return f.type_id == kArm && f.payload.size() > 1 && f.payload[1] == arm;
        });
    }
    static double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

    void launch() {
        web_port_ = free_port();
        config::WrenfoldConfig config;
        config.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(web_port_)};
        config::MevoSection mevo{.name = "Mevo"};
        mevo.address = "127.0.0.1:" + std::to_string(device_.port());
        config.mevo.emplace("0", mevo);
        config.gspro["0"] = config::GsProSection::defaults();
        config.gspro["0"].address = gspro_.address().to_string();
        ASSERT_TRUE(state::store::save_to(dir_ / "config.toml", config));
        program_.emplace(dir_, Program::headless(dir_ / "config.toml"));
        auto peer = gspro_.accept(30s);
        ASSERT_TRUE(peer) << "the GSPro link never dialled\n" << program_->all();
        log_.emplace(std::move(*peer), GsProLog::Answers::Shots);
        ASSERT_TRUE(eventually([&] { return log_->heard_ready(); }, 30s)) << "the Mevo never armed\n" << program_->all();
        dashboard_.emplace(web_port_);
        ASSERT_TRUE(eventually([&] { return !dashboard_->texts().empty(); })) << program_->all();
    }

    // The device swings and its results follow: false when it was not armed.
    bool swing() {
        if (!device_.send_trigger()) return false;
        device_.send_results();
        return true;
    }
    // A "PROCESSED" that nothing follows.
    void stray_processed() {
        device_.send(kestrum::BusAddr::Dsp, 0xE5, kestrum::test::MevoSimulator::shot_text("PROCESSED"));
    }
    // Milliseconds until GSPro has been sent `n` shots in all; none when it was not in time.
    std::optional<double> at_gspro(std::size_t n, Clock::time_point since) {
        if (!eventually([&] { return log_->shots().size() >= n; }, 20s)) return std::nullopt;
        return std::chrono::duration<double, std::milli>(log_->shots()[n - 1].at - since).count();
    }

    // Shots 1 to `n` each reached GSPro, the feed and /api/shots once, whole; on one connection,
    // and nothing named, stale or reconnected.
    void expect_every_shot_once(std::uint32_t n) {
        std::map<std::uint32_t, int> once, gspro, feed, history;
        for (std::uint32_t i = 1; i <= n; ++i) once[i] = 1;
        ASSERT_TRUE(eventually([&] { return log_->shots().size() >= n; }, 20s)) << program_->all();
        for (const auto& sent : log_->shots()) {
            ++gspro[sent.message.shot_number];
            EXPECT_NEAR(sent.message.ball_data.speed, 67.2 * 2.23694, 0.01);
            EXPECT_TRUE(sent.message.shot_data_options.contains_club_data);
        }
        const auto finished = [&] {
            feed.clear();
            for (const auto& text : messages_of(*dashboard_, "mevo.0"))
                if (auto m = message::read_message(text))
                    if (const auto* f = std::get_if<message::ShotFinished>(&m->event)) ++feed[f->key.shot_number];
            return feed.size() >= n;
        };
        EXPECT_TRUE(eventually(finished));
        const auto listed = json::from_text<std::vector<event::ShotData>>(get(web_port_, "/api/shots").body);
        ASSERT_TRUE(listed);
        for (const auto& shot : *listed)
            if (shot.actor == "mevo.0") ++history[shot.shot_number];
        EXPECT_EQ(gspro, once);
        EXPECT_EQ(feed, once);
        EXPECT_EQ(history, once);
        EXPECT_EQ(device_.connections(), 1u);
        const auto all = program_->all();
        for (const char* fault :
             {"no events for", "could not be taken", "may not have reached", "is lost", "no flight result"})
            EXPECT_EQ(all.find(fault), std::string::npos) << fault << "\n" << all;
    }

    kestrum::test::MevoSimulator device_{busy_device()};
    FakeSimulator gspro_;
    std::uint16_t web_port_ = 0;
    std::optional<Program> program_;
    std::optional<GsProLog> log_;
    std::optional<Dashboard> dashboard_;
};

// The Mevo sends a shot's results with no "BALL TRIGGER" before them; then a "PROCESSED" that
// nothing follows and a swing 2 s later; then another stray "PROCESSED", which the program ends
// by re-arming the device 3 s later, and a swing after that.
TEST_F(MevoSwings, AShotWithoutItsTriggerIsTakenAndAStrayProcessedCostsNothing) {
    launch();
    auto sent = Clock::now();
    device_.send_results();
    const auto untriggered = at_gspro(1, sent);
    ASSERT_TRUE(untriggered) << "the shot without its trigger never reached GSPro\n" << program_->all();

    stray_processed();
    std::this_thread::sleep_for(2s);
    sent = Clock::now();
    ASSERT_TRUE(swing());
    const auto after_stray = at_gspro(2, sent);
    ASSERT_TRUE(after_stray) << "the swing after a stray \"PROCESSED\" never reached GSPro\n" << program_->all();

    const auto armed_before = arms(device_.received(), 1);
    const auto stray = Clock::now();
    stray_processed();
    ASSERT_TRUE(device_.wait_for([&](const auto& frames) { return arms(frames, 1) > armed_before; }))
        << "never re-armed\n" << program_->all();
    const auto rearmed = ms_since(stray);
    sent = Clock::now();
    ASSERT_TRUE(swing());
    const auto after_rearm = at_gspro(3, sent);
    ASSERT_TRUE(after_rearm) << program_->all();
    std::cout << std::fixed << std::setprecision(1) << "at GSPro: the shot without its trigger " << *untriggered << " ms after its results, the swing 2 s "
              << "after a stray \"PROCESSED\" " << *after_stray << " ms after it; re-armed " << rearmed
              << " ms after another, the next swing at GSPro " << *after_rearm << " ms after it\n";
    expect_every_shot_once(3);
    EXPECT_EQ(program_->interrupt(), 0);
}

// GSPro changes the club to the putter as the ball is hit: the disarm for putting reaches the
// Mevo as it takes the swing, and a device busy with a shot leaves it unanswered. The swing
// reaches GSPro once, the Mevo is armed in putting moments after the shot's results, and a swing
// 3 s after the first reaches GSPro once.
TEST_F(MevoSwings, ASwingAtAClubChangeToThePutterIsTakenAndTheMevoArmedForPutting) {
    launch();
    const auto disarms = arms(device_.received(), 0);
    device_.update([](kestrum::test::SimScript& s) { s.ignore_types = {kArm}; });
    log_->send(R"({"Code":201,"Message":"GSPro Player Information","Player":{"Handed":"RH","Club":"PT"}})");
    ASSERT_TRUE(device_.wait_for([&](const auto& frames) { return arms(frames, 0) > disarms; }))
        << "no disarm for putting\n" << program_->all();
    const auto swung = Clock::now();
    ASSERT_TRUE(device_.send_trigger());
    device_.update([](kestrum::test::SimScript& s) { s.ignore_types.clear(); });
    std::this_thread::sleep_until(swung + 50ms);  // the results follow the trigger
    device_.send_results();

    // Armed for putting: the putting mode, then an arm.
    const auto armed_for_putting = [](const std::vector<kestrum::RawFrame>& frames) {
        const auto mode = std::find_if(frames.rbegin(), frames.rend(), [](const auto& f) { return f.type_id == 0xA5; });
        return mode != frames.rend() && mode->payload == kestrum::Bytes{2, 0, 3} &&
               std::any_of(frames.rbegin(), mode, [](const auto& f) {
                   return f.type_id == kArm && f.payload.size() > 1 && f.payload[1] == 1;
               });
    };
    ASSERT_TRUE(device_.wait_for(armed_for_putting, 20s)) << program_->all();
    const auto armed = ms_since(swung);
    const auto first = at_gspro(1, swung);
    ASSERT_TRUE(first) << "the swing never reached GSPro\n" << program_->all();

    std::this_thread::sleep_until(swung + 3s);
    const auto next = Clock::now();
    ASSERT_TRUE(swing()) << "the Mevo was not armed 3 s after the swing\n" << program_->all();
    const auto second = at_gspro(2, next);
    ASSERT_TRUE(second) << program_->all();
    std::cout << std::fixed << std::setprecision(1) << "swing at the club change at GSPro " << *first << " ms after it, the Mevo armed for putting "
              << armed << " ms after it; the swing 3 s later at GSPro " << *second << " ms after it\n";
    expect_every_shot_once(2);
    EXPECT_TRUE(program_->logged("armed -- mode=putting(3) -- waiting for shots"));
    EXPECT_EQ(program_->interrupt(), 0);
}


// The Mevo's results come 3.5 s after its "PROCESSED" following its trigger (the device, busy with
// the shot, leaves the re-arm 3 s after the "PROCESSED" unanswered), then 5 s after a "PROCESSED"
// without its trigger (the device takes that re-arm). Each reaches GSPro, the feed and /api/shots
// once and whole, with no alert, and so does a swing after them.
TEST_F(MevoSwings, ResultsThatComeSecondsAfterTheirProcessedReachGSProOnce) {
    launch();
    ASSERT_TRUE(device_.send_trigger());
    stray_processed();
    std::this_thread::sleep_for(3500ms);
    auto sent = Clock::now();
    device_.send_results({.processed = false});
    const auto triggered = at_gspro(1, sent);
    ASSERT_TRUE(triggered) << "the results 3.5 s after their \"PROCESSED\" never reached GSPro\n" << program_->all();

    const auto armed_before = arms(device_.received(), 1);
    const auto processed = Clock::now();
    stray_processed();
    ASSERT_TRUE(device_.wait_for([&](const auto& frames) { return arms(frames, 1) > armed_before; }))
        << "never re-armed\n" << program_->all();
    const auto rearmed = ms_since(processed);
    std::this_thread::sleep_until(processed + 5s);
    sent = Clock::now();
    device_.send_results({.processed = false});
    const auto untriggered = at_gspro(2, sent);
    ASSERT_TRUE(untriggered) << "the results 5 s after their \"PROCESSED\" never reached GSPro\n" << program_->all();

    sent = Clock::now();
    ASSERT_TRUE(swing()) << "the Mevo was not armed after the late results\n" << program_->all();
    const auto after = at_gspro(3, sent);
    ASSERT_TRUE(after) << program_->all();
    std::cout << std::fixed << std::setprecision(1) << "at GSPro: results 3.5 s after their \"PROCESSED\" "
              << *triggered << " ms after they came; re-armed " << rearmed << " ms after a \"PROCESSED\" without its trigger, its "
              << "results 5 s after it at GSPro " << *untriggered << " ms after they came; the next swing "
              << *after << " ms after it\n";
    expect_every_shot_once(3);
    EXPECT_EQ(program_->interrupt(), 0);
}

// The golfer swings six times, 50 ms apart, each swing's results coming 50 ms after its trigger,
// on a Mevo that takes each swing: the next shot begins while the last one's end is under way.
// Every shot reaches GSPro, the feed and /api/shots once and whole, and none is named as lost, not
// even once the time a shot takes to begin has passed.
TEST_F(MevoSwings, SixSwings50MsApartEachReachGSProOnce) {
    device_.update([](kestrum::test::SimScript& s) { s.busy_in_shot = false; });
    launch();
    const auto first = Clock::now();
    for (int i = 0; i < 6; ++i) {
        const auto at = first + i * 50ms;
        std::this_thread::sleep_until(at);
        ASSERT_TRUE(device_.send_trigger());
        std::this_thread::sleep_until(at + 50ms);
        device_.send_results();
    }
    const auto all = at_gspro(6, first);
    ASSERT_TRUE(all) << "not every swing reached GSPro\n" << program_->all();
    std::cout << std::fixed << std::setprecision(1) << "six swings 50 ms apart: the sixth at GSPro " << *all
              << " ms after the first swing\n";
    std::this_thread::sleep_until(first + 300ms + kestrum::Timers{}.arrival + 500ms);
    expect_every_shot_once(6);
    EXPECT_EQ(program_->interrupt(), 0);
}

// What changes the Mevo's settings as the golfer swings.
enum class Change { Club, TeeHeight, CameraMode };

// A swing 0, 1, 2, 5, 10 and 20 ms after GSPro changes the club (the shot mode flips between full
// swing and putting), after the tee height is saved, or after the camera mode is saved (the session
// starts again), a second apart, on a Mevo that takes each swing, its results 50 ms after its
// trigger: each swing reaches GSPro once and whole and is never named as lost, not even once the
// time a shot takes to begin has passed. A camera save starts a new session, whose handshake cannot
// take a shot: a swing whose results come during it (on a busy machine) is named once, with the
// monitor's id, and never reaches GSPro.
class MevoSwingAtAChange : public MevoSwings, public ::testing::WithParamInterface<Change> {
protected:
    HttpResponse save(const std::function<void(config::WrenfoldConfig&)>& change) {
        auto posted = config::read_json(get(web_port_, "/api/settings").body);
        EXPECT_TRUE(posted);
        if (!posted) return {};
        change(*posted);
        return post_json(web_port_, "/api/settings?scope=mevo.0", config::to_json(*posted));
    }
    // How often the program has logged `text` so far.
    std::size_t logged(std::string_view text) const {
        const auto all = program_->all();
        std::size_t n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
};

TEST_P(MevoSwingAtAChange, EverySwingReachesGSProOnceAndNoneIsNamed) {
    device_.update([](kestrum::test::SimScript& s) { s.busy_in_shot = false; });
    launch();
    const std::array delays{0ms, 1ms, 2ms, 5ms, 10ms, 20ms};
    Clock::time_point last_swing;
    const auto began = Clock::now();
    for (std::size_t round = 0; round < delays.size(); ++round) {
        SCOPED_TRACE(round);
        std::this_thread::sleep_until(began + round * 1s);  // a golfer's pace
        const auto shots = log_->shots().size();
        const auto armed = logged("armed -- mode=");
        const auto named = logged("could not be taken");
        switch (GetParam()) {
            case Change::Club:
                log_->send(fmt::format(R"({{"Code":201,"Message":"GSPro Player Information","Player":{{"Handed":"RH","Club":"{}"}}}})",
                                       round % 2 == 0 ? "PT" : "DR"));
                break;
            case Change::TeeHeight: {
                const double inches = 2.0 + 0.5 * static_cast<double>(round);
                EXPECT_EQ(save([&](config::WrenfoldConfig& c) { c.mevo["0"].tee_height = orvane::units::Distance::Inches(inches); })
                              .status,
                          200);
                break;
            }
            case Change::CameraMode: {
                const auto mode = round % 2 == 0 ? config::CameraMode::Fusion : config::CameraMode::Standard;
                EXPECT_EQ(save([&](config::WrenfoldConfig& c) { c.mevo["0"].camera_mode = mode; }).status, 200);
                break;
            }
        }
        std::this_thread::sleep_for(delays[round]);
        last_swing = Clock::now();
        ASSERT_TRUE(device_.send_trigger());
        std::this_thread::sleep_until(last_swing + 50ms);
        device_.send_results();
        // The shot at GSPro (or named), and the device armed again after the change.
        ASSERT_TRUE(eventually([&] {
            const bool told = log_->shots().size() > shots || logged("could not be taken") > named;
            return told && logged("armed -- mode=") > armed;
        }, 20s)) << program_->all();
    }
    std::this_thread::sleep_until(last_swing + kestrum::Timers{}.arrival + 500ms);

    const auto all = program_->all();
    const auto gspro = log_->shots().size();
    const auto named = logged("could not be taken");
    std::cout << "swings at a change: " << gspro << " of " << delays.size() << " at GSPro, " << named << " named\n";
    EXPECT_EQ(gspro + named, delays.size()) << all;
    if (GetParam() != Change::CameraMode) {
        EXPECT_EQ(gspro, delays.size()) << all;
    }
    if (named > 0) {
        const auto during_the_handshake =
            logged("1 shot the device began during the handshake could not be taken and may be lost: mevo.0");
        EXPECT_EQ(during_the_handshake, named) << all;
    }
    for (const auto& sent : log_->shots()) {
        EXPECT_NEAR(sent.message.ball_data.speed, 67.2 * 2.23694, 0.01);
        EXPECT_TRUE(sent.message.shot_data_options.contains_club_data);
    }
    for (const char* fault : {"no events for", "may not have reached", "is lost", "no flight result", "session error"})
        EXPECT_EQ(all.find(fault), std::string::npos) << fault << "\n" << all;
    EXPECT_EQ(program_->interrupt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, MevoSwingAtAChange,
                         ::testing::Values(Change::Club, Change::TeeHeight, Change::CameraMode), [](const auto& info) {
                             switch (info.param) {
                                 case Change::Club: return "Club";
                                 case Change::TeeHeight: return "TeeHeight";
                                 case Change::CameraMode: return "CameraMode";
                             }
                             return "";
                         });

}  // namespace
