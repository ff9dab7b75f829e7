// The real program on a fake org.bluez with an R10 or a Square whose next write hangs, so that
// the session ends on the write's time-out, and whose Disconnect then takes 3 s (BlueZ busy: the
// program lets go after 2 s) while the device, still connected, goes on reporting. What it
// reports meanwhile is read like what came before the end; a stop or a removal ends that.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/src/runtime/config/toml_writer.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/gspro_log.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "ble/src/fake_bluez/private_bus.hpp"
#include "ble/src/fake_bluez/service.hpp"
#include "model/src/config/json_form.hpp"
#include "palvory/tests/r10_peripheral.hpp"
#include "quindle/tests/omni.hpp"
#include "testing/ports.hpp"
#include "testing/wait.hpp"
#include "ui/tests/web_client.hpp"

// Named: the program's tests share one unit.
namespace ble_release_tests {
namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;

// Under sanitizers on a small machine the program takes seconds to start, search and connect.
constexpr auto kSlow = 60s;
constexpr double kMphPerMps = 2.2369362920544;

enum class Device { R10, Square };
// What follows the shot sent during the Disconnect wait: nothing, Ctrl-C or the section's removal.
enum class Then { Nothing, CtrlC, Removal };

struct ReleaseCase {
    Device device;
    std::chrono::milliseconds at;  // the shot, this far into the Disconnect wait (or the next search)
    Then then;
    // The Disconnect hangs 8 s instead of 3 s, and the shot comes `at` into the next session's
    // search (the R10's scans 10 s before it takes a device).
    bool in_next_search = false;
    // A save before the shot (BleReleaseSave): one that keeps the section on the device, or one
    // that points it at another.
    enum class Save { None, Kept, Moved } save = Save::None;
};

std::string case_name(const ::testing::TestParamInfo<ReleaseCase>& info) {
    const auto& c = info.param;
    static constexpr const char* then[] = {"", "_CtrlC", "_Removal"};
    return std::string(c.device == Device::R10 ? "R10" : "Square") + "_ShotAfter" + std::to_string(c.at.count()) +
           "ms" + (c.in_next_search ? "_InTheNextSearch" : "") + then[static_cast<int>(c.then)];
}

void PrintTo(const ReleaseCase& c, std::ostream* os) {
    *os << case_name(::testing::TestParamInfo<ReleaseCase>(c, 0));
}

class BleRelease : public TempDirTest, public ::testing::WithParamInterface<ReleaseCase> {
protected:
    static constexpr const char* kR10 = "AA:BB:CC:DD:EE:FF";
    static constexpr const char* kSquare = "AA:BB:CC:DD:EE:01";

    void SetUp() override {
        TempDirTest::SetUp();
        alarm(240);  // every wait below is bounded; this bounds the test as a whole
        auto started = ble::fake_bluez::PrivateBus::start();
        ASSERT_TRUE(started) << started.error().text();
        bus_ = std::move(*started);
        world_->add_adapter({.id = "hci0"});
        if (r10()) r10_.emplace(world_);
        else omni_.emplace(world_);
        auto service = ble::fake_bluez::Service::start(world_, bus_->address());
        ASSERT_TRUE(service) << service.error().text();
        service_ = std::move(*service);

        config::WrenfoldConfig config;
        if (r10()) config.r10.emplace("0", config::R10Section{"R10", std::nullopt});
        else config.square.emplace("0", config::SquareSection{.name = "Omni", .address = kSquare});
        config::GsProSection gspro;
        gspro.name = "GSPro";
        gspro.address = simulator_.address().to_string();
        config.gspro.emplace("0", gspro);
        web_port_ = free_port();
        config.webserver.emplace("0", config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(web_port_)});
        std::ofstream(dir_ / "config.toml") << config::to_toml(config);
        program_.emplace(dir_, Program::headless(dir_ / "config.toml"),
                         std::vector<std::string>{"WRENFOLD_LOG=wrenfold=info",
                                                  "DBUS_SYSTEM_BUS_ADDRESS=" + bus_->address()});
        auto link = simulator_.accept(kSlow);
        ASSERT_TRUE(link) << "the GSPro link never dialled\n" << program_->all();
        gspro_.emplace(std::move(*link), GsProLog::Answers::Every);  // as GSPro, heartbeats too: nothing in doubt
        // The R10's search scans for its full 10 s before it connects.
        ASSERT_TRUE(eventually([&] { return armed_sessions() == 1; }, kSlow)) << program_->all();
    }
    void TearDown() override {
        program_.reset();
        gspro_.reset();
        service_.reset();
        bus_.reset();
        TempDirTest::TearDown();
        alarm(0);
    }

