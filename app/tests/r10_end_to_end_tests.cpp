// The real program with an R10 section and a GSPro link: its BlueZ backend reaches a fake
// org.bluez service on a private bus that plays a scripted R10, and the R10's shot reaches a
// fake simulator.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include "app/src/open_connect/api.hpp"
#include "app/src/runtime/config/toml_writer.hpp"
#include "app/tests/support/actor_harness.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/gspro_log.hpp"
#include "app/tests/support/program.hpp"
#include "ble/src/fake_bluez/private_bus.hpp"
#include "ble/src/fake_bluez/service.hpp"
#include "model/src/api.hpp"
#include "model/src/config/json_form.hpp"
#include "palvory/src/gfdi.hpp"
#include "palvory/tests/r10_peripheral.hpp"
#include "testing/ports.hpp"
#include "ui/tests/dashboard.hpp"
#include "ui/tests/web_client.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
namespace api = open_connect::api;
namespace fs = std::filesystem;

// A private bus with a fake BlueZ playing one R10, a fake simulator and a temp folder.
class R10EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        alarm(120);  // a hung D-Bus peer must not hang CI
        bus_ = ble::fake_bluez::PrivateBus::start();
        ASSERT_TRUE(bus_) << bus_.error().text();
        world->add_adapter({.id = "hci0"});
        service_ = ble::fake_bluez::Service::start(world, (*bus_)->address());
        ASSERT_TRUE(*service_) << service_->error().text();
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("wrenfold-r10-e2e-" + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        alarm(0);
        fs::remove_all(dir_);
    }

    // The program with these sections and a GSPro link to the fake simulator.
    std::unique_ptr<Program> launch(config::WrenfoldConfig config) {
        config::GsProSection gspro;
        gspro.name = "GSPro";
        gspro.address = simulator.address().to_string();
        config.gspro.emplace("0", gspro);
        std::ofstream(dir_ / "config.toml") << config::to_toml(config);
        return std::make_unique<Program>(dir_, Program::headless(dir_ / "config.toml"),
                                         std::vector<std::string>{"WRENFOLD_LOG=wrenfold=info",
                                                                  "DBUS_SYSTEM_BUS_ADDRESS=" + (*bus_)->address()});
    }

    // The next shot (not a heartbeat) that reaches the simulator.
    static std::optional<api::GsProMessage> next_shot(Peer& link, const Program& program) {
        for (;;) {
            auto received = link.next(10s);
            EXPECT_TRUE(received) << "no shot at the simulator\n" << program.all();
            if (!received) return std::nullopt;
            auto message = json::from_text<api::GsProMessage>(received->text);
            EXPECT_TRUE(message) << received->text;
            if (!message) return std::nullopt;
            if (!message->shot_data_options.is_heart_beat) return *message;
        }
    }

    std::shared_ptr<ble::fake::World> world = std::make_shared<ble::fake::World>();
    palvory::test::R10Peripheral r10{world};
    FakeSimulator simulator;

private:
    decltype(ble::fake_bluez::PrivateBus::start()) bus_;
    std::optional<decltype(ble::fake_bluez::Service::start(nullptr, ""))> service_;
    fs::path dir_;
};

TEST_F(R10EndToEnd, ShotReachesTheSimulator) {
    config::WrenfoldConfig config;
    config.r10.emplace("0", config::R10Section{"R10", orvane::units::Distance::Feet(30)});
    auto program = launch(config);
    auto link = simulator.accept();
    ASSERT_TRUE(link) << "the GSPro link never dialled";
    // The search scans for its full 10 s before it connects.
    ASSERT_TRUE(eventually([&] { return program->logged("armed \u2014 waiting for shots"); }, 40s)) << program->all();
    ASSERT_TRUE(eventually([&] { return program->logged("device accepted tee distance 10.0 yd"); })) << program->all();
    EXPECT_NE(program->err().find("  \u2192 matched R10, connecting..."), std::string::npos) << program->err();

    r10.shot({.shot_id = 3,
              .ball = palvory::test::ShotValues::Ball{70, 12.5, -1.5, 0, 3000},
              .club = palvory::test::ShotValues::Club{45, 1.5, -2.5, -3}});
    const auto shot = next_shot(*link, *program);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->shot_number, 1u);
    EXPECT_NEAR(shot->ball_data.speed, 70 * 2.2369362920544, 0.01);  // miles per hour
    EXPECT_EQ(shot->ball_data.vla, 12.5);
    EXPECT_EQ(shot->ball_data.hla, -1.5);
    EXPECT_EQ(shot->ball_data.back_spin, 3000);
    EXPECT_TRUE(shot->shot_data_options.contains_club_data);

    EXPECT_EQ(program->interrupt(), 0);
    // Shutdown let the device go.
    EXPECT_TRUE(eventually([&] { return !world->connected("AA:BB:CC:DD:EE:FF"); }, 5s));
}

