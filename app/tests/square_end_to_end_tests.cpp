// The real program with its BlueZ backend, pointed at a fake org.bluez on a private bus that
// plays an Omni, and a GSPro link pointed at a fake simulator: a shot played by the device
// reaches the simulator.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/src/actors/gspro/mapper.hpp"
#include "app/src/runtime/config/toml_writer.hpp"
#include "app/tests/support/actor_harness.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/gspro_log.hpp"
#include "app/tests/support/in_doubt.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "testing/ports.hpp"
#include "testing/wait.hpp"
#include "ble/src/fake_bluez/private_bus.hpp"
#include "ble/src/fake_bluez/service.hpp"
#include "model/src/api.hpp"
#include "model/src/config/json_form.hpp"
#include "model/src/event_json.hpp"
#include "quindle/tests/omni.hpp"
#include "ui/tests/dashboard.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
using orvane::units::Distance;
using orvane::units::Velocity;
using quindle::testing::Omni;
namespace api = open_connect::api;

// Under sanitizers on a small machine the program takes seconds to start, search and connect.
constexpr auto kSlow = 60s;

class SquareProgram : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Every wait below is bounded; this bounds the test as a whole, so CI never hangs on it
        // (the daemon and the program die with this process).
        alarm(180);
        auto started = ble::fake_bluez::PrivateBus::start();
        ASSERT_TRUE(started) << started.error().text();
        bus_ = std::move(*started);
        world_->add_adapter({.id = "hci0"});
        omni_.emplace(world_);
        auto service = ble::fake_bluez::Service::start(world_, bus_->address());
        ASSERT_TRUE(service) << service.error().text();
        service_ = std::move(*service);
    }
    void TearDown() override {
        program_.reset();
        service_.reset();
        bus_.reset();
        TempDirTest::TearDown();
        alarm(0);
    }

    void run(const config::WrenfoldConfig& config) {
        std::ofstream(dir_ / "config.toml") << config::to_toml(config);
        program_.emplace(dir_, Program::headless(dir_ / "config.toml"),
                         std::vector<std::string>{"WRENFOLD_LOG=wrenfold=info",
                                                  "DBUS_SYSTEM_BUS_ADDRESS=" + bus_->address()});
    }

    // One Omni section for the device, one GSPro link to the fake GSPro.
    static config::WrenfoldConfig omni_and_gspro(FakeSimulator& simulator) {
        config::WrenfoldConfig config;
        config::SquareSection square;
        square.name = "Omni";
        square.address = "AA:BB:CC:DD:EE:01";
        config.square.emplace("0", square);
        config::GsProSection gspro;
        gspro.name = "GSPro";
        gspro.address = simulator.address().to_string();
        config.gspro.emplace("0", gspro);
        return config;
    }

    // The arm command (detect on) has reached the device.
    bool armed() const {
        const auto commands = omni_->commands();
        return std::any_of(commands.begin(), commands.end(), [](const auto& c) { return c[1] == 0x81 && c[3] == 1; });
    }

    std::unique_ptr<ble::fake_bluez::PrivateBus> bus_;  // outlives the service
    std::shared_ptr<ble::fake::World> world_ = std::make_shared<ble::fake::World>();
    std::optional<Omni> omni_;
    std::unique_ptr<ble::fake_bluez::Service> service_;
    std::optional<Program> program_;
};

TEST_F(SquareProgram, OmniShotReachesTheSimulator) {
    FakeSimulator simulator;
    run(omni_and_gspro(simulator));

    auto link = simulator.accept(kSlow);
    ASSERT_TRUE(link) << "the GSPro link never dialled\n" << program_->all();
    ASSERT_TRUE(eventually([&] { return armed() && program_->logged("armed with 7i"); }, kSlow))
        << program_->all();

    omni_->shoot(quindle::testing::ball_frame(60.0, 12.5, -1.5, 3000, 2900, 300),
                 quindle::testing::club_frame({.path = 2.0, .face = -1.0, .attack = -3.0, .loft = 15.0,
                                               .impact_h = 4.0, .impact_v = -4.5, .speed = 40.0, .smash = 1.5}));
    std::optional<api::GsProMessage> shot;
    const auto deadline = std::chrono::steady_clock::now() + kSlow;
    while (!shot && std::chrono::steady_clock::now() < deadline) {
        auto received = link->next(30s);
        ASSERT_TRUE(received) << "no shot at the simulator\n" << program_->all();
        auto message = json::from_text<api::GsProMessage>(received->text);
        ASSERT_TRUE(message) << received->text;
        if (!message->shot_data_options.is_heart_beat) shot = *message;
    }
    ASSERT_TRUE(shot) << program_->all();

    // What the simulator link makes of the actor's shot, the impact calibrated for the 7-iron.
    event::BallFlight ball;
    ball.launch_speed = Velocity::Mps(60.0);
    ball.launch_elevation = 12.5;
    ball.launch_azimuth = -1.5;
    ball.backspin_rpm = 2900;
    ball.sidespin_rpm = -300;
    event::ClubData club;
    club.club_speed = Velocity::Mps(40.0);
    club.path = 2.0;
    club.attack_angle = -3.0;
    club.face_angle = -1.0;
    club.dynamic_loft = 15.0;
    club.smash_factor = 1.5;
    event::FaceImpact impact;
    impact.lateral = Distance::Millimeters(-4.0);
    impact.vertical = Distance::Millimeters(14.5);
    const event::ShotData assembled{"square.0", 1, ball, club, impact};
    EXPECT_EQ(api::to_json(*shot),
              api::to_json(actors::gspro::map_shot(assembled, orvane::message::Handedness::RightHanded)));
    EXPECT_EQ(shot->shot_number, 1u);
    EXPECT_TRUE(shot->shot_data_options.contains_ball_data);
    EXPECT_TRUE(shot->shot_data_options.contains_club_data);
    EXPECT_TRUE(program_->logged("connected to SquareGolf 12AB at AA:BB:CC:DD:EE:01"));
    EXPECT_TRUE(program_->logged("firmware lm 5.6.7 (mmi 3.4), hw HW-2, id SQ-0042"));

    // Leaving disarms the device.
    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
    const auto commands = omni_->commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back()[1], 0x81);
    EXPECT_EQ(commands.back()[3], 0x00);
}

