// The whole program in this process, its web server's bus reader made to fall behind by a
// burst larger than the bus keeps: a shot that was open across the gap is not recorded, since
// a part of it may be lost, and the next shot is recorded whole.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/src/runtime/logging.hpp"
#include "app/tests/support/running_app.hpp"
#include "testing/ports.hpp"
#include "testing/wait.hpp"
#include "ui/tests/web_client.hpp"

namespace {

using namespace wrenfold;
using wrenfold::testing::eventually;
using wrenfold::testing::get;

class WebHistoryLag : public wrenfold::testing::RunningAppTest {};

TEST_F(WebHistoryLag, AShotOpenAcrossALagIsNotRecorded) {
    log::Capture capture;
    const auto port = wrenfold::testing::free_port();
    config::WrenfoldConfig config;
    config.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(port)};
    start(config);
    ASSERT_TRUE(eventually([&] { return get(port, "/api/status").status == 200; }));

    const message::ShotKey key{"open-across-the-gap", 1};
    tester_->send(message::WrenfoldMessage(message::ShotTrigger{key}));
    // Read once the status that follows it shows.
    tester_->send(message::WrenfoldMessage(message::ActorStatus{event::ActorStatus::Connected, {}}));
    ASSERT_TRUE(eventually([&] { return get(port, "/api/status").body.find(R"("tester")") != std::string::npos; }));

    orvane::types::BallFlight ball;
    ball.launch_speed = orvane::units::Velocity::Mph(150.0);
    std::vector<message::WrenfoldMessage> burst;
    burst.emplace_back(message::BallFlight{key, ball});
    for (std::size_t i = 0; i < bus::kBusCapacity + 100; ++i) burst.emplace_back(message::PlayerInfo{});
    tester_->send_all(std::move(burst));
    orvane::types::ClubData club;
    club.club_speed = orvane::units::Velocity::Mph(100.0);
    tester_->send(message::WrenfoldMessage(message::ClubPath{key, club}));
    tester_->send(message::WrenfoldMessage(message::ShotFinished{key}));
    EXPECT_TRUE(eventually([&] {
        return capture.contains(log::Level::Warn, "wrenfold::actors::web",
                                "shot #1 from tester lost parts while this receiver lagged; not recorded");
    }));

    const message::ShotKey whole{"whole", 2};
    tester_->send_all({message::WrenfoldMessage(message::ShotTrigger{whole}),
                       message::WrenfoldMessage(message::BallFlight{whole, ball}),
                       message::WrenfoldMessage(message::ShotFinished{whole})});
    std::string shots;
    EXPECT_TRUE(eventually([&] {
        shots = get(port, "/api/shots").body;
        return shots.find(R"("shot_number":2)") != std::string::npos;
    }));
    EXPECT_EQ(shots.find(R"("shot_number":1)"), std::string::npos) << shots;
}

}  // namespace