// A call on the fake BlueZ that r10.0 makes and that is never answered (the search's
// StartDiscovery, or a write to the armed R10 that acknowledges a state), then Ctrl-C or the
// section's removal: the program exits, or the removal is answered, at once, with no thread left
// behind and nothing said of the call given up.
struct R10Hang {
    ble::fake::Op op;
    bool removed;  // else Ctrl-C
};

void PrintTo(const R10Hang& c, std::ostream* os) {
    *os << ble::fake::to_string(c.op) << (c.removed ? ", removal" : ", Ctrl-C");
}

class R10HangingCall : public R10EndToEnd, public ::testing::WithParamInterface<R10Hang> {};

TEST_P(R10HangingCall, EndsAtOnce) {
    const auto [op, removed] = GetParam();
    const bool write = op == ble::fake::Op::Write;
    if (!write) world->inject({.op = op, .delay = 120s});
    config::WrenfoldConfig config;
    config.r10.emplace("0", config::R10Section{"R10", std::nullopt});
    const auto port = free_port();
    config.webserver.emplace("0", config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(port)});
    auto program = launch(config);
    if (write) {
        // The search scans for its full 10 s before it connects.
        ASSERT_TRUE(eventually([&] { return program->logged("armed \u2014 waiting for shots"); }, 40s)) << program->all();
        // The session arms before its acknowledgement of the "waiting" state reaches the device:
        // that write is not the one to hang. The host answers five frames up to then (two of the
        // handshake; the subscription's, the wake-up's and the state's acknowledgements).
        ASSERT_TRUE(eventually([&] {
            const auto frames = r10.host_frames();
            return std::count(frames.begin(), frames.end(), palvory::gfdi::kResponse) >= 5;
        })) << program->all();
        world->inject({.op = op, .delay = 120s});
        const int writes = world->calls(op);
        r10.state(1);  // acknowledged with a write
        ASSERT_TRUE(eventually([&] { return world->calls(op) == writes + 1; })) << program->all();
    } else {
        ASSERT_TRUE(eventually([&] { return world->calls(op) == 1; }, 40s)) << program->all();
    }
    std::this_thread::sleep_for(200ms);  // well into the call

    const auto began = std::chrono::steady_clock::now();
    if (removed) {
        auto live = config::read_json(get(port, "/api/settings").body);
        ASSERT_TRUE(live);
        live->r10.erase("0");
        const auto answer = post_json(port, "/api/settings?scope=r10.0", config::to_json(*live));
        EXPECT_EQ(answer.body, R"({"stopped":["r10.0"]})");
    } else {
        EXPECT_EQ(program->interrupt(), 0) << program->all();
    }
    const auto took = std::chrono::steady_clock::now() - began;
    std::cout << "hanging R10 " << ble::fake::to_string(op) << (removed ? ", r10.0 removed: answered after " : ", Ctrl-C: exit after ")
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_LT(took, 1s);
    if (removed) {
        EXPECT_EQ(program->interrupt(), 0) << program->all();
    }
    EXPECT_FALSE(program->logged("did not end in time")) << program->all();
    EXPECT_FALSE(program->logged("session error")) << program->all();
    EXPECT_FALSE(program->logged("cancelled")) << program->all();
}

std::string r10_case_name(const ::testing::TestParamInfo<R10Hang>& info) {
    return std::string(info.param.op == ble::fake::Op::Write ? "WriteInSession" : "StartDiscovery") +
           (info.param.removed ? "_Removal" : "_CtrlC");
}

INSTANTIATE_TEST_SUITE_P(Table, R10HangingCall,
                         ::testing::Values(R10Hang{ble::fake::Op::StartScan, false}, R10Hang{ble::fake::Op::StartScan, true},
                                           R10Hang{ble::fake::Op::Write, true}),
                         r10_case_name);

