// The real program stopped (Ctrl-C) as a shot comes in: from an Open Connect program, from a
// Square's ball report just before the stop, from a Mevo whose results come just after it. A
// shot the program took reaches GSPro, which answers every message at once, or is named once, in one line
// with its monitor; a shot that reached GSPro is never named.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/src/runtime/config/toml_writer.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/gspro_log.hpp"
#include "app/tests/support/in_doubt.hpp"
#include "app/tests/support/open_connect_client.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "ble/src/fake_bluez/private_bus.hpp"
#include "ble/src/fake_bluez/service.hpp"
#include "kestrum/tests/support/simulator.hpp"
#include "quindle/tests/omni.hpp"
#include "testing/ports.hpp"
#include "ui/tests/web_client.hpp"

namespace shutdown_program_tests {
namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
using Clock = std::chrono::steady_clock;

// Under sanitizers on a busy machine the program takes seconds to start and connect.
constexpr auto kSlow = 60s;

long long ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// How many lines of the program's output name `monitor`'s shot `number` as perhaps lost, in
// either form ("mevo.0 shot #1 was cut off ...", "... may not have reached GSPro: mevo.0 #1").
int lines_naming(const std::string& all, const std::string& monitor, std::uint32_t number) {
    int n = 0;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        const auto line = all.substr(start, end - start);
        start = end + 1;
        if (line.find("warn") == std::string::npos) continue;
        const bool cut_off = line.find(monitor + " shot #" + std::to_string(number) + " ") != std::string::npos;
        const auto named = named_in_doubt(line);
        const bool in_doubt = named.contains(monitor) && named.at(monitor).contains(number);
        if (cut_off || in_doubt) ++n;
    }
    return n;
}

class ShutdownProgram : public TempDirTest {
protected:
    void TearDown() override {
        program_.reset();
        TempDirTest::TearDown();
    }
    void run(config::WrenfoldConfig config, std::vector<std::string> env = {}) {
        config::GsProSection link{.name = "GSPro"};
        link.address = gspro_.address().to_string();
        config.gspro.emplace("0", link);
        spit(dir_ / "config.toml", config::to_toml(config));
        env.push_back("WRENFOLD_LOG=wrenfold=info");
        program_.emplace(dir_, Program::headless(dir_ / "config.toml"), env);
        auto peer = gspro_.accept(kSlow);
        ASSERT_TRUE(peer) << "the GSPro link never dialled\n" << program_->all();
        sent_.emplace(std::move(*peer), GsProLog::Answers::Every);
    }
    std::size_t shots_at_gspro(std::uint32_t number) const {
        const auto shots = sent_->shots();
        return static_cast<std::size_t>(std::count_if(shots.begin(), shots.end(), [&](const GsProLog::Sent& s) {
            return s.message.shot_number == number;
        }));
    }

    FakeSimulator gspro_;
    std::optional<Program> program_;
    std::optional<GsProLog> sent_;  // after the program: its reader outlives the connection
};

