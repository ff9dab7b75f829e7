// The real program while one Open Connect client writes valid shots as fast as it can: a Mevo
// beside it loses no shot and sends none with a part missing, every shot the client was told
// "Shot received" reaches GSPro, and removing the flooded server or stopping the program is
// prompt whatever the client writes.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/src/open_connect/api.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/gspro_log.hpp"
#include "app/tests/support/open_connect_client.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "kestrum/tests/support/simulator.hpp"
#include "model/src/message.hpp"
#include "testing/ports.hpp"
#include "ui/tests/dashboard.hpp"
#include "ui/tests/web_client.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
namespace api = open_connect::api;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFirstFloodShot = 100000;
constexpr double kFloodSpeed = 120.5;  // mph; a Mevo shot of the simulator's is about 150
std::string flood_shot(std::uint32_t number) { return ball_shot_text("Flood", number, kFloodSpeed); }

// An Open Connect client that writes shots numbered from kFirstFloodShot back to back, as fast
// as the server lets it, and counts the answers. Every message is a valid shot, so the n-th
// answer is the n-th shot's.
class Flooder {
public:
    explicit Flooder(std::uint16_t port) : socket_(Socket::connect_from("127.0.0.2", port)) {
        EXPECT_TRUE(socket_.valid());
        writer_ = std::thread([this] {
            for (std::uint32_t n = kFirstFloodShot; writing_; n += kBatch) {
                std::string batch;
                for (std::uint32_t i = 0; i < kBatch; ++i) batch += flood_shot(n + i);
                if (!socket_.send_all(batch)) return;
            }
        });
        reader_ = std::thread([this] {
            std::string pending;
            while (reading_) {
                pending += socket_.read_some(100ms);
                answered_ += take_shot_answers(pending);
            }
        });
    }
    ~Flooder() { stop(); }

    // Stops writing (the write side is shut, so a blocked write ends), counts the answers for
    // a moment longer, then closes the connection. The shots answered by then.
    std::uint32_t stop() {
        if (writing_.exchange(false)) {
            ::shutdown(socket_.fd(), SHUT_WR);
            writer_.join();
            std::this_thread::sleep_for(300ms);
            reading_ = false;
            reader_.join();
            socket_.reset();
        }
        return answered_;
    }
    std::uint32_t answered() const { return answered_; }

private:
    // Written at once: the server never finds a pause between two of them.
    static constexpr std::uint32_t kBatch = 1000;

    Socket socket_;
    std::atomic<bool> writing_{true};
    std::atomic<bool> reading_{true};
    std::atomic<std::uint32_t> answered_{0};
    std::thread writer_, reader_;
};

bool is_flood_shot(const api::GsProMessage& m) { return m.shot_number >= kFirstFloodShot; }

class FloodProgram : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        web_port_ = free_port();
        oc_port_ = free_port();
        config_.webserver["0"] = config::WebserverSection{"Web Server", address(web_port_)};
        config_.openconnect_server["0"] = config::OpenConnectServerSection{"Flood", address(oc_port_)};
        config_.gspro["0"] = config::GsProSection::defaults();
        config_.gspro["0"].address = gspro_.address().to_string();
    }
    static std::string address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

    void launch() {
        ASSERT_TRUE(state::store::save_to(dir_ / "config.toml", config_));
        // With the traffic on the log, as a user looking into a problem would run it: each
        // message costs the server more, and a client that writes faster never leaves a pause.
        program_.emplace(dir_, Program::headless(dir_ / "config.toml"), std::vector<std::string>{"WRENFOLD_LOG=wrenfold=info,audit=info"});
        ASSERT_TRUE(eventually([&] { return program_->logged("openconnect server: listening on " + address(oc_port_)); }))
            << program_->all();
        auto peer = gspro_.accept();
        ASSERT_TRUE(peer) << "the GSPro link never dialled\n" << program_->all();
        sent_.emplace(std::move(*peer));
    }

    // Every answered flood shot reached GSPro, once; shots answered after the count was taken
    // may have gone too, but none twice.
    void expect_every_answered_shot_sent(std::uint32_t answered) {
        ASSERT_GT(answered, 0u);
        std::map<std::uint32_t, int> times;
        ASSERT_TRUE(eventually([&] {
            times.clear();
            for (const auto& sent : sent_->shots())
                if (is_flood_shot(sent.message)) ++times[sent.message.shot_number];
            for (std::uint32_t n = kFirstFloodShot; n < kFirstFloodShot + answered; ++n)
                if (!times.contains(n)) return false;
            return true;
        }, 20s)) << "answered " << answered << ", sent " << times.size();
        for (const auto& [number, count] : times) EXPECT_EQ(count, 1) << "shot #" << number;
    }

    std::uint16_t web_port_ = 0;
    std::uint16_t oc_port_ = 0;
    FakeSimulator gspro_;
    config::WrenfoldConfig config_;
    std::optional<Program> program_;
    std::optional<GsProLog> sent_;
};