// The R10 sends 2,000 state notifications, up to 2,000 a second, then a shot: the session reads
// on while its telemetry waits for turns, without a reset, and the shot behind the burst reaches
// the simulator within three seconds, whole. The session acknowledges every state message with a
// write that waits for its answer, through a fake device that answers on the thread that sends
// its notifications: on a busy machine in the sanitizer build that takes tens of milliseconds,
// and a burst that outran it would fill the queue however the session read. So the burst keeps
// at most 25 messages unacknowledged; a session that waits for a telemetry turn per state (ten
// a second) cannot take the 1,000 of them within a minute.
// Ctrl-C while the R10's Connect hangs (after the search's full scan): the program exits at
// once and the Connect is cancelled at the fake BlueZ (before, the stop waited out its 3 s bound
// and left the thread behind).
TEST_F(R10EndToEnd, CtrlCDuringAHangingConnectEndsTheProgramAtOnceAndCancelsIt) {
    world->inject({.op = ble::fake::Op::Connect, .delay = 120s});
    config::WrenfoldConfig config;
    config.r10.emplace("0", config::R10Section{"R10", std::nullopt});
    auto program = launch(config);
    ASSERT_TRUE(eventually([&] { return world->calls(ble::fake::Op::Connect) == 1; }, 40s)) << program->all();
    std::this_thread::sleep_for(200ms);  // well into the Connect
    const auto interrupted = std::chrono::steady_clock::now();
    EXPECT_EQ(program->interrupt(), 0) << program->all();
    const auto took = std::chrono::steady_clock::now() - interrupted;
    std::cout << "Ctrl-C during a hanging R10 Connect: exit after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    EXPECT_LT(took, 2500ms);
    EXPECT_FALSE(program->logged("did not end in time")) << program->all();
    EXPECT_TRUE(eventually([&] { return world->cancelled_connects() == 1; })) << program->all();
    EXPECT_FALSE(world->connected("AA:BB:CC:DD:EE:FF"));
}

TEST_F(R10EndToEnd, ABurstOfStatesHoldsUpNoShot) {
    constexpr std::size_t kNotifications = 2000;
    constexpr std::size_t kAhead = 25;  // state messages sent and not yet acknowledged
    config::WrenfoldConfig config;
    config.r10.emplace("0", config::R10Section{"R10", std::nullopt});
    auto program = launch(config);
    // Starting takes seconds in the sanitizer build on a busy machine.
    auto link = simulator.accept(30s);
    ASSERT_TRUE(link) << "the GSPro link never dialled";
    ASSERT_TRUE(eventually([&] { return program->logged("armed \u2014 waiting for shots"); }, 40s)) << program->all();

    const auto acknowledgements = [&] {
        const auto frames = r10.host_frames();
        return static_cast<std::size_t>(std::count(frames.begin(), frames.end(), palvory::gfdi::kResponse));
    };
    const std::size_t acknowledged_before = acknowledgements();
    std::size_t notifications = 0, messages = 0, acknowledged = 0;
    const auto began = std::chrono::steady_clock::now();
    while (notifications < kNotifications) {
        while (messages >= acknowledged + kAhead) {
            ASSERT_LT(std::chrono::steady_clock::now(), began + 60s)
                << acknowledged << " of " << messages << " state messages acknowledged\n" << program->all();
            std::this_thread::sleep_for(5ms);
            acknowledged = acknowledgements() - acknowledged_before;
        }
        // Recording and processing in turn, so that each is a change the session reports.
        palvory::proto::smart::Smart state;
        state.event_sharing.emplace().alert_notification.emplace().details.emplace().state.emplace().state =
            messages % 2 == 0 ? 3 : 4;
        notifications += palvory::test::device_protobuf(r10.spec().handle, state).size();
        r10.smart(state);
        ++messages;
        std::this_thread::sleep_until(began + 1000ms * notifications / kNotifications);
    }
    const auto sent = std::chrono::steady_clock::now();
    r10.shot({.shot_id = 4,
              .ball = palvory::test::ShotValues::Ball{70, 12.5, -1.5, 0, 3000},
              .club = palvory::test::ShotValues::Club{45, 1.5, -2.5, -3}});
    const auto sent_shot = next_sent(*link, is_shot, 30s);
    ASSERT_TRUE(sent_shot) << "no shot at the simulator\n" << program->all();
    const auto* shot = &sent_shot->message;
    const auto took = sent_shot->at - sent;
    std::cout << kNotifications << " state notifications in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(sent - began).count()
              << " ms, then a shot at the simulator "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after it left the device\n";
    EXPECT_LT(took, 3s);
    EXPECT_EQ(shot->shot_number, 1u);
    EXPECT_NEAR(shot->ball_data.speed, 70 * 2.2369362920544, 0.01);
    EXPECT_EQ(shot->ball_data.vla, 12.5);
    EXPECT_EQ(shot->ball_data.back_spin, 3000);
    EXPECT_TRUE(shot->shot_data_options.contains_club_data);
    // One session throughout.
    EXPECT_FALSE(program->logged("session error")) << program->all();
    EXPECT_EQ(r10.registrations(), 1);
    EXPECT_EQ(world->calls(ble::fake::Op::Connect), 1);

    EXPECT_EQ(program->interrupt(), 0);
}