// An Open Connect program's shot at the instant of Ctrl-C: once the program answered "Shot
// received", GSPro has the shot.
TEST_F(ShutdownProgram, AnOpenConnectShotAnsweredAsItStopsReachesGSPro) {
    for (const auto gap : {0us, 200us, 1000us, 3000us}) {
        SCOPED_TRACE(std::to_string(gap.count()) + " us from the shot to Ctrl-C");
        const auto port = free_port();
        config::WrenfoldConfig config;
        config.openconnect_server.emplace("0", config::OpenConnectServerSection{"Program", "127.0.0.1:" + std::to_string(port)});
        run(config);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(eventually([&] { return program_->logged("openconnect server: listening on"); }, kSlow))
            << program_->all();
        auto client = Socket::connect(port);
        ASSERT_TRUE(client.valid());
        ASSERT_TRUE(client.send_all(ball_shot_text("Program", 1, 120.0)));
        ASSERT_TRUE(eventually([&] { return shots_at_gspro(1) == 1; }, kSlow)) << program_->all();
        ASSERT_TRUE(client.send_all(ball_shot_text("Program", 2, 120.0)));
        std::this_thread::sleep_for(gap);
        const auto interrupted = Clock::now();
        EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
        const auto took = Clock::now() - interrupted;
        std::string answers;
        for (auto got = client.read_some(2s); !got.empty(); got = client.read_some(2s)) answers += got;
        const auto answered = take_shot_answers(answers);
        const auto all = program_->all();
        if (answered == 2) EXPECT_EQ(shots_at_gspro(2), 1u) << all;
        EXPECT_LE(shots_at_gspro(2), 1u);
        // GSPro answers every shot at once: none is in doubt.
        EXPECT_EQ(named_in_doubt(all), NamedShots{}) << all;
        std::cout << "Open Connect shot " << gap.count() << " us before Ctrl-C: " << (answered == 2 ? "answered" : "not answered")
                  << ", " << shots_at_gspro(2) << " at GSPro; exit after " << ms(took) << " ms\n";
        program_.reset();
        sent_.reset();
    }
}

// A Mevo shot whose results come as Wrenfold stops: it reaches GSPro, or it is named once, in
// one line (never both as cut off by the Mevo and as perhaps not at GSPro).
TEST_F(ShutdownProgram, AMevoShotWhoseResultsComeAsItStopsReachesGSProOrIsNamedOnce) {
    for (const auto gap : {0ms, 2ms, 5ms}) {
        SCOPED_TRACE(std::to_string(gap.count()) + " ms from Ctrl-C to the results");
        kestrum::test::MevoSimulator device;
        config::WrenfoldConfig config;
        config::MevoSection mevo{.name = "Mevo"};
        mevo.address = "127.0.0.1:" + std::to_string(device.port());
        config.mevo.emplace("0", mevo);
        run(config);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(eventually([&] { return sent_->heard_ready(); }, kSlow)) << program_->all();
        ASSERT_TRUE(device.send_trigger());
        std::this_thread::sleep_for(100ms);  // the trigger is on the bus
        program_->signal(SIGINT);
        std::this_thread::sleep_for(gap);
        device.send_results();
        ASSERT_TRUE(program_->wait_exit(kSlow)) << program_->all();
        const auto all = program_->all();
        const auto at_gspro = shots_at_gspro(1);
        EXPECT_LE(at_gspro, 1u);
        EXPECT_EQ(lines_naming(all, "mevo.0", 1), at_gspro == 1 ? 0 : 1) << all;
        std::cout << "Mevo results " << gap.count() << " ms after Ctrl-C: " << at_gspro << " at GSPro, named in "
                  << lines_naming(all, "mevo.0", 1) << " lines\n";
        program_.reset();
        sent_.reset();
    }
}

// A Mevo shot begun with "PROCESSED" alone, its trigger never sent and its results never coming:
// Ctrl-C 0.3 s after it names it once, with its monitor, and the program exits 0.
TEST_F(ShutdownProgram, AMevoShotBegunWithProcessedAloneIsNamedOnceAtCtrlC) {
    constexpr std::uint8_t kShotAck = 0x69;
    const std::string text =
        "a shot under way on mevo.0 was cut off before its result (the section stopped); it is lost";
    kestrum::test::MevoSimulator device;
    config::WrenfoldConfig config;
    config::MevoSection mevo{.name = "Mevo"};
    mevo.address = "127.0.0.1:" + std::to_string(device.port());
    config.mevo.emplace("0", mevo);
    run(config);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return sent_->heard_ready(); }, kSlow)) << program_->all();
    const auto acks = device.count(kShotAck);
    const auto processed = Clock::now();
    device.send(kestrum::BusAddr::Dsp, 0xE5, kestrum::test::MevoSimulator::shot_text("PROCESSED"));
    ASSERT_TRUE(eventually([&] { return device.count(kShotAck) > acks; }, kSlow)) << program_->all();
    std::this_thread::sleep_until(processed + 300ms);
    const auto interrupted = Clock::now();
    EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
    const auto took = Clock::now() - interrupted;
    const auto all = program_->all();
    int named = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++named;
    EXPECT_EQ(named, 1) << all;
    EXPECT_TRUE(program_->logged("mevo: " + text)) << all;
    EXPECT_EQ(sent_->shots().size(), 0u);
    std::cout << "Ctrl-C 0.3 s after a lone \"PROCESSED\": named in " << named << " lines; exit after " << ms(took)
              << " ms\n";
}

