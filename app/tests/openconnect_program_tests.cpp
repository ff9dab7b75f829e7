// The real program, headless, with Open Connect clients that send the largest messages the
// server takes while a dashboard follows every shot: what the program keeps of them stays
// bounded in bytes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/src/actors/openconnect/actor.hpp"
#include "app/src/runtime/state/mod.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "model/src/message.hpp"
#include "ui/tests/web_client.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;

constexpr std::size_t kShots = 1000;
// Each server takes a client's messages at its own pace: the shots are shared among several
// servers, so that a thousand of them arrive in seconds.
constexpr std::size_t kServers = 10;
constexpr std::size_t kMiB = 1024 * 1024;

// A shot of exactly the server's buffer limit, nearly all of it the device id.
std::string largest_shot() {
    const std::string head = R"({"DeviceID":")";
    const std::string tail =
        R"(","Units":"Yards","ShotNumber":7,"APIversion":"1",)"
        R"("BallData":{"Speed":150.25,"SpinAxis":0,"TotalSpin":3000,"BackSpin":2950,"SideSpin":-300.4,"HLA":-1.25,"VLA":12.5,"CarryDistance":231.5},)"
        R"("ClubData":{"Speed":101,"AngleOfAttack":-2.5,"FaceToTarget":1,"Lie":3,"Loft":14.5,"Path":2,"SpeedAtImpact":99,)"
        R"("VerticalFaceImpact":-3,"HorizontalFaceImpact":4.5,"ClosureRate":7},)"
        R"("ShotDataOptions":{"ContainsBallData":true,"ContainsClubData":true,"LaunchMonitorIsReady":true,)"
        R"("LaunchMonitorBallDetected":true,"IsHeartBeat":false}})";
    return head + std::string(actors::openconnect::kMaxBuffered - head.size() - tail.size(), 'd') + tail;
}

// AddressSanitizer holds what is freed in a quarantine of 256 MB, none of which the program
// keeps: a small one leaves the figure to the program.
std::vector<std::string> sanitizer_env() {
#if defined(__SANITIZE_ADDRESS__)
    std::string options = "ASAN_OPTIONS=";
    if (const char* given = std::getenv("ASAN_OPTIONS")) options += std::string(given) + ":";
    return {options + "quarantine_size_mb=16"};
#else
    return {};
#endif
}

class OpenConnectProgram : public TempDirTest {};