// Two r10 sections and one R10, through the program's BlueZ backend: one section holds the
// device, whose link nothing tears down, and its shot reaches the simulator; the other's search
// passes the device over and says who has it. When the holder restarts, the device moves to the
// other section, and neither GET /api/status nor a dashboard names it for the former holder.
TEST_F(R10EndToEnd, TwoSectionsAndOneR10) {
    config::WrenfoldConfig config;
    config.r10.emplace("0", config::R10Section{"R10", std::nullopt});
    config.r10.emplace("1", config::R10Section{"Another R10", std::nullopt});
    const auto port = free_port();
    config.webserver.emplace("0", config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(port)});
    auto program = launch(config);
    auto link = simulator.accept();
    ASSERT_TRUE(link) << "the GSPro link never dialled";
    Dashboard dashboard(port);
    // Both search at once, for the full 10 s.
    ASSERT_TRUE(eventually([&] { return program->logged("armed \u2014 waiting for shots"); }, 40s)) << program->all();
    std::string holder, other;
    ASSERT_TRUE(eventually([&] {
        for (const std::string id : {"r10.0", "r10.1"}) {
            if (program->logged("R10 AA:BB:CC:DD:EE:FF is used by " + id + "; searching for another")) {
                holder = id;
                other = id == "r10.0" ? "r10.1" : "r10.0";
            }
        }
        return !holder.empty();
    }, 40s)) << program->all();
    EXPECT_FALSE(program->logged("pair at OS level first")) << program->all();
    // The dashboard shows it as the other section's alert.
    EXPECT_TRUE(eventually([&] {
        return dashboard.received(R"({"actor":")" + other + R"(","event":{"kind":"alert","severity":"warn",)" +
                                  R"("message":"R10 AA:BB:CC:DD:EE:FF is used by )" + holder +
                                  R"(; searching for another"}})");
    }));

    r10.shot({.shot_id = 3, .ball = palvory::test::ShotValues::Ball{70, 12.5, -1.5, 0, 3000}});
    const auto shot = next_shot(*link, *program);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->shot_number, 1u);
    EXPECT_EQ(r10.registrations(), 1);
    EXPECT_EQ(world->calls(ble::fake::Op::Connect), 1);
    EXPECT_EQ(world->calls(ble::fake::Op::Disconnect), 0);
    EXPECT_TRUE(world->connected("AA:BB:CC:DD:EE:FF"));

    // The holder is removed and added again while the other section scans: the scan that
    // began first ends first, and takes the device.
    ASSERT_TRUE(eventually([&] { return world->scanning("hci0") > 0; }, 40s)) << program->all();
    auto live = config::read_json(get(port, "/api/settings").body);
    ASSERT_TRUE(live);
    auto without = *live;
    without.r10.erase(holder.substr(4));
    ASSERT_EQ(post_json(port, "/api/settings?scope=" + holder, config::to_json(without)).status, 200);
    ASSERT_EQ(post_json(port, "/api/settings?scope=" + holder, config::to_json(*live)).status, 200);
    std::optional<wrenfold::api::StatusResponse> status;
    ASSERT_TRUE(eventually([&] {
        auto read = wrenfold::api::read_status(get(port, "/api/status").body);
        if (!read || !read->actors.contains(other)) return false;
        status = std::move(*read);
        const auto& telemetry = status->actors.at(other).telemetry;
        return telemetry.contains("ready") && telemetry.at("ready") == "true" &&
               telemetry.at("device_info") == "Garmin R10 (AA:BB:CC:DD:EE:FF)";
    }, 40s)) << program->all();
    EXPECT_EQ(world->calls(ble::fake::Op::Connect), 2);

    // The former holder, started again, shows no device.
    const auto& former = status->actors.at(holder);
    EXPECT_EQ(former.status, event::ActorStatus::Starting);
    EXPECT_EQ(former.telemetry.at("device_info"), "");
    EXPECT_EQ(former.telemetry.at("ready"), "false");
    for (const auto& [key, value] : former.telemetry)
        EXPECT_EQ(value.find("AA:BB:CC:DD:EE:FF"), std::string::npos) << key << ": " << value;
    // Nor does what a dashboard that connects now is told of it.
    Dashboard late(port);
    const auto of_former = [&] { return messages_of(late, holder); };
    EXPECT_TRUE(eventually([&] { return of_former().size() >= 2; }));  // its status and telemetry
    for (const auto& text : of_former()) EXPECT_EQ(text.find("AA:BB:CC:DD:EE:FF"), std::string::npos) << text;

    EXPECT_EQ(program->interrupt(), 0);
}