// The Omni sends 2,000 state notifications in four seconds, then a shot: the device is read on
// while its telemetry waits for turns, so its queue never fills, the session stays up and the
// shot reaches the simulator within three seconds, whole. A session that waits for a telemetry
// turn per state lets the queue fill within about two seconds; a faster burst, every
// notification a signal through the fake BlueZ, fills it on a busy machine in the sanitizer
// build however the session reads.
TEST_F(SquareProgram, ABurstOfStatesHoldsUpNoShot) {
    constexpr int kNotifications = 2000;
    constexpr auto kBurst = 4000ms;
    FakeSimulator simulator;
    run(omni_and_gspro(simulator));
    auto link = simulator.accept(kSlow);
    ASSERT_TRUE(link) << "the GSPro link never dialled\n" << program_->all();
    ASSERT_TRUE(eventually([&] { return armed() && program_->logged("armed with 7i"); }, kSlow)) << program_->all();

    // Waiting and ready in turn, so that each is a change the session reports.
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < kNotifications; ++i) {
        omni_->send(quindle::testing::ack_frame(i % 2 == 0 ? Omni::state_detect : Omni::state_ready));
        std::this_thread::sleep_until(began + kBurst * (i + 1) / kNotifications);
    }
    const auto sent = std::chrono::steady_clock::now();
    omni_->shoot(quindle::testing::ball_frame(60.0, 12.5, -1.5, 3000, 2900, 300),
                 quindle::testing::club_frame({.path = 2.0, .face = -1.0, .attack = -3.0, .speed = 40.0}));
    const auto sent_shot = next_sent(*link, is_shot, 30s);
    ASSERT_TRUE(sent_shot) << "no shot at the simulator\n" << program_->all();
    const auto* shot = &sent_shot->message;
    const auto took = sent_shot->at - sent;
    std::cout << kNotifications << " state notifications in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(sent - began).count()
              << " ms, then a shot at the simulator "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after it left the device\n";
    EXPECT_LT(took, 3s);
    EXPECT_EQ(shot->shot_number, 1u);
    EXPECT_NEAR(shot->ball_data.speed, 60.0 * 2.2369362920544, 0.01);
    EXPECT_EQ(shot->ball_data.back_spin, 2900);
    EXPECT_TRUE(shot->shot_data_options.contains_club_data);
    // One session throughout.
    EXPECT_FALSE(program_->logged("session error")) << program_->all();
    EXPECT_EQ(world_->calls(ble::fake::Op::Connect), 1);

    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
}

// Two square sections and one Omni: one section holds it, the other's search passes it over
// and says who has it. When the holder is pinned to another device, the Omni moves to the other
// section, and neither GET /api/status nor a dashboard names it for the former holder.
TEST_F(SquareProgram, TwoSectionsAndOneOmni) {
    config::WrenfoldConfig config;
    config.square.emplace("0", config::SquareSection{.name = "Omni"});
    config.square.emplace("1", config::SquareSection{.name = "Another Omni"});
    const auto port = free_port();
    config.webserver.emplace("0", config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(port)});
    run(config);
    Dashboard dashboard(port);

    // The other section searches on for its full 20 s.
    std::string holder, other;
    ASSERT_TRUE(eventually([&] {
        for (const std::string id : {"square.0", "square.1"}) {
            if (program_->logged("Square SquareGolf 12AB is used by " + id + "; searching for another")) {
                holder = id;
                other = id == "square.0" ? "square.1" : "square.0";
            }
        }
        return !holder.empty();
    }, kSlow)) << program_->all();
    EXPECT_TRUE(armed());
    EXPECT_FALSE(program_->logged("no Square Golf device found")) << program_->all();
    EXPECT_TRUE(eventually([&] {
        return dashboard.received(R"({"actor":")" + other + R"(","event":{"kind":"alert","severity":"warn",)" +
                                  R"("message":"Square SquareGolf 12AB is used by )" + holder +
                                  R"(; searching for another"}})");
    })) << program_->all();

    // The holder is pinned to another device: the other section's next search takes the Omni.
    auto live = config::read_json(get(port, "/api/settings").body);
    ASSERT_TRUE(live);
    live->square.at(holder.substr(7)).address = "AA:BB:CC:DD:EE:99";
    ASSERT_EQ(post_json(port, "/api/settings?scope=" + holder, config::to_json(*live)).status, 200);
    std::optional<wrenfold::api::StatusResponse> status;
    ASSERT_TRUE(eventually([&] {
        auto read = wrenfold::api::read_status(get(port, "/api/status").body);
        if (!read || !read->actors.contains(other)) return false;
        status = std::move(*read);
        const auto& telemetry = status->actors.at(other).telemetry;
        return telemetry.contains("ble_address") && telemetry.at("ble_address") == "AA:BB:CC:DD:EE:01";
    }, kSlow)) << program_->all();

    // The former holder, started again, shows no device.
    const auto& former = status->actors.at(holder);
    EXPECT_EQ(former.telemetry.at("device_info"), "");
    EXPECT_EQ(former.telemetry.at("ble_address"), "");
    EXPECT_EQ(former.telemetry.at("ready"), "false");
    for (const auto& [key, value] : former.telemetry) {
        EXPECT_EQ(value.find("AA:BB:CC:DD:EE:01"), std::string::npos) << key << ": " << value;
        EXPECT_EQ(value.find("SquareGolf 12AB"), std::string::npos) << key << ": " << value;
    }
    // Nor does what a dashboard that connects now is told of it.
    Dashboard late(port);
    const auto of_former = [&] { return messages_of(late, holder); };
    EXPECT_TRUE(eventually([&] { return of_former().size() >= 2; }));  // its status and telemetry
    for (const auto& text : of_former()) {
        EXPECT_EQ(text.find("AA:BB:CC:DD:EE:01"), std::string::npos) << text;
        EXPECT_EQ(text.find("SquareGolf 12AB"), std::string::npos) << text;
    }

    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
}