TEST_F(OpenConnectProgram, LargestShotsFromOneClientKeepMemoryBounded) {
    // Free ports for the web server and the Open Connect servers, each held until all are
    // picked: a port let go at once can be picked again.
    std::deque<FakeSimulator> ports(kServers + 1);
    const auto web_port = ports.front().address().port();
    config::WrenfoldConfig config;
    config.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(web_port)};
    std::vector<net::SocketAddr> servers;
    for (std::size_t i = 0; i < kServers; ++i) {
        servers.push_back(ports[i + 1].address());
        config.openconnect_server[std::to_string(i)] =
            config::OpenConnectServerSection{"OC", servers.back().to_string()};
    }
    ports.clear();
    ASSERT_TRUE(state::store::save_to(dir_ / "config.toml", config));
    Program program(dir_, Program::headless(dir_ / "config.toml"), sanitizer_env());
    for (const auto& server : servers)
        ASSERT_TRUE(eventually([&] { return program.logged("openconnect server: listening on " + server.to_string()); }))
            << program.all();

    std::optional<WsClient> dashboard;
    ASSERT_TRUE(eventually([&] { return (dashboard = WsClient::connect(web_port)).has_value(); }));
    ASSERT_TRUE(dashboard->send_text(R"({"kind":"start","name":"t","version":["0.1.0"]})"));
    ASSERT_NE(dashboard->read_text().find(R"("kind":"init")"), std::string::npos);
    // Reads every message as it comes; the last shot_finished is kept to look at.
    struct Seen {
        std::size_t finished = 0;
        std::string last;
    };
    std::atomic<bool> abandoned{false};
    std::atomic<bool> all_answered{false};
    auto reader = std::async(std::launch::async, [&] {
        Seen seen;
        // A shot answered "Shot received" is on the bus: the dashboard has it moments after the
        // last answer, however long this machine took to send them all. The program's status
        // ticker never lets the stream fall silent: a lost shot ends the reading at the deadline.
        std::optional<std::chrono::steady_clock::time_point> give_up;
        while (seen.finished < kShots && !abandoned) {
            if (!give_up && all_answered) give_up = std::chrono::steady_clock::now() + 30s;
            if (give_up && std::chrono::steady_clock::now() >= *give_up) break;
            auto text = dashboard->read_text(20s);
            if (text.empty()) break;
            if (text.find(R"("kind":"shot_finished")") != std::string::npos) {
                ++seen.finished;
                seen.last = std::move(text);
            }
        }
        return seen;
    });
    // A failed assertion leaves the test with the reader still reading: it gives up at its next read.
    const struct Abandon {
        std::atomic<bool>& flag;
        ~Abandon() { flag = true; }
    } abandon{abandoned};

    std::vector<Peer> clients;
    for (const auto& server : servers) {
        std::optional<net::TcpStream> stream;
        ASSERT_TRUE(eventually([&] {
            auto s = net::TcpStream::connect(server, 1s);
            if (s) stream.emplace(std::move(*s));
            return stream.has_value();
        }));
        clients.emplace_back(std::move(*stream));
    }
    const auto shot = largest_shot();
    // Each client sends `count` shots, one after another.
    const auto send_round = [&](std::size_t count) {
        std::vector<std::future<std::string>> sending;
        for (std::size_t c = 0; c < clients.size(); ++c) {
            // The clients start one after another, so that their bursts do not all reach the
            // dashboard at once: its stream keeps 4 MiB for a reader that falls behind, and ten
            // servers' bursts of shots with their messages quoted are more than that, which a
            // busy machine's reader does not always take in time.
            sending.push_back(std::async(std::launch::async, [&, c] {
                auto& client = clients[c];
                std::this_thread::sleep_for(c * 250ms);
                for (std::size_t i = 0; i < count; ++i) {
                    client.send(shot);
                    auto reply = client.next(30s);
                    if (!reply) return "no reply to shot " + std::to_string(i);
                    if (reply->text != R"({"Code":200,"Message":"Shot received"})") return reply->text;
                }
                return std::string();
            }));
        }
        for (auto& done : sending) EXPECT_EQ(done.get(), "");
    };
    // Every server has held a message of the largest size by then: what grows after it would
    // grow with the shots.
    constexpr std::size_t kWarmUp = 2;
    send_round(kWarmUp);
    const auto before = program.rss_bytes();
    ASSERT_TRUE(before);
    send_round(kShots / kServers - kWarmUp);
    all_answered = true;
    const auto seen = reader.get();
    EXPECT_EQ(seen.finished, kShots) << [&] {
        // What the program said of lags and drops, to tell whose the loss was.
        std::string said;
        std::istringstream lines(program.all());
        for (std::string line; std::getline(lines, line);)
            if (line.find("lag") != std::string::npos || line.find("drop") != std::string::npos) said += line + "\n";
        return said.substr(0, 4000);
    }();
    // What the dashboard shows of a shot: the name and the start of the message, marked.
    const auto last = message::read_message(seen.last);
    ASSERT_TRUE(last) << seen.last.substr(0, 200);
    EXPECT_EQ(last->device, std::string(actors::openconnect::OpenConnectTimings{}.device_id_bytes, 'd'));
    ASSERT_TRUE(last->raw_payload);
    EXPECT_TRUE(message::to_string(*last->raw_payload).ends_with(" ... (cut from 1048576 bytes)"));
    const auto after = program.rss_bytes();
    ASSERT_TRUE(after);
    const auto growth = *after > *before ? *after - *before : 0;
    std::cout << "resident memory: " << *before / kMiB << " MiB after the first " << kWarmUp * kServers << ", "
              << *after / kMiB << " MiB after " << kShots << " shots of " << shot.size() << " bytes\n";
    // Bounded, not growing with the shots (as it once did, by megabytes a shot): besides what
    // the program keeps, each server may hold a few messages of the largest size in flight, and
    // the sanitizer's allocator keeps what its threads freed.
    EXPECT_LE(growth, 64 * kMiB + kServers * 8 * kMiB);
}

}  // namespace