TEST_F(FloodProgram, AMevoBesideAFloodLosesNoShot) {
    constexpr int kMevoShots = 6;
    kestrum::test::MevoSimulator device;
    config::MevoSection mevo{.name = "Mevo"};
    mevo.address = address(device.port());
    config_.mevo.emplace("0", mevo);
    launch();
    ASSERT_TRUE(eventually([&] { return sent_->heard_ready(); }, 20s)) << "the Mevo never armed\n" << program_->all();
    Dashboard dashboard(web_port_);

    Flooder flooder(oc_port_);
    const auto began = Clock::now();
    for (int i = 0; i < kMevoShots; ++i) {
        std::this_thread::sleep_until(began + (i + 1) * 1s);
        device.send_shot();
    }
    const auto answered = flooder.stop();
    const auto flood_took = Clock::now() - began;

    // Every Mevo shot reached GSPro once and whole, and every dashboard once.
    const auto mevo_shots = [&] {
        std::vector<api::GsProMessage> out;
        for (const auto& sent : sent_->shots())
            if (!is_flood_shot(sent.message)) out.push_back(sent.message);
        return out;
    };
    EXPECT_TRUE(eventually([&] { return mevo_shots().size() >= kMevoShots; }, 10s)) << program_->all();
    const auto shots = mevo_shots();
    ASSERT_EQ(shots.size(), static_cast<std::size_t>(kMevoShots));
    for (int i = 0; i < kMevoShots; ++i) {
        EXPECT_EQ(shots[i].shot_number, static_cast<std::uint32_t>(i + 1));
        EXPECT_NEAR(shots[i].ball_data.speed, 67.2 * 2.23694, 0.01) << "shot #" << shots[i].shot_number;
        EXPECT_TRUE(shots[i].shot_data_options.contains_club_data) << "shot #" << shots[i].shot_number;
        EXPECT_GT(shots[i].club_data.speed, 0) << "shot #" << shots[i].shot_number;
    }
    expect_every_answered_shot_sent(answered);
    EXPECT_TRUE(sent_->unreadable().empty());

    std::map<std::uint32_t, int> finished;
    EXPECT_TRUE(eventually([&] {
        finished.clear();
        for (const auto& text : messages_of(dashboard, "mevo.0"))
            if (auto m = message::read_message(text))
                if (const auto* f = std::get_if<message::ShotFinished>(&m->event)) ++finished[f->key.shot_number];
        return finished.size() >= kMevoShots;
    }));
    EXPECT_EQ(finished.size(), static_cast<std::size_t>(kMevoShots));
    for (const auto& [number, count] : finished) EXPECT_EQ(count, 1) << "shot #" << number;

    EXPECT_FALSE(program_->logged("lagged")) << program_->all();
    EXPECT_FALSE(program_->logged("lost parts"));
    std::cout << "flood of " << std::chrono::duration_cast<std::chrono::milliseconds>(flood_took).count()
              << " ms: " << answered << " shots answered, all sent to GSPro\n";
}

TEST_F(FloodProgram, RemovingTheFloodedServerAnswersAtOnce) {
    launch();
    Flooder flooder(oc_port_);
    ASSERT_TRUE(eventually([&] { return flooder.answered() > 30; }, 10s));

    const auto asked = Clock::now();
    const auto r = post_json(web_port_, "/api/settings?scope=openconnect_server.0", "{}");
    const auto answered_at = Clock::now();
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"stopped":["openconnect_server.0"]})");
    EXPECT_LT(answered_at - asked, 1s);
    EXPECT_FALSE(Socket::connect(oc_port_).valid()) << "the removed server still accepts";

    // Nothing of it reaches GSPro once the shots it published before have gone out.
    const auto answered = flooder.stop();
    std::this_thread::sleep_until(answered_at + 300ms);
    const auto settled = sent_->shots().size();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(sent_->shots().size(), settled);
    for (const auto& sent : sent_->shots()) EXPECT_LT(sent.at, answered_at + 300ms);
    expect_every_answered_shot_sent(answered);
    EXPECT_FALSE(program_->logged("did not end in time")) << program_->all();
    std::cout << "removal answered in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(answered_at - asked).count() << " ms\n";
}

TEST_F(FloodProgram, CtrlCMidFloodEndsTheProgramAtOnce) {
    launch();
    Flooder flooder(oc_port_);
    ASSERT_TRUE(eventually([&] { return flooder.answered() > 30; }, 10s));
    const auto asked = Clock::now();
    EXPECT_EQ(program_->interrupt(5s), 0);
    const auto took = Clock::now() - asked;
    EXPECT_LT(took, 2s);
    flooder.stop();
    EXPECT_FALSE(program_->logged("did not end in time")) << program_->all();
    std::cout << "Ctrl-C took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

}  // namespace