// square.0 pinned to the first Omni, beside a second one, with the program's web server at
// `web_port_`.
class SquareBesideAnother : public SquareProgram {
protected:
    static constexpr const char* kHanging = "AA:BB:CC:DD:EE:01";
    static constexpr const char* kOther = "AA:BB:CC:DD:EE:02";

    void SetUp() override {
        SquareProgram::SetUp();
        if (HasFatalFailure()) return;
        other_.emplace(world_, quindle::testing::OmniSpec{.id = kOther, .name = "SquareGolf 34CD"});
        web_port_ = free_port();
    }

    // Runs the program with `config` and the web server.
    void run_with_web(config::WrenfoldConfig config) {
        config.webserver.emplace("0", config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(web_port_)});
        run(config);
    }

    // Posts the live configuration with `change` applied, scoped to square.0.
    HttpResponse save(const std::function<void(config::WrenfoldConfig&)>& change) {
        auto live = config::read_json(get(web_port_, "/api/settings").body);
        EXPECT_TRUE(live);
        if (!live) return {};
        change(*live);
        return post_json(web_port_, "/api/settings?scope=square.0", config::to_json(*live));
    }

    static long long ms(std::chrono::steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }

    std::optional<Omni> other_;
    std::uint16_t web_port_ = 0;
};

// The first Omni's Connect hangs (it never answers).
class SquareHangingConnect : public SquareBesideAnother {
protected:
    void SetUp() override {
        SquareBesideAnother::SetUp();
        if (HasFatalFailure()) return;
        world_->inject({.op = ble::fake::Op::Connect, .target = kHanging, .delay = 120s});
        config::WrenfoldConfig config;
        config.square.emplace("0", config::SquareSection{.name = "Omni", .address = kHanging});
        run_with_web(config);
        ASSERT_TRUE(eventually([&] { return world_->calls(ble::fake::Op::Connect) == 1; }, kSlow)) << program_->all();
        std::this_thread::sleep_for(200ms);  // well into the Connect
    }

    // The hanging Connect was cancelled at the fake BlueZ, and the device left unconnected.
    void expect_cancelled() {
        EXPECT_TRUE(eventually([&] { return world_->cancelled_connects() == 1; })) << program_->all();
        EXPECT_FALSE(world_->connected(kHanging));
    }
};

// The address moved to the second Omni while the first one's Connect hangs: the Connect is
// cancelled at once and the second Omni is tried, found and armed, and nothing says the first
// one failed (before, the Connect waited out its 10 s).
TEST_F(SquareHangingConnect, AnAddressSavedMeanwhileTriesTheOtherSquareAtOnce) {
    const auto saved = std::chrono::steady_clock::now();
    const auto answer = save([](config::WrenfoldConfig& c) { c.square.at("0").address = kOther; });
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"restarted":["square.0"]})");
    ASSERT_TRUE(eventually([&] { return world_->calls(ble::fake::Op::Connect) == 2; }, kSlow)) << program_->all();
    const auto tried = std::chrono::steady_clock::now() - saved;
    ASSERT_TRUE(eventually([&] { return program_->logged("armed with 7i"); }, kSlow)) << program_->all();
    const auto armed = std::chrono::steady_clock::now() - saved;
    std::cout << "address saved during a hanging Connect: the other Square's Connect " << ms(tried)
              << " ms after the save (after a search pause and a settle), armed after " << ms(armed) << " ms\n";
    EXPECT_LT(tried, 2500ms);
    expect_cancelled();
    EXPECT_TRUE(world_->connected(kOther));
    EXPECT_TRUE(program_->logged("connected to SquareGolf 34CD at AA:BB:CC:DD:EE:02")) << program_->all();
    EXPECT_FALSE(program_->logged("session error")) << program_->all();
    EXPECT_FALSE(program_->logged("Square Golf error")) << program_->all();
    EXPECT_FALSE(program_->logged("retrying in")) << program_->all();
    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
}

// Ctrl-C while the Connect hangs: the program exits at once, the Connect cancelled (before, the
// stop waited out its 3 s bound and left the thread behind).
TEST_F(SquareHangingConnect, CtrlCEndsTheProgramAtOnceAndCancelsTheConnect) {
    const auto interrupted = std::chrono::steady_clock::now();
    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
    const auto took = std::chrono::steady_clock::now() - interrupted;
    std::cout << "Ctrl-C during a hanging Square Connect: exit after " << ms(took) << " ms\n";
    EXPECT_LT(took, 2500ms);
    EXPECT_FALSE(program_->logged("did not end in time")) << program_->all();
    expect_cancelled();
}

// square.0 removed while the Connect hangs: the removal is answered at once, the Connect
// cancelled (before, after the stop's 3 s bound).
TEST_F(SquareHangingConnect, ARemovalIsAnsweredAtOnceAndCancelsTheConnect) {
    const auto posted = std::chrono::steady_clock::now();
    const auto answer = save([](config::WrenfoldConfig& c) { c.square.erase("0"); });
    const auto took = std::chrono::steady_clock::now() - posted;
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"stopped":["square.0"]})");
    std::cout << "square.0 removed during a hanging Connect: answered after " << ms(took) << " ms\n";
    EXPECT_LT(took, 2500ms);
    EXPECT_FALSE(program_->logged("did not end in time")) << program_->all();
    expect_cancelled();
    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
}

