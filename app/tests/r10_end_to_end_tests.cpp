// The real program with an R10 section and a GSPro link: its BlueZ backend reaches a fake
// org.bluez service on a private bus that plays a scripted R10, and the R10's shot reaches a
// fake simulator.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/src/open_connect/api.hpp"
#include "app/src/runtime/config/toml_writer.hpp"
#include "app/tests/support/actor_harness.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/program.hpp"
#include "ble/src/fake_bluez/private_bus.hpp"
#include "ble/src/fake_bluez/service.hpp"
#include "palvory/tests/r10_peripheral.hpp"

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

// Two r10 sections and one R10, through the program's BlueZ backend: one section holds the
// device, whose link nothing tears down, and its shot reaches the simulator; the other's search
// passes the device over.
TEST_F(R10EndToEnd, TwoSectionsAndOneR10) {
    config::WrenfoldConfig config;
    config.r10.emplace("0", config::R10Section{"R10", std::nullopt});
    config.r10.emplace("1", config::R10Section{"Another R10", std::nullopt});
    auto program = launch(config);
    auto link = simulator.accept();
    ASSERT_TRUE(link) << "the GSPro link never dialled";
    // Both search at once, for the full 10 s.
    ASSERT_TRUE(eventually([&] { return program->logged("armed \u2014 waiting for shots"); }, 40s)) << program->all();
    ASSERT_TRUE(eventually([&] {
        return program->logged("session error: no Garmin R10 found \u2014 pair at OS level first");
    }, 40s)) << program->all();

    r10.shot({.shot_id = 3, .ball = palvory::test::ShotValues::Ball{70, 12.5, -1.5, 0, 3000}});
    const auto shot = next_shot(*link, *program);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->shot_number, 1u);
    EXPECT_EQ(r10.registrations(), 1);
    EXPECT_EQ(world->calls(ble::fake::Op::Connect), 1);
    EXPECT_EQ(world->calls(ble::fake::Op::Disconnect), 0);
    EXPECT_TRUE(world->connected("AA:BB:CC:DD:EE:FF"));

    EXPECT_EQ(program->interrupt(), 0);
}

}  // namespace
