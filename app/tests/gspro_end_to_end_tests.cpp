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
#include "app/tests/gspro_test_support.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
namespace api = actors::gspro::api;
namespace fs = std::filesystem;

// The program with its output in a file; killed if a test leaves it running.
class Program {
public:
    Program(const fs::path& config, const fs::path& output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args{WRENFOLD_BINARY, "--headless", "--config", config.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        spawned_ = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (spawned_ && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool spawned() const { return spawned_; }

    // Interrupts the program and returns its exit status.
    std::optional<int> interrupt() {
        kill(pid_, SIGINT);
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool spawned_ = false;
    bool exited_ = false;
};

constexpr const char* kShot =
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
    const auto server_address = FakeSimulator().address();  // a free port for the Open Connect server
    config::WrenfoldConfig config;
    config.openconnect_server.emplace("0", config::OpenConnectServerSection{"OC", server_address.to_string()});
    config::GsProSection gspro;
    gspro.name = "GSPro";
    gspro.address = simulator.address().to_string();
    config.gspro.emplace("0", gspro);
    {
        std::ofstream(dir / "config.toml") << config::to_toml(config);
    }

    Program program(dir / "config.toml", dir / "output.txt");
    ASSERT_TRUE(program.spawned());
    auto link = simulator.accept();
    ASSERT_TRUE(link) << "the GSPro link never dialled";

    std::optional<net::TcpStream> client_stream;
    ASSERT_TRUE(eventually([&] {
        auto s = net::TcpStream::connect(server_address, 1s);
        if (s) client_stream.emplace(std::move(*s));
        return client_stream.has_value();
    }));
    Peer client(std::move(*client_stream));
    client.send(kShot);
    auto reply = client.next(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->text, R"({"Code":200,"Message":"Shot received"})");

    std::optional<api::GsProMessage> shot;
    while (!shot) {
        auto received = link->next(5s);
        ASSERT_TRUE(received) << "no shot at the simulator";
        auto message = json::from_text<api::GsProMessage>(received->text);
        ASSERT_TRUE(message) << received->text;
        if (!message->shot_data_options.is_heart_beat) shot = *message;
    }

    // What the two mappings make of the client's message.
    const auto sent = *json::from_text<api::GsProMessage>(kShot);
    namespace oc = actors::openconnect::mapper;
    const event::ShotData assembled{"openconnect_server.0", 17, oc::map_ball(sent), oc::map_club(sent.club_data),
                                    oc::map_impact(sent.club_data)};
    EXPECT_EQ(api::to_json(*shot), api::to_json(actors::gspro::map_shot(assembled, orvane::message::Handedness::RightHanded)));
    // And the same in plain numbers.
    EXPECT_EQ(shot->device_id, "Wrenfold");
    EXPECT_EQ(shot->units, "Yards");
    EXPECT_EQ(shot->shot_number, 17u);
    EXPECT_EQ(shot->ball_data.speed, 150.25);
    EXPECT_EQ(shot->ball_data.back_spin, 3169);  // 3200 cos 8°
    EXPECT_EQ(shot->ball_data.side_spin, -445);  // 3200 sin -8°
    EXPECT_EQ(shot->ball_data.hla, -1.25);
    EXPECT_EQ(shot->ball_data.vla, 12.5);
    EXPECT_EQ(*shot->ball_data.carry_distance, 201.5 / 0.9144);
    EXPECT_EQ(shot->club_data.speed, 101);
    EXPECT_EQ(shot->club_data.horizontal_face_impact, 4.5);
    EXPECT_EQ(shot->club_data.vertical_face_impact, 0);
    EXPECT_EQ(shot->club_data.lie, 0);
    EXPECT_TRUE(shot->shot_data_options.contains_club_data);

    EXPECT_EQ(program.interrupt(), 0);
    fs::remove_all(dir);
}

}  // namespace