// A call on the fake BlueZ that square.0 (pinned to an Omni, beside a second one) makes and that
// is never answered, and what the user does meanwhile: every such wait ends at once (the
// release of a device whose Disconnect hangs within its 2 s bound), with nothing left behind
// and nothing said of the call it gave up.
enum class Hang {
    StartDiscovery,
    SetDiscoveryFilter,
    StopDiscovery,  // once the Omni is found
    ReadWhileConnecting,
    WriteInSession,
    DisconnectInSession,  // of the Omni armed, when the session lets it go
};
enum class Meanwhile { CtrlC, Removal, AddressSaved };
struct HangCase {
    Hang hang;
    Meanwhile meanwhile;
};

std::string hang_name(Hang h);

void PrintTo(const HangCase& c, std::ostream* os) {
    static constexpr const char* meanwhile[] = {"Ctrl-C", "removal", "address saved"};
    *os << hang_name(c.hang) << ", " << meanwhile[static_cast<int>(c.meanwhile)];
}

std::string hang_name(Hang h) {
    switch (h) {
        case Hang::StartDiscovery: return "StartDiscovery";
        case Hang::SetDiscoveryFilter: return "SetDiscoveryFilter";
        case Hang::StopDiscovery: return "StopDiscovery";
        case Hang::ReadWhileConnecting: return "ReadValue while connecting";
        case Hang::WriteInSession: return "WriteValue in session";
        case Hang::DisconnectInSession: return "Disconnect in session";
    }
    return {};
}

class SquareHangingCall : public SquareBesideAnother, public ::testing::WithParamInterface<HangCase> {
protected:
    void SetUp() override {
        SquareBesideAnother::SetUp();
        if (HasFatalFailure()) return;
        const Hang hang = GetParam().hang;
        const auto op = this->op();
        const bool in_session = hang == Hang::WriteInSession || hang == Hang::DisconnectInSession;
        if (!in_session) {
            const std::string target = hang == Hang::ReadWhileConnecting ? kHanging : "hci0";
            world_->inject({.op = op, .target = target, .delay = 120s});
        }
        run_with_web(omni_and_gspro(simulator_));
        if (in_session) {
            auto link = simulator_.accept(kSlow);
            ASSERT_TRUE(link) << "the GSPro link never dialled\n" << program_->all();
            ASSERT_TRUE(eventually([&] { return armed() && program_->logged("armed with 7i"); }, kSlow))
                << program_->all();
            world_->inject({.op = op, .target = kHanging, .delay = 120s});
            gspro_.emplace(std::move(*link));
            if (hang == Hang::DisconnectInSession) return;  // sent once the session lets the Omni go
            // A club chosen in GSPro: the session selects it on the device, whose answer never
            // comes.
            const int writes = world_->calls(op);
            gspro_->send(R"({"Code":201,"Message":"Player info","Player":{"Club":"DR"}})");
            ASSERT_TRUE(eventually([&] { return world_->calls(op) == writes + 1; }, kSlow)) << program_->all();
        } else {
            ASSERT_TRUE(eventually([&] { return world_->calls(op) == 1; }, kSlow)) << program_->all();
        }
        std::this_thread::sleep_for(200ms);  // well into the call
    }
    void TearDown() override {
        gspro_.reset();
        SquareBesideAnother::TearDown();
    }

    ble::fake::Op op() const {
        switch (GetParam().hang) {
            case Hang::StartDiscovery: return ble::fake::Op::StartScan;
            case Hang::SetDiscoveryFilter: return ble::fake::Op::DiscoveryFilter;
            case Hang::StopDiscovery: return ble::fake::Op::StopScan;
            case Hang::ReadWhileConnecting: return ble::fake::Op::Read;
            case Hang::WriteInSession: return ble::fake::Op::Write;
            case Hang::DisconnectInSession: return ble::fake::Op::Disconnect;
        }
        return ble::fake::Op::Write;
    }

    // What a stop or a save may take: a call that hangs is given up at once, but the release of
    // a device whose Disconnect hangs waits for its 2 s bound; the rest is room for a sanitizer
    // build on two busy cores. A call that holds the stop or the save instead waits out its
    // 5-10 s time-out, or the stop's 3 s bound for the thread, which then is left behind ("did
    // not end in time").
    std::chrono::milliseconds release() const { return GetParam().hang == Hang::DisconnectInSession ? 2s : 0s; }

    FakeSimulator simulator_;
    std::optional<Peer> gspro_;
};

TEST_P(SquareHangingCall, EndsAtOnce) {
    const std::string what = "hanging Square " + hang_name(GetParam().hang);
    const auto began = std::chrono::steady_clock::now();
    switch (GetParam().meanwhile) {
        case Meanwhile::CtrlC: {
            EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
            const auto took = std::chrono::steady_clock::now() - began;
            std::cout << what << ", Ctrl-C: exit after " << ms(took) << " ms\n";
            EXPECT_LT(took, release() + 2s);
            break;
        }
        case Meanwhile::Removal: {
            const auto answer = save([](config::WrenfoldConfig& c) { c.square.erase("0"); });
            const auto took = std::chrono::steady_clock::now() - began;
            std::cout << what << ", square.0 removed: answered after " << ms(took) << " ms\n";
            EXPECT_EQ(answer.body, R"({"stopped":["square.0"]})");
            EXPECT_LT(took, release() + 2s);
            break;
        }
        case Meanwhile::AddressSaved: {
            const int connects = world_->calls(ble::fake::Op::Connect);
            const auto answer = save([](config::WrenfoldConfig& c) { c.square.at("0").address = kOther; });
            EXPECT_EQ(answer.body, R"({"restarted":["square.0"]})");
            ASSERT_TRUE(eventually([&] { return world_->calls(ble::fake::Op::Connect) == connects + 1; }, kSlow))
                << program_->all();
            const auto took = std::chrono::steady_clock::now() - began;
            std::cout << what << ", address moved: Connect to the other Square after " << ms(took)
                      << " ms (after a search pause and a settle)\n";
            EXPECT_LT(took, release() + 3s);  // the search's own pause and settle: 0.65 s
            ASSERT_TRUE(eventually([&] { return program_->logged("connected to SquareGolf 34CD at AA:BB:CC:DD:EE:02"); },
                                   kSlow))
                << program_->all();
            EXPECT_FALSE(program_->logged("session error")) << program_->all();
            EXPECT_FALSE(program_->logged("Square Golf error")) << program_->all();
            EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
            break;
        }
    }
    EXPECT_FALSE(program_->logged("did not end in time")) << program_->all();
    EXPECT_FALSE(program_->logged("session error")) << program_->all();
    EXPECT_FALSE(program_->logged("cancelled")) << program_->all();
}