    bool r10() const { return GetParam().device == Device::R10; }
    const char* device_id() const { return r10() ? kR10 : kSquare; }
    std::string section() const { return r10() ? "r10.0" : "square.0"; }

    std::size_t armed_sessions() const {
        return program_->times_logged(r10() ? "armed \u2014 waiting for shots" : "armed with 7i");
    }

    // A shot of `speed` m/s, whole (the Square's club report comes when the session asks for it).
    void shoot(float speed, std::uint32_t id) {
        if (r10()) {
            r10_->shot({.shot_id = id,
                        .ball = palvory::test::ShotValues::Ball{speed, 12.5, -1.5, 0, 3000},
                        .club = palvory::test::ShotValues::Club{45, 1.5, -2.5, -3}});
        } else {
            omni_->shoot(quindle::testing::ball_frame(speed, 12.5, -1.5, 3000, 2900, 300),
                         quindle::testing::club_frame({.path = 2.0, .face = -1.0, .speed = 40.0}));
        }
    }

    // The R10's acknowledgements the device has had.
    std::size_t acknowledgements() const {
        const auto frames = r10_->host_frames();
        return static_cast<std::size_t>(std::count(frames.begin(), frames.end(), palvory::gfdi::kResponse));
    }

    // The device's next write gets no answer, so the session ends on its time-out, and the
    // session's Disconnect takes `disconnect`; returns when that Disconnect was asked for.
    std::optional<std::chrono::steady_clock::time_point> fail_the_session(std::chrono::milliseconds disconnect) {
        const int disconnects = world_->calls(ble::fake::Op::Disconnect);
        world_->inject({.op = ble::fake::Op::Disconnect, .target = device_id(), .delay = disconnect});
        world_->inject({.op = ble::fake::Op::Write, .target = device_id(), .delay = 120s});
        const int writes = world_->calls(ble::fake::Op::Write);
        if (r10()) r10_->state(1);  // acknowledged with a write; the Square's next heartbeat comes by itself
        EXPECT_TRUE(eventually([&] { return world_->calls(ble::fake::Op::Write) > writes; }, kSlow)) << program_->all();
        if (!eventually([&] { return world_->calls(ble::fake::Op::Disconnect) > disconnects; }, kSlow)) {
            ADD_FAILURE() << "the session never let the device go\n" << program_->all();
            return std::nullopt;
        }
        return std::chrono::steady_clock::now();
    }

    // What GSPro was sent: each shot's ball speed (m/s, rounded) and number.
    std::vector<std::pair<long, std::uint32_t>> shots() const {
        std::vector<std::pair<long, std::uint32_t>> out;
        for (const auto& shot : gspro_->shots())
            out.emplace_back(std::lround(shot.message.ball_data.speed / kMphPerMps), shot.message.shot_number);
        return out;
    }

    void expect_nothing_named() const {
        EXPECT_FALSE(program_->logged("it is lost")) << program_->all();
        EXPECT_FALSE(program_->logged("may not have reached GSPro")) << program_->all();
        EXPECT_FALSE(program_->logged("did not end in time")) << program_->all();
    }

    static long long ms(std::chrono::steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }

    std::unique_ptr<ble::fake_bluez::PrivateBus> bus_;  // outlives the service
    std::shared_ptr<ble::fake::World> world_ = std::make_shared<ble::fake::World>();
    std::optional<palvory::test::R10Peripheral> r10_;
    std::optional<quindle::testing::Omni> omni_;
    std::unique_ptr<ble::fake_bluez::Service> service_;
    FakeSimulator simulator_;
    std::uint16_t web_port_ = 0;
    std::optional<Program> program_;
    std::optional<GsProLog> gspro_;
};

