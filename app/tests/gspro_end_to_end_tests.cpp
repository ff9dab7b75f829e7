// The real program with an Open Connect server and a GSPro link pointed at a fake simulator:
// a client's shot reaches the simulator with the values the two mappings give it.

#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/src/actors/gspro/mapper.hpp"
#include "app/src/actors/openconnect/mapper.hpp"
#include "app/src/runtime/config/toml_writer.hpp"
#include "app/tests/support/actor_harness.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/program.hpp"
#include "testing/ports.hpp"

// Writes a configuration to a temporary directory, starts the program on it and plays both of its
// peers: the simulator that the link dials and the client that connects to the server. One JSON
// shot goes in, and the first message at the simulator that is not a heartbeat is checked twice.
// The first check runs the same two mappers in the test; the second uses literal numbers, because
// a mistake inside a mapper would change both sides of the first check alike.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
namespace api = open_connect::api;
namespace fs = std::filesystem;


// Spin is given only as total and axis, with BackSpin and SideSpin zero, so the components
// expected below have to be computed from those two.
constexpr const char* kSentShot =
    R"({"DeviceID":"Other LM","Units":"Meters","ShotNumber":17,"APIversion":"1",)"
    R"("BallData":{"Speed":150.25,"SpinAxis":-8,"TotalSpin":3200,"BackSpin":0,"SideSpin":0,"HLA":-1.25,"VLA":12.5,"CarryDistance":201.5},)"
    R"("ClubData":{"Speed":101,"AngleOfAttack":-2.5,"FaceToTarget":1,"Lie":3,"Loft":14.5,"Path":2,"SpeedAtImpact":99,)"
    R"("VerticalFaceImpact":0,"HorizontalFaceImpact":4.5,"ClosureRate":7},)"
    R"("ShotDataOptions":{"ContainsBallData":true,"ContainsClubData":true,"LaunchMonitorIsReady":true,)"
    R"("LaunchMonitorBallDetected":true,"IsHeartBeat":false}})";

TEST(EndToEnd, OpenConnectShotReachesTheSimulatorMapped) {
    std::random_device rd;
    const auto dir = fs::temp_directory_path() / ("wrenfold-e2e-" + std::to_string(rd()));
    fs::create_directories(dir);

    FakeSimulator simulator;
    const auto server_address = loopback(free_port());
    config::WrenfoldConfig config;
    // The key "0" becomes part of the actor id, openconnect_server.0, which the assembled shot
    // below has to carry.
    config.openconnect_server.emplace("0", config::OpenConnectServerSection{"OC", server_address.to_string()});
    config::GsProSection gspro;
    gspro.name = "GSPro";
    gspro.address = simulator.address().to_string();
    config.gspro.emplace("0", gspro);
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the program starts.
        std::ofstream(dir / "config.toml") << config::to_toml(config);
    }

    Program program(dir, Program::headless(dir / "config.toml"), {"WRENFOLD_LOG=wrenfold=info"});
    auto link = simulator.accept();
    ASSERT_TRUE(link) << "the GSPro link never dialled";

    std::optional<net::TcpStream> client_stream;
    // The link having dialled does not show that the server is listening yet, so the connection is
    // retried.
    ASSERT_TRUE(eventually([&] {
        auto s = net::TcpStream::connect(server_address, 1s);
        if (s) client_stream.emplace(std::move(*s));
        return client_stream.has_value();
    }));
    Peer client(std::move(*client_stream));
    client.send(kSentShot);
    auto reply = client.next(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, R"({"Code":200,"Message":"Shot received"})");

    std::optional<api::GsProMessage> shot;
    // Heartbeats can arrive before the shot and are skipped; the 5 s limit applies to each
    // message, not to the whole loop.
    while (!shot) {
        auto received = link->next(5s);
        ASSERT_TRUE(received) << "no shot at the simulator";
        auto message = json::from_text<api::GsProMessage>(received->text);
        ASSERT_TRUE(message) << received->text;
        if (!message->shot_data_options.is_heart_beat) shot = *message;
    }

    // What the two mappings make of the client's message.
    const auto sent = *json::from_text<api::GsProMessage>(kSentShot);
    namespace oc = actors::openconnect::mapper;
    const event::ShotData assembled{"openconnect_server.0", 17, oc::map_ball(sent), oc::map_club(sent.club_data),
                                    oc::map_impact(sent.club_data)};
    // Right-handed, because the fake simulator has sent no player information that could change
    // it.
    EXPECT_EQ(api::to_json(*shot), api::to_json(actors::gspro::map_shot(assembled, orvane::message::Handedness::RightHanded)));
    // And the same in plain numbers.
    EXPECT_EQ(shot->device_id, "Wrenfold");
    EXPECT_EQ(shot->units, "Yards");
    EXPECT_EQ(shot->shot_number, 17u);
    EXPECT_EQ(shot->ball_data.speed, 150.25);
    // 3200 cos 8° is 3168.86 and 3200 sin -8° is -445.35; both arrive as whole numbers.
    EXPECT_EQ(shot->ball_data.back_spin, 3169);  // 3200 cos 8°
    EXPECT_EQ(shot->ball_data.side_spin, -445);  // 3200 sin -8°
    EXPECT_EQ(shot->ball_data.hla, -1.25);
    EXPECT_EQ(shot->ball_data.vla, 12.5);
    // The client reports metres: 201.5 m is about 220.36 yd, while the speed above passes
    // unconverted.
    EXPECT_EQ(*shot->ball_data.carry_distance, 201.5 / 0.9144);
    EXPECT_EQ(shot->club_data.speed, 101);
    EXPECT_EQ(shot->club_data.horizontal_face_impact, 4.5);
    EXPECT_EQ(shot->club_data.vertical_face_impact, 0);
    // The client sent 3, so this pins that the lie does not pass through the mappings.
    EXPECT_EQ(shot->club_data.lie, 0);
    EXPECT_TRUE(shot->shot_data_options.contains_club_data);

    EXPECT_EQ(program.interrupt(), 0);
    fs::remove_all(dir);
}

}  // namespace