std::string case_name(const ::testing::TestParamInfo<HangCase>& info) {
    static constexpr const char* hangs[] = {"StartDiscovery", "SetDiscoveryFilter", "StopDiscovery",
                                            "ReadWhileConnecting", "WriteInSession", "DisconnectInSession"};
    static constexpr const char* meanwhile[] = {"CtrlC", "Removal", "AddressSaved"};
    return std::string(hangs[static_cast<int>(info.param.hang)]) + "_" + meanwhile[static_cast<int>(info.param.meanwhile)];
}

std::vector<HangCase> every_case() {
    std::vector<HangCase> cases;
    for (const auto hang : {Hang::StartDiscovery, Hang::SetDiscoveryFilter, Hang::StopDiscovery, Hang::ReadWhileConnecting,
                            Hang::WriteInSession, Hang::DisconnectInSession})
        for (const auto meanwhile : {Meanwhile::CtrlC, Meanwhile::Removal, Meanwhile::AddressSaved})
            cases.push_back({hang, meanwhile});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, SquareHangingCall, ::testing::ValuesIn(every_case()), case_name);

// The Omni armed with the program's GSPro link dialled and its web server at `web_port_`.
class SquareSave : public SquareProgram {
protected:
    void SetUp() override {
        SquareProgram::SetUp();
        if (HasFatalFailure()) return;
        auto config = omni_and_gspro(simulator_);
        web_port_ = free_port();
        config.webserver.emplace("0", config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(web_port_)});
        run(config);
        auto link = simulator_.accept(kSlow);
        ASSERT_TRUE(link) << "the GSPro link never dialled\n" << program_->all();
        sent_.emplace(std::move(*link));
        ASSERT_TRUE(eventually([&] { return armed() && program_->logged("armed with 7i"); }, kSlow)) << program_->all();
    }
    void TearDown() override {
        sent_.reset();
        SquareProgram::TearDown();
    }

    std::string telemetry(const std::string& key) const {
        auto status = wrenfold::api::read_status(get(web_port_, "/api/status").body);
        if (!status || !status->actors.contains("square.0")) return std::string();
        const auto& t = status->actors.at("square.0").telemetry;
        return t.contains(key) ? t.at(key) : std::string();
    }
    // Two swings never report the same values: `back` tells them apart.
    void shoot(std::int16_t back = 2900) {
        omni_->shoot(quindle::testing::ball_frame(60.0, 12.5, -1.5, 3000, back, 300),
                     quindle::testing::club_frame({.path = 2.0, .face = -1.0, .speed = 40.0}));
    }
    // The device reports a shot under way.
    void begin_shot() {
        omni_->send(quindle::testing::ack_frame(5));
        ASSERT_TRUE(eventually([&] { return telemetry("device_state") == "recording"; }, kSlow)) << program_->all();
    }
    void save_address(const std::string& address) {
        auto live = config::read_json(get(web_port_, "/api/settings").body);
        ASSERT_TRUE(live);
        live->square.at("0").address = address;
        const auto answer = post_json(web_port_, "/api/settings?scope=square.0", config::to_json(*live));
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body, R"({"restarted":["square.0"]})");
    }
    int armed_sessions() const {
        const auto all = program_->all();
        int n = 0;
        for (auto at = all.find("armed with 7i"); at != std::string::npos; at = all.find("armed with 7i", at + 1)) ++n;
        return n;
    }
    // The shots GSPro was sent, each whole, by their numbers.
    std::vector<std::uint32_t> shot_numbers() const {
        std::vector<std::uint32_t> numbers;
        for (const auto& shot : sent_->shots()) {
            numbers.push_back(shot.message.shot_number);
            EXPECT_NEAR(shot.message.ball_data.speed, 60.0 * 2.2369362920544, 0.01);
            EXPECT_TRUE(shot.message.shot_data_options.contains_club_data);
        }
        return numbers;
    }

    FakeSimulator simulator_;
    std::uint16_t web_port_ = 0;
    std::optional<GsProLog> sent_;
};

// The section pinned to the Omni by another of its names while the Omni takes a shot: the
// session finishes that shot, then starts again on the device the new address names. That shot
// and the next reach GSPro, whole, and nothing is cut off.
TEST_F(SquareSave, ASaveThatNeedsANewSessionWaitsForTheShotUnderWay) {
    begin_shot();
    save_address("SquareGolf 12AB");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(world_->calls(ble::fake::Op::Disconnect), 0) << "the session ended with a shot under way";

    shoot();
    ASSERT_TRUE(eventually([&] { return sent_->shots().size() == 1; }, kSlow)) << program_->all();
    // Then a new session on the device the address names.
    ASSERT_TRUE(eventually([&] { return world_->calls(ble::fake::Op::Connect) == 2 && armed_sessions() == 2; }, kSlow))
        << program_->all();
    shoot(2950);
    ASSERT_TRUE(eventually([&] { return sent_->shots().size() == 2; }, kSlow)) << program_->all();
    EXPECT_EQ(shot_numbers(), (std::vector<std::uint32_t>{1, 1}));  // each session numbers its own
    EXPECT_FALSE(program_->logged("cut off")) << program_->all();
    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
}