// A shot while the session runs, then the write that hangs, and a shot `at` into the Disconnect
// wait (or into the next session's search, the device still connected): it reaches GSPro once,
// numbered after the session's own (a Square ball without club
// data: its club report can no longer be asked for). Then nothing more: a copy would have come
// by the time the next session is armed. With Ctrl-C or the section's removal after it, the
// program exits (or answers) within the Disconnect's 2 s bound, and a shot the device sends
// half a second after the stop (which the section sees within 0.1 s) is not taken.
TEST_P(BleRelease, AShotWhileTheDeviceIsLetGoReachesGSProOnce) {
    const auto& c = GetParam();
    const std::size_t acknowledged = r10() ? acknowledgements() : 0;
    shoot(50, 1);
    ASSERT_TRUE(eventually([&] { return gspro_->shots().size() == 1; }, kSlow)) << program_->all();
    // The shot's own write (the R10's acknowledgement; the Square's club request came before its
    // club report) is not the one that hangs.
    if (r10()) ASSERT_TRUE(eventually([&] { return acknowledgements() > acknowledged; })) << program_->all();

    const auto asked = fail_the_session(c.in_next_search ? 8s : 3s);
    ASSERT_TRUE(asked);
    auto from = *asked;
    if (c.in_next_search) {
        ASSERT_TRUE(eventually([&] { return program_->times_logged("searching for Garmin R10") == 2; }, kSlow))
            << program_->all();
        from = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_until(from + c.at);
    if (c.in_next_search) ASSERT_TRUE(world_->connected(device_id())) << "the Disconnect came before the shot";
    shoot(60, 2);
    const bool arrived = eventually([&] { return gspro_->shots().size() == 2; }, 10s);
    std::cout << case_name(::testing::TestParamInfo<ReleaseCase>(c, 0)) << ": the shot "
              << (arrived ? "at GSPro " + std::to_string(ms(gspro_->shots().back().at - from - c.at)) + " ms after it was sent"
                          : std::string("not at GSPro"))
              << (program_->logged("it is lost") ? ", named" : ", not named") << "\n";
    ASSERT_TRUE(arrived) << program_->all();
    const auto sent = gspro_->shots().back().message;
    EXPECT_EQ(sent.shot_data_options.contains_club_data, r10());
    EXPECT_EQ(sent.ball_data.back_spin, r10() ? 3000 : 2900);

    switch (c.then) {
        case Then::Nothing:
            ASSERT_TRUE(eventually([&] { return armed_sessions() == 2; }, kSlow)) << program_->all();
            EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
            break;
        case Then::CtrlC: {
            const auto began = std::chrono::steady_clock::now();
            program_->signal(SIGINT);
            ASSERT_TRUE(eventually([&] { return program_->logged("shutting down..."); })) << program_->all();
            std::this_thread::sleep_for(500ms);
            shoot(70, 3);
            const auto status = program_->wait_exit(kSlow);
            const auto took = std::chrono::steady_clock::now() - began;
            std::cout << "  Ctrl-C " << ms(began - *asked) << " ms into the Disconnect: exit after " << ms(took) << " ms\n";
            EXPECT_EQ(status, 0) << program_->all();
            EXPECT_LT(took, 2s + 2s);  // the Disconnect's bound, and room for a busy machine
            break;
        }
        case Then::Removal: {
            const auto began = std::chrono::steady_clock::now();
            auto live = config::read_json(get(web_port_, "/api/settings").body);
            ASSERT_TRUE(live);
            if (r10()) live->r10.erase("0");
            else live->square.erase("0");
            std::thread device([&] {
                if (!eventually([&] { return program_->logged("stopping removed actor '" + section() + "'"); }, kSlow))
                    return;
                std::this_thread::sleep_for(500ms);
                shoot(70, 3);
            });
            const auto answer = post_json(web_port_, "/api/settings?scope=" + section(), config::to_json(*live));
            const auto took = std::chrono::steady_clock::now() - began;
            device.join();
            std::cout << "  " << section() << " removed " << ms(began - *asked) << " ms into the Disconnect: answered after "
                      << ms(took) << " ms\n";
            EXPECT_EQ(answer.body, R"({"stopped":[")" + section() + R"("]})");
            EXPECT_LT(took, 2s + 2s);
            EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
            break;
        }
    }
    // Everything GSPro was sent has arrived by the program's exit.
    EXPECT_EQ(shots(), (std::vector<std::pair<long, std::uint32_t>>{{50, 1}, {60, 2}})) << program_->all();
    EXPECT_TRUE(program_->logged("session error")) << program_->all();
    expect_nothing_named();
}

INSTANTIATE_TEST_SUITE_P(Table, BleRelease,
                         ::testing::Values(ReleaseCase{Device::R10, 100ms, Then::Nothing},
                                           ReleaseCase{Device::R10, 1000ms, Then::Nothing},
                                           ReleaseCase{Device::R10, 2500ms, Then::Nothing},
                                           ReleaseCase{Device::R10, 500ms, Then::Nothing, true},
                                           ReleaseCase{Device::R10, 100ms, Then::CtrlC},
                                           ReleaseCase{Device::R10, 100ms, Then::Removal},
                                           ReleaseCase{Device::Square, 100ms, Then::Nothing},
                                           ReleaseCase{Device::Square, 1000ms, Then::Nothing},
                                           ReleaseCase{Device::Square, 2500ms, Then::Nothing},
                                           ReleaseCase{Device::Square, 100ms, Then::CtrlC},
                                           ReleaseCase{Device::Square, 100ms, Then::Removal}),
                         case_name);

// A save 0.5 s into the Disconnect wait, and a shot 1.3 s in. A save that keeps the section on
// the device (an R10's range, a Square's calibration) leaves the reading alone: the shot reaches
// GSPro once, numbered after the session's, and the next session starts once the device is let
// go. One that points the Square section at another device (its address) ends the reading as a
// removal does: the shot the device sends after it is not taken. Nothing is named either way.
class BleReleaseSave : public BleRelease {};

TEST_P(BleReleaseSave, ASaveWhileTheDeviceIsLetGo) {
    const bool kept = GetParam().save == ReleaseCase::Save::Kept;
    const std::size_t acknowledged = r10() ? acknowledgements() : 0;
    shoot(50, 1);
    ASSERT_TRUE(eventually([&] { return gspro_->shots().size() == 1; }, kSlow)) << program_->all();
    if (r10()) ASSERT_TRUE(eventually([&] { return acknowledgements() > acknowledged; })) << program_->all();

    const auto asked = fail_the_session(3s);
    ASSERT_TRUE(asked);
    std::this_thread::sleep_until(*asked + 500ms);
    auto live = config::read_json(get(web_port_, "/api/settings").body);
    ASSERT_TRUE(live);
    if (r10()) {
        live->r10.at("0").range = orvane::units::Distance::Meters(2.5);
    } else if (kept) {
        live->square.at("0").dot_bottom_to_face_centre_mm = config::CalibrationMap{{"DR", 12.0}};
    } else {
        live->square.at("0").address = "SquareGolf 99FF";
    }
    const auto answer = post_json(web_port_, "/api/settings?scope=" + section(), config::to_json(*live));
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::this_thread::sleep_until(*asked + 1300ms);
    ASSERT_TRUE(world_->connected(device_id())) << "the Disconnect came before the shot";
    shoot(60, 2);
    if (kept) {
        ASSERT_TRUE(eventually([&] { return gspro_->shots().size() == 2; }, 10s)) << program_->all();
        EXPECT_EQ(gspro_->shots().back().message.shot_data_options.contains_club_data, r10());
        ASSERT_TRUE(eventually([&] { return armed_sessions() == 2; }, kSlow)) << program_->all();
        EXPECT_EQ(shots(), (std::vector<std::pair<long, std::uint32_t>>{{50, 1}, {60, 2}})) << program_->all();
    } else {
        std::this_thread::sleep_for(3s);
        EXPECT_EQ(shots(), (std::vector<std::pair<long, std::uint32_t>>{{50, 1}})) << program_->all();
    }
    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
    expect_nothing_named();
}

INSTANTIATE_TEST_SUITE_P(Saves, BleReleaseSave,
                         ::testing::Values(ReleaseCase{Device::R10, 1300ms, Then::Nothing, false, ReleaseCase::Save::Kept},
                                           ReleaseCase{Device::Square, 1300ms, Then::Nothing, false, ReleaseCase::Save::Kept},
                                           ReleaseCase{Device::Square, 1300ms, Then::Nothing, false, ReleaseCase::Save::Moved}),
                         [](const ::testing::TestParamInfo<ReleaseCase>& info) {
                             const auto& c = info.param;
                             return std::string(c.device == Device::R10                  ? "R10_RangeSaved"
                                                : c.save == ReleaseCase::Save::Kept ? "Square_CalibrationSaved"
                                                                                    : "Square_AddressSaved");
                         });

}  // namespace
}  // namespace ble_release_tests