// A Square's ball report the program has read just before Ctrl-C (its club report on its way, or
// not coming, or its request hanging in a write that gets no answer): it reaches GSPro, whole or
// without its club report, and nothing is named.
TEST_F(ShutdownProgram, ASquareBallJustBeforeCtrlCReachesGSPro) {
    alarm(240);  // the daemon and the program die with this process
    const struct {
        std::chrono::milliseconds gap;
        bool club;
        bool hanging = false;  // the club request's write gets no answer
    } rounds[] = {{0ms, true}, {10ms, true}, {0ms, false}, {50ms, false}, {1000ms, false, true}};
    for (const auto& round : rounds) {
        SCOPED_TRACE(std::to_string(round.gap.count()) + " ms from the club request to Ctrl-C, " +
                     (round.club ? "its club report on its way" : "no club report") +
                     (round.hanging ? ", its request hanging" : ""));
        auto bus = ble::fake_bluez::PrivateBus::start();
        ASSERT_TRUE(bus) << bus.error().text();
        auto world = std::make_shared<ble::fake::World>();
        world->add_adapter({.id = "hci0"});
        quindle::testing::Omni omni(world);
        auto service = ble::fake_bluez::Service::start(world, (*bus)->address());
        ASSERT_TRUE(service) << service.error().text();
        config::WrenfoldConfig config;
        config.square.emplace("0", config::SquareSection{.name = "Omni", .address = "AA:BB:CC:DD:EE:01"});
        run(config, {"DBUS_SYSTEM_BUS_ADDRESS=" + (*bus)->address()});
        if (HasFatalFailure()) return;
        ASSERT_TRUE(eventually([&] { return program_->logged("armed with 7i"); }, kSlow)) << program_->all();
        std::optional<quindle::testing::Bytes> club;
        if (round.club) club = quindle::testing::club_frame({.path = 2.0, .face = -1.0, .speed = 40.0});
        if (round.hanging) world->inject({.op = ble::fake::Op::Write, .target = "AA:BB:CC:DD:EE:01", .delay = 120s});
        const int writes = world->calls(ble::fake::Op::Write);
        omni.shoot(quindle::testing::ball_frame(60.0, 12.5, -1.5, 3000, 2900, 300), club);
        // The program has read the ball once it asks for its club report (a write that hangs
        // reaches the device only when it is answered).
        ASSERT_TRUE(eventually([&] {
            if (round.hanging) return world->calls(ble::fake::Op::Write) > writes;
            const auto commands = omni.commands();
            return std::any_of(commands.begin(), commands.end(), [](const auto& c) { return c[1] == 0x87; });
        }, kSlow)) << program_->all();
        std::this_thread::sleep_for(round.gap);
        const auto interrupted = Clock::now();
        EXPECT_EQ(program_->interrupt(kSlow), 0) << program_->all();
        const auto took = Clock::now() - interrupted;
        const auto all = program_->all();
        EXPECT_EQ(shots_at_gspro(1), 1u) << all;
        EXPECT_EQ(lines_naming(all, "square.0", 1), 0) << all;
        std::cout << "Square ball read " << round.gap.count() << " ms before Ctrl-C"
                  << (round.club ? "" : round.hanging ? ", its club request hanging" : ", no club report") << ": "
                  << shots_at_gspro(1) << " at GSPro; exit after " << ms(took) << " ms\n";
        program_.reset();
        sent_.reset();
    }
    alarm(0);
}

}  // namespace
}  // namespace shutdown_program_tests