// The address saved to another device and back while the Omni takes a shot: by the time the
// shot is whole the restart has no reason left, and the session goes on.
TEST_F(SquareSave, AnAddressSavedAwayAndBackDuringAShotKeepsTheSession) {
    begin_shot();
    save_address("SquareGolf 99FF");
    save_address("AA:BB:CC:DD:EE:01");
    shoot();
    ASSERT_TRUE(eventually([&] { return sent_->shots().size() == 1; }, kSlow)) << program_->all();
    std::this_thread::sleep_for(1500ms);  // a new session would have begun by now
    shoot(2950);
    ASSERT_TRUE(eventually([&] { return sent_->shots().size() == 2; }, kSlow)) << program_->all();
    EXPECT_EQ(shot_numbers(), (std::vector<std::uint32_t>{1, 2}));  // one session
    EXPECT_EQ(world_->calls(ble::fake::Op::Connect), 1);
    EXPECT_EQ(world_->calls(ble::fake::Op::Disconnect), 0);
    EXPECT_EQ(armed_sessions(), 1);
    EXPECT_TRUE(program_->logged("settings changed back: the session goes on")) << program_->all();
    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
}

// The Omni reports "shot" before a swing, and "shot" or "done" left as they are after its ball
// report (until a later acknowledgement). Once the shot reached GSPro nothing is under way any
// more: Ctrl-C a second later names nothing, and an address saved then opens the new session at
// once, not after the 30 s a shot under way may take.
struct StatesAround {
    const char* name;
    std::uint8_t after;  // the state the device reports after its ball report
    bool save;           // the address saved, else Ctrl-C
};

void PrintTo(const StatesAround& c, std::ostream* out) { *out << c.name; }

class SquareStatesAround : public SquareSave, public ::testing::WithParamInterface<StatesAround> {};

TEST_P(SquareStatesAround, AShotAtGSProIsNoLongerUnderWay) {
    const auto& c = GetParam();
    begin_shot();
    shoot();
    ASSERT_TRUE(eventually([&] { return sent_->shots().size() == 1; }, kSlow)) << program_->all();
    omni_->send(quindle::testing::ack_frame(c.after));
    // The state stays as it is: no heartbeat is answered with another (nor at all) until the save.
    if (c.save) omni_->set_silent(true);
    std::this_thread::sleep_for(1s);
    if (c.save) {
        const auto saved = std::chrono::steady_clock::now();
        save_address("SquareGolf 12AB");
        ASSERT_TRUE(eventually([&] { return armed_sessions() == 2; }, kSlow)) << program_->all();
        omni_->set_silent(false);
        const auto took = std::chrono::steady_clock::now() - saved;
        std::cout << c.name << ": the new session armed "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the save\n";
        EXPECT_LT(took, 10s) << "the save waited for a shot that had reached GSPro";
    }
    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
    EXPECT_EQ(shot_numbers(), std::vector<std::uint32_t>{1});
    EXPECT_FALSE(program_->logged("cut off")) << program_->all();
}

INSTANTIATE_TEST_SUITE_P(States, SquareStatesAround,
                         ::testing::Values(StatesAround{"ShotStays_CtrlC", 5, false}, StatesAround{"DoneAfter_CtrlC", 6, false},
                                           StatesAround{"ShotStays_AddressSaved", 5, true},
                                           StatesAround{"DoneAfter_AddressSaved", 6, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A ball report whose club report never comes (the club request answered by nothing): 5 s after
// that request the ball reaches GSPro and /api/shots alone, without club data, not with the next
// swing; the club report that comes after that changes nothing, and nothing is named.
TEST_F(SquareSave, ABallWhoseClubReportNeverComesReachesGSProAloneAfterItsWait) {
    const auto club_requests = [&] {
        const auto ops = omni_->opcodes();
        return std::count(ops.begin(), ops.end(), std::uint8_t{0x87});
    };
    omni_->shoot(quindle::testing::ball_frame(60.0, 12.5, -1.5, 3000, 2900, 300), std::nullopt);
    ASSERT_TRUE(eventually([&] { return club_requests() == 1; }, kSlow)) << program_->all();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return sent_->shots().size() == 1; }, kSlow)) << program_->all();
    const auto took = sent_->shots().front().at - asked;
    std::cout << "the ball alone at GSPro " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after its club request\n";
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 10s);
    EXPECT_FALSE(sent_->shots().front().message.shot_data_options.contains_club_data);
    omni_->send(quindle::testing::club_frame({.path = 2.0, .face = -1.0, .speed = 40.0}));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(sent_->shots().size(), 1u);
    const auto history = json::from_text<std::vector<event::ShotData>>(get(web_port_, "/api/shots").body);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 1u);
    EXPECT_FALSE(history->front().club);
    EXPECT_FALSE(program_->logged("cut off")) << program_->all();
    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
}

// The Omni's ball report sent again once the section's session started over on it (its address
// saved under another of its names): it is still that report, not a second swing; it reaches
// GSPro once and asks for no club data.
TEST_F(SquareSave, AReportSentAgainToTheNextSessionIsNoSecondShot) {
    shoot();
    ASSERT_TRUE(eventually([&] { return sent_->shots().size() == 1; }, kSlow)) << program_->all();
    save_address("SquareGolf 12AB");
    ASSERT_TRUE(eventually([&] { return armed_sessions() == 2; }, kSlow)) << program_->all();
    shoot();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(shot_numbers(), std::vector<std::uint32_t>{1}) << program_->all();
    const auto ops = omni_->opcodes();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), std::uint8_t{0x87}), 1);
    shoot(2950);  // the next swing
    ASSERT_TRUE(eventually([&] { return sent_->shots().size() == 2; }, kSlow)) << program_->all();
    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
}

