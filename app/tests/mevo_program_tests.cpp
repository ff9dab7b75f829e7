// The real program with a Mevo section pointed at the device simulator and a GSPro link
// pointed at a fake GSPro: the monitor becomes ready, a shot on the device reaches the
// simulator, and a whole session logged at debug level never shows the Wi-Fi password.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/src/runtime/config/toml_writer.hpp"
#include "app/tests/support/actor_harness.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "kestrum/tests/support/simulator.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
namespace api = open_connect::api;

class MevoProgram : public TempDirTest {};

TEST_F(MevoProgram, ShotFromTheDeviceReachesGsPro) {
    kestrum::test::MevoSimulator device;
    FakeSimulator gspro;
    config::WrenfoldConfig config;
    config::MevoSection mevo{.name = "Mevo"};
    mevo.address = "127.0.0.1:" + std::to_string(device.port());
    config.mevo.emplace("0", mevo);
    config::GsProSection link{.name = "GSPro"};
    link.address = gspro.address().to_string();
    config.gspro.emplace("0", link);
    spit(dir_ / "config.toml", config::to_toml(config));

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

}  // namespace