// The section's range saved while the R10 takes a shot: the session takes it where it runs, and
// the device is told the new tee distance once the shot is whole. That shot and the next reach
// GSPro, over the one session.
TEST_F(R10EndToEnd, ARangeSavedMidShotReachesTheDeviceAfterTheShot) {
    config::WrenfoldConfig config;
    config.r10.emplace("0", config::R10Section{"R10", orvane::units::Distance::Feet(30)});
    const auto port = free_port();
    config.webserver.emplace("0", config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(port)});
    auto program = launch(config);
    auto link = simulator.accept(30s);
    ASSERT_TRUE(link) << "the GSPro link never dialled";
    ASSERT_TRUE(eventually([&] { return program->logged("device accepted tee distance 10.0 yd"); }, 40s))
        << program->all();
    const auto device_state = [&] {
        auto status = wrenfold::api::read_status(get(port, "/api/status").body);
        if (!status || !status->actors.contains("r10.0")) return std::string();
        const auto& telemetry = status->actors.at("r10.0").telemetry;
        return telemetry.contains("device_state") ? telemetry.at("device_state") : std::string();
    };

    r10.state(3);  // recording: a shot is under way
    ASSERT_TRUE(eventually([&] { return device_state() == "recording"; })) << program->all();
    auto live = config::read_json(get(port, "/api/settings").body);
    ASSERT_TRUE(live);
    live->r10.at("0").range = orvane::units::Distance::Feet(45);
    const auto answer = post_json(port, "/api/settings?scope=r10.0", config::to_json(*live));
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"restarted":["r10.0"]})");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(r10.shot_configs().size(), 1u) << "the device was told during the shot";

    r10.shot({.shot_id = 5,
              .ball = palvory::test::ShotValues::Ball{70, 12.5, -1.5, 0, 3000},
              .club = palvory::test::ShotValues::Club{45, 1.5, -2.5, -3}});
    auto shot = next_shot(*link, *program);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->shot_number, 1u);
    EXPECT_TRUE(shot->shot_data_options.contains_club_data);
    ASSERT_TRUE(eventually([&] { return r10.shot_configs().size() == 2; })) << program->all();
    EXPECT_FLOAT_EQ(r10.shot_configs().back().tee_range.value_or(0), 15.0f);
    ASSERT_TRUE(eventually([&] { return program->logged("device accepted tee distance 15.0 yd"); })) << program->all();

    r10.shot({.shot_id = 6, .ball = palvory::test::ShotValues::Ball{60, 10, 1, 0, 2500}});
    shot = next_shot(*link, *program);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->shot_number, 2u);
    EXPECT_EQ(r10.registrations(), 1);
    EXPECT_EQ(world->calls(ble::fake::Op::Connect), 1);
    EXPECT_FALSE(program->logged("cut off")) << program->all();
    EXPECT_EQ(program->interrupt(), 0);
}

}  // namespace