// A Bluetooth write that gets no answer in time (as at the edge of range) while the Omni
// reports a shot. The shot reaches GSPro and /api/shots once: whole where its club report came;
// alone where it cannot come, because the write that times out ends the session before the
// ball's club request is written, or is that request.
struct HangingWrite {
    const char* name;
    bool club_request;                // the write that hangs is the ball's club request, else a heartbeat
    std::chrono::milliseconds ball_at;  // the ball report, this far into the heartbeat's write
    std::chrono::milliseconds answer;   // when the write is answered: beyond its 5 s bound, never in time
    bool whole;
};

void PrintTo(const HangingWrite& c, std::ostream* out) { *out << c.name; }

class SquareHangingWrite : public SquareSave, public ::testing::WithParamInterface<HangingWrite> {};

TEST_P(SquareHangingWrite, TheBallReportReachesGSProOnce) {
    const auto& c = GetParam();
    // Armed: the next write is the ball's club request, or the heartbeat 5 s after the first.
    world_->inject({.op = ble::fake::Op::Write, .target = "AA:BB:CC:DD:EE:01", .delay = c.answer});
    if (!c.club_request) {
        const int writes = world_->calls(ble::fake::Op::Write);
        ASSERT_TRUE(eventually([&] { return world_->calls(ble::fake::Op::Write) > writes; }, kSlow)) << program_->all();
        std::this_thread::sleep_for(c.ball_at);
    }
    const auto shot_at = std::chrono::steady_clock::now();
    shoot();
    ASSERT_TRUE(eventually([&] { return sent_->shots().size() == 1; }, kSlow)) << program_->all();
    const auto took = sent_->shots().front().at - shot_at;
    // Long enough for a second copy: a new session armed, or a second.
    if (c.whole) std::this_thread::sleep_for(1s);
    else ASSERT_TRUE(eventually([&] { return armed_sessions() == 2; }, kSlow)) << program_->all();
    std::cout << c.name << ": the shot at GSPro "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the ball report\n";

    const auto shots = sent_->shots();
    ASSERT_EQ(shots.size(), 1u) << program_->all();
    const auto& shot = shots.front().message;
    EXPECT_EQ(shot.shot_number, 1u);
    EXPECT_NEAR(shot.ball_data.speed, 60.0 * 2.2369362920544, 0.01);
    EXPECT_EQ(shot.ball_data.back_spin, 2900);
    EXPECT_EQ(shot.shot_data_options.contains_club_data, c.whole);
    const auto history = json::from_text<std::vector<event::ShotData>>(get(web_port_, "/api/shots").body);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(history->front().actor, "square.0");
    ASSERT_TRUE(history->front().ball);
    EXPECT_TRUE(history->front().ball->launch_speed);
    EXPECT_EQ(history->front().club.has_value(), c.whole);
    EXPECT_EQ(program_->logged("session error: transport: write: timed out"), !c.whole) << program_->all();
    EXPECT_FALSE(program_->logged("cut off")) << program_->all();
    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SquareHangingWrite,
    ::testing::Values(HangingWrite{"HeartbeatBallAfter200ms", false, 200ms, 120s, false},
                      HangingWrite{"HeartbeatBallAfter1s", false, 1000ms, 120s, false},
                      HangingWrite{"HeartbeatBallAfter3500ms", false, 3500ms, 120s, false},
                      HangingWrite{"ClubRequest", true, 0ms, 120s, false},
                      HangingWrite{"HeartbeatAnsweredAfter3sBallAfter1s", false, 1000ms, 3000ms, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The Omni's next write (the club GSPro asked for, or a heartbeat) gets no answer in time, and a
// ball report comes 0.2 s into it, then another one, as when a golfer sees nothing happen and
// hits again. The session reads both once the write has timed out: reports a second or more
// apart are two shots at GSPro and /api/shots, once each and in order, the first without club
// data (its club report can no longer come), the second with the club report that answers its
// request (none when the heartbeat's time-out ends the session first); a second report sooner
// than that is the first one sent again, and replaces it.
struct HitAgain {
    const char* name;
    bool heartbeat;  // the write that hangs, else the club selection
    std::chrono::milliseconds gap;
    bool two_shots;
};

void PrintTo(const HitAgain& c, std::ostream* out) { *out << c.name; }

class SquareHitAgain : public SquareSave, public ::testing::WithParamInterface<HitAgain> {};

TEST_P(SquareHitAgain, DuringAStallEachSwingReachesGSProOnce) {
    const auto& c = GetParam();
    world_->inject({.op = ble::fake::Op::Write, .target = "AA:BB:CC:DD:EE:01", .delay = 120s});
    const int writes = world_->calls(ble::fake::Op::Write);
    if (!c.heartbeat) sent_->send(R"({"Code":201,"Message":"Player info","Player":{"Club":"DR"}})");
    ASSERT_TRUE(eventually([&] { return world_->calls(ble::fake::Op::Write) > writes; }, kSlow)) << program_->all();
    std::this_thread::sleep_for(200ms);
    const auto club = quindle::testing::club_frame({.path = 2.0, .face = -1.0, .speed = 40.0});
    omni_->shoot(quindle::testing::ball_frame(60.0, 12.5, -1.5, 3000, 2900, 300), club);
    std::this_thread::sleep_for(c.gap);
    omni_->shoot(quindle::testing::ball_frame(50.0, 14.0, 1.0, 4000, 3900, -200), club);

    const std::size_t expected = c.two_shots ? 2 : 1;
    ASSERT_TRUE(eventually([&] { return sent_->shots().size() == expected; }, kSlow)) << program_->all();
    // Long enough for a copy: a second, or a new session armed.
    if (c.heartbeat) ASSERT_TRUE(eventually([&] { return armed_sessions() == 2; }, kSlow)) << program_->all();
    else std::this_thread::sleep_for(1s);
    const auto shots = sent_->shots();
    ASSERT_EQ(shots.size(), expected) << program_->all();
    std::vector<double> speeds;
    for (const auto& shot : shots) {
        speeds.push_back(std::round(shot.message.ball_data.speed / 2.2369362920544));
        EXPECT_EQ(shot.message.shot_data_options.contains_club_data, !c.heartbeat && &shot == &shots.back());
    }
    const std::vector<double> sent = c.two_shots ? std::vector<double>{60, 50} : std::vector<double>{50};
    EXPECT_EQ(speeds, sent);
    EXPECT_EQ(shots.back().message.shot_number, expected);
    const auto history = json::from_text<std::vector<event::ShotData>>(get(web_port_, "/api/shots").body);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->size(), expected);
    if (c.heartbeat) {
        EXPECT_TRUE(program_->logged("session error: transport: write: timed out")) << program_->all();
    } else {
        EXPECT_TRUE(program_->logged("club select failed: write: timed out")) << program_->all();
        EXPECT_EQ(world_->calls(ble::fake::Op::Connect), 1);  // one session throughout
    }
    EXPECT_FALSE(program_->logged("cut off")) << program_->all();
    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
}

INSTANTIATE_TEST_SUITE_P(Gaps, SquareHitAgain,
                         ::testing::Values(HitAgain{"ReportedAgainAfter300ms", false, 300ms, false},
                                           HitAgain{"HitAgainAfter1500ms", false, 1500ms, true},
                                           HitAgain{"HitAgainAfter3s", false, 3000ms, true},
                                           HitAgain{"HeartbeatHitAgainAfter1500ms", true, 1500ms, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The Omni sends its ball report again, every value the same, this long after its club report
// came (a second or more too, with other frames between): the shot reaches GSPro and /api/shots
// once, with its club data, and nothing is named.
// The copy asks for no club data: with the next write hanging (until its 5 s bound ends the
// session) no copy goes out alone either.
struct SentAgain {
    const char* name;
    std::chrono::milliseconds after_club;
    bool hanging;               // the next write gets no answer
    bool frames_between = false;  // a heartbeat's answer and a battery report come between
};

void PrintTo(const SentAgain& c, std::ostream* out) { *out << c.name; }

class SquareSentAgain : public SquareSave, public ::testing::WithParamInterface<SentAgain> {};

TEST_P(SquareSentAgain, TheBallReachesGSProOnce) {
    const auto& c = GetParam();
    const auto ball = quindle::testing::ball_frame(60.0, 12.5, -1.5, 3000, 2900, 300);
    const auto club = quindle::testing::club_frame({.path = 2.0, .face = -1.0, .speed = 40.0});
    const auto club_requests = [&] {
        const auto ops = omni_->opcodes();
        return std::count(ops.begin(), ops.end(), std::uint8_t{0x87});
    };
    const auto sent_at = std::chrono::steady_clock::now();
    omni_->shoot(ball, club);
    // The club report answers the request at once.
    ASSERT_TRUE(eventually([&] { return club_requests() == 1; }, kSlow)) << program_->all();
    const auto answered = std::chrono::steady_clock::now();
    if (c.hanging) world_->inject({.op = ble::fake::Op::Write, .target = "AA:BB:CC:DD:EE:01", .delay = 120s});
    if (c.frames_between) {
        omni_->send(quindle::testing::ack_frame(quindle::testing::Omni::state_ready));
        omni_->send(quindle::testing::battery_frame(80, 0));
    }
    std::this_thread::sleep_until(answered + c.after_club);
    const auto again = std::chrono::steady_clock::now();
    omni_->shoot(ball, club);  // and a request for the copy's club data would be answered too
    ASSERT_TRUE(eventually([&] { return sent_->shots().size() >= 1; }, kSlow)) << program_->all();
    // Long enough for a copy: a second, or the hanging write's bound and a new session.
    if (c.hanging) {
        ASSERT_TRUE(eventually([&] { return armed_sessions() == 2; }, kSlow)) << program_->all();
    } else {
        std::this_thread::sleep_for(1s);
    }
    std::cout << c.name << ": the copy " << std::chrono::duration_cast<std::chrono::milliseconds>(again - sent_at).count()
              << " ms after the report, " << sent_->shots().size() << " at GSPro, " << club_requests()
              << " club requests\n";
    EXPECT_EQ(shot_numbers(), std::vector<std::uint32_t>{1}) << program_->all();  // with its club data
    EXPECT_EQ(club_requests(), 1);
    const auto history = json::from_text<std::vector<event::ShotData>>(get(web_port_, "/api/shots").body);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->size(), 1u);
    EXPECT_FALSE(program_->logged("cut off")) << program_->all();
    EXPECT_EQ(named_in_doubt(program_->all()), NamedShots{}) << program_->all();
    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
}

INSTANTIATE_TEST_SUITE_P(Gaps, SquareSentAgain,
                         ::testing::Values(SentAgain{"SentAgain100msAfterTheClubReport", 100ms, false},
                                           SentAgain{"SentAgain600msAfterTheClubReport", 600ms, false},
                                           SentAgain{"SentAgain300msAfterTheClubReportTheNextWriteHanging", 300ms, true},
                                           SentAgain{"SentAgain1050msAfterTheClubReportOtherFramesBetween", 1050ms, false, true},
                                           SentAgain{"SentAgain2500msAfterTheClubReportOtherFramesBetween", 2500ms, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
