// The real program while GSPro is away for half a minute, with an Open Connect program sending
// a shot at the server's pace and a Mevo firing every few seconds: when GSPro is back every
// shot reaches it once, or is named, and no receiver falls behind the bus.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/src/open_connect/api.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/fake_simulator.hpp"
#include "app/tests/support/gspro_log.hpp"
#include "app/tests/support/in_doubt.hpp"
#include "app/tests/support/open_connect_client.hpp"
#include "app/tests/support/program.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "kestrum/tests/support/simulator.hpp"
#include "model/src/config/json_form.hpp"
#include "model/src/message.hpp"
#include "ui/tests/dashboard.hpp"
#include "ui/tests/web_client.hpp"

namespace outage_program_tests {
namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using namespace wrenfold::testing;
namespace api = open_connect::api;
using Clock = std::chrono::steady_clock;

constexpr double kClientSpeed = 131.5;  // mph; the simulated Mevo's shots are about 150
// An Open Connect program that sends a shot every 100 ms (the server's pace) and counts the
// shots it was told "Shot received" for.
class PacedClient {
public:
    explicit PacedClient(std::uint16_t port) : socket_(Socket::connect(port)) {
        EXPECT_TRUE(socket_.valid());
        thread_ = std::thread([this] {
            std::string pending;
            auto next = Clock::now();
            for (std::uint32_t n = 1; running_; ++n) {
                if (!socket_.send_all(ball_shot_text("Paced", n, kClientSpeed))) return;
                next += 100ms;
                while (Clock::now() < next) {
                    pending += socket_.read_some(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()));
                    answered_ += take_shot_answers(pending);
                }
            }
        });
    }
    ~PacedClient() { stop(); }

    std::uint32_t answered() const { return answered_; }
    // Stops sending; the shots answered by then.
    std::uint32_t stop() {
        if (running_.exchange(false)) thread_.join();
        return answered_;
    }

private:
    Socket socket_;
    std::atomic<bool> running_{true};
    std::atomic<std::uint32_t> answered_{0};
    std::thread thread_;
};

bool from_client(const api::GsProMessage& m) { return std::abs(m.ball_data.speed - kClientSpeed) < 0.01; }

class OutageProgram : public TempDirTest {};

// The program with a web server, an Open Connect server and a GSPro link to `gspro`.
class GsProAndAClient : public TempDirTest {
protected:
    void launch(const net::SocketAddr& gspro) {
        oc_port_ = free_port();
        web_port_ = free_port();
        config::WrenfoldConfig config;
        config.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(web_port_)};
        config.openconnect_server["0"] =
            config::OpenConnectServerSection{"Paced", "127.0.0.1:" + std::to_string(oc_port_)};
        config.gspro["0"] = config::GsProSection::defaults();
        config.gspro["0"].address = gspro.to_string();
        ASSERT_TRUE(state::store::save_to(dir_ / "config.toml", config));
        program_.emplace(dir_, Program::headless(dir_ / "config.toml"));
        ASSERT_TRUE(eventually([&] { return program_->logged("openconnect server: listening on"); })) << program_->all();
    }
    // The client's shots the program names as perhaps not at GSPro.
    std::set<std::uint32_t> named() const {
        auto all = named_in_doubt(program_->all());
        return all["openconnect_server.0"];
    }

    std::uint16_t oc_port_ = 0;
    std::uint16_t web_port_ = 0;
    std::optional<Program> program_;
};

// GSPro reads a shot, sends a player message (as when the golfer changes club) and drops the
// connection: the message answered no shot, so that shot is named.
TEST_F(GsProAndAClient, AShotOnlyAPlayerMessageFollowedIsNamedWhenGSProDrops) {
    FakeSimulator gspro;
    launch(gspro.address());
    auto peer = gspro.accept();
    ASSERT_TRUE(peer) << program_->all();
    auto client = Socket::connect(oc_port_);
    ASSERT_TRUE(client.send_all(ball_shot_text("Paced", 7, kClientSpeed)));
    ASSERT_TRUE(next_sent(*peer, is_shot, 10s)) << program_->all();
    peer->send(R"({"Code":201,"Message":"GSPro Player Information","Player":{"Handed":"RH","Club":"DR"}})");
    ASSERT_TRUE(eventually([&] { return program_->logged("gspro <- 201: GSPro Player Information"); })) << program_->all();
    peer->close();
    EXPECT_TRUE(eventually([&] {
        return program_->logged("gspro bridge: 1 shot may not have reached GSPro: openconnect_server.0 #7");
    })) << program_->all();
    auto again = gspro.accept();
    ASSERT_TRUE(again);
    EXPECT_FALSE(next_sent(*again, is_shot, 500ms)) << "a shot in doubt was sent again";
}

// GSPro reads every shot and never answers; Ctrl-C: the shots written are named before the
// program ends, within the stop's bound and with status 0.
TEST_F(GsProAndAClient, ShotsGSProNeverAnsweredAreNamedWhenTheProgramStops) {
    FakeSimulator gspro;
    launch(gspro.address());
    auto peer = gspro.accept();
    ASSERT_TRUE(peer) << program_->all();
    GsProLog sent(std::move(*peer));
    PacedClient client(oc_port_);
    std::this_thread::sleep_for(3s);
    const auto answered = client.stop();
    ASSERT_GT(answered, 20u);
    ASSERT_TRUE(eventually([&] { return sent.shots().size() == answered; })) << program_->all();
    const auto interrupted = Clock::now();
    EXPECT_EQ(program_->interrupt(10s), 0) << program_->all();
    const auto took = Clock::now() - interrupted;
    EXPECT_LT(took, 3s);
    std::set<std::uint32_t> every;
    for (std::uint32_t n = 1; n <= answered; ++n) every.insert(n);
    EXPECT_EQ(named(), every) << program_->all();
    std::cout << answered << " shots written and never answered, named at Ctrl-C; the program ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after it\n";
}

// GSPro away until more shots than the link keeps have come from an Open Connect program at the
// server's pace: the oldest give way, and every one of them is named by number or range with its
// monitor, in lines no limit folds and in alerts that say what happened before their lists; the
// rest reach GSPro once each when it is back.
TEST_F(GsProAndAClient, EveryShotThatGivesWayWhileGSProIsAwayIsNamedWithItsMonitor) {
    const auto gspro_at = loopback(free_port());
    std::optional<FakeSimulator> gspro(std::in_place, gspro_at);
    launch(gspro_at);
    {
        auto peer = gspro->accept();
        ASSERT_TRUE(peer) << program_->all();
    }
    gspro.reset();
    ASSERT_TRUE(eventually([&] { return program_->logged("connection closed by GSPro, retrying in"); })) << program_->all();
    Dashboard dashboard(web_port_);
    constexpr std::uint32_t kKept = 1024;
    constexpr std::uint32_t kGivenWay = 100;
    PacedClient client(oc_port_);
    ASSERT_TRUE(eventually([&] { return client.answered() >= kKept + kGivenWay; }, 180s)) << program_->all();
    const auto answered = client.stop();
    std::set<std::uint32_t> given_way;
    for (std::uint32_t n = 1; n + kKept <= answered; ++n) given_way.insert(n);
    ASSERT_TRUE(eventually([&] { return named() == given_way; }, 5s)) << program_->all();

    gspro.emplace(gspro_at);
    auto peer = gspro->accept(30s);
    ASSERT_TRUE(peer) << "the GSPro link never came back\n" << program_->all();
    GsProLog after(std::move(*peer), GsProLog::Answers::Shots);
    ASSERT_TRUE(eventually([&] { return after.shots().size() >= kKept; }, 60s)) << program_->all();
    std::this_thread::sleep_for(500ms);  // none goes out twice
    std::map<std::uint32_t, int> times;
    for (const auto& shot : after.shots()) ++times[shot.message.shot_number];
    EXPECT_EQ(times.size(), kKept);
    EXPECT_EQ(times.begin()->first, answered - kKept + 1);
    for (const auto& [number, n] : times) EXPECT_EQ(n, 1) << "shot #" << number;
    EXPECT_EQ(named(), given_way);

    // No line that names shots was folded into a count.
    const auto all = program_->all();
    for (std::size_t at = all.find("may not have reached GSPro"); at != std::string::npos;
         at = all.find("may not have reached GSPro", at + 1)) {
        const auto line = all.substr(all.rfind('\n', at) + 1, all.find('\n', at) - all.rfind('\n', at) - 1);
        EXPECT_EQ(line.find("suppressed"), std::string::npos) << line;
    }
    // The alerts say what happened, then list the same shots.
    std::string alerts;
    for (const auto& text : dashboard.texts())
        if (auto m = message::read_message(text); m && m->actor == "gspro.0")
            if (const auto* a = std::get_if<message::Alert>(&m->event); a && a->message.find('#') != std::string::npos) {
                EXPECT_TRUE(std::regex_search(a->message, std::regex(R"(^\d+ shots? may not have reached GSPro: )")))
                    << a->message;
                alerts += a->message + "\n";
            }
    EXPECT_EQ(named_in_doubt(alerts)["openconnect_server.0"], given_way) << alerts;
    std::cout << "GSPro away: " << answered << " shots taken, " << given_way.size() << " gave way and were named in "
              << std::count(alerts.begin(), alerts.end(), '\n') << " alerts, " << times.size()
              << " reached GSPro once each\n";
}

TEST_F(OutageProgram, ShotsTakenWhileGSProIsAwayReachItOnceWhenItIsBack) {
    const auto gspro_at = loopback(free_port());
    std::optional<FakeSimulator> gspro(std::in_place, gspro_at);
    kestrum::test::MevoSimulator mevo;
    const auto oc_port = free_port();
    config::WrenfoldConfig config;
    config.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(free_port())};
    config.openconnect_server["0"] = config::OpenConnectServerSection{"Paced", "127.0.0.1:" + std::to_string(oc_port)};
    config.mevo.emplace("0", config::MevoSection{.name = "Mevo", .address = "127.0.0.1:" + std::to_string(mevo.port())});
    config.gspro["0"] = config::GsProSection::defaults();
    config.gspro["0"].address = gspro_at.to_string();
    ASSERT_TRUE(state::store::save_to(dir_ / "config.toml", config));
    Program program(dir_, Program::headless(dir_ / "config.toml"));
    std::optional<GsProLog> before;
    {
        auto peer = gspro->accept();
        ASSERT_TRUE(peer) << "the GSPro link never dialled\n" << program.all();
        before.emplace(std::move(*peer));
    }
    ASSERT_TRUE(eventually([&] { return before->heard_ready(); }, 20s)) << "the Mevo never armed\n" << program.all();
    ASSERT_TRUE(eventually([&] { return program.logged("openconnect server: listening on"); })) << program.all();

    // GSPro goes away for 30 s while both monitors play. (This fake GSPro answers nothing, so
    // a shot written to the connection that dies would be named: play starts once the link
    // has seen it go.)
    gspro.reset();
    before.reset();
    const auto away = Clock::now();
    ASSERT_TRUE(eventually([&] { return program.logged("connection closed by GSPro, retrying in"); })) << program.all();
    PacedClient client(oc_port);
    std::uint32_t mevo_shots = 0;
    while (Clock::now() < away + 30s) {
        mevo.send_shot();
        ++mevo_shots;
        std::this_thread::sleep_for(3s);
    }
    gspro.emplace(gspro_at);
    auto peer = gspro->accept(30s);
    ASSERT_TRUE(peer) << "the GSPro link never came back\n" << program.all();
    GsProLog after(std::move(*peer));
    const auto answered = client.stop();

    // Every shot once, or named.
    const auto named = [&](const std::string& monitor, std::uint32_t n) {
        const auto all = named_in_doubt(program.all());
        return all.contains(monitor) && all.at(monitor).contains(n);
    };
    std::map<std::uint32_t, int> client_sent, mevo_sent;
    const auto count = [&] {
        client_sent.clear();
        mevo_sent.clear();
        for (const auto& sent : after.shots()) ++(from_client(sent.message) ? client_sent : mevo_sent)[sent.message.shot_number];
    };
    ASSERT_TRUE(eventually([&] {
        count();
        for (std::uint32_t n = 1; n <= answered; ++n)
            if (!client_sent.contains(n) && !named("openconnect_server.0", n)) return false;
        for (std::uint32_t n = 1; n <= mevo_shots; ++n)
            if (!mevo_sent.contains(n) && !named("mevo.0", n)) return false;
        return true;
    }, 30s)) << "answered " << answered << ", sent " << client_sent.size() << "; Mevo " << mevo_shots << ", sent "
             << mevo_sent.size() << "\n" << program.all();
    std::this_thread::sleep_for(500ms);  // none goes out twice
    count();
    for (const auto& [number, times] : client_sent) EXPECT_EQ(times, 1) << "client shot #" << number;
    for (const auto& [number, times] : mevo_sent) EXPECT_EQ(times, 1) << "Mevo shot #" << number;
    EXPECT_GE(client_sent.size(), answered);
    EXPECT_EQ(mevo_sent.size(), mevo_shots);
    EXPECT_FALSE(program.logged("lagged")) << program.all();
    EXPECT_FALSE(program.logged("may not have reached GSPro")) << program.all();
    EXPECT_TRUE(program.logged("that waited for GSPro, the oldest for ")) << program.all();
    EXPECT_TRUE(after.unreadable().empty());
    const auto all = program.all();
    const auto line = all.rfind("gspro bridge: sending ");
    std::cout << "GSPro away 30 s: " << answered << " Open Connect and " << mevo_shots << " Mevo shots taken, "
              << client_sent.size() + mevo_sent.size() << " at GSPro once each; "
              << (line == std::string::npos ? "" : all.substr(line, all.find('\n', line) - line)) << "\n";
}

// GSPro answers 1.5 s behind (as on a busy computer) while an Open Connect program sends a shot
// every 100 ms and a Mevo one a second; then the link ends, four ways. Every shot GSPro had not
// answered is named once with its monitor. Of those it answered, a GSPro that answers every
// message gets at most one named; one that answers only shots at most one for each heartbeat:
// under such a flow its answers cannot tell whether it answered them.
enum class LinkEnd { GsProDrops, Removed, Moved, CtrlC };
using LagCase = std::tuple<GsProLog::Answers, LinkEnd>;

class LaggingGsPro : public TempDirTest, public ::testing::WithParamInterface<LagCase> {};

TEST_P(LaggingGsPro, EveryShotItHadNotAnsweredWhenTheLinkEndsIsNamedWithItsMonitor) {
    const auto [answers, end] = GetParam();
    FakeSimulator gspro, next_gspro;
    kestrum::test::MevoSimulator mevo;
    const auto oc_port = free_port(), web_port = free_port();
    config::WrenfoldConfig config;
    config.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:" + std::to_string(web_port)};
    config.openconnect_server["0"] = config::OpenConnectServerSection{"Paced", "127.0.0.1:" + std::to_string(oc_port)};
    config.mevo.emplace("0", config::MevoSection{.name = "Mevo", .address = "127.0.0.1:" + std::to_string(mevo.port())});
    config.gspro["0"] = config::GsProSection::defaults();
    config.gspro["0"].address = gspro.address().to_string();
    ASSERT_TRUE(state::store::save_to(dir_ / "config.toml", config));
    Program program(dir_, Program::headless(dir_ / "config.toml"));
    auto peer = gspro.accept();
    ASSERT_TRUE(peer) << "the GSPro link never dialled\n" << program.all();
    GsProLog log(std::move(*peer), answers, 1500ms);
    ASSERT_TRUE(eventually([&] { return program.logged("armed -- mode="); }, 20s)) << program.all();
    ASSERT_TRUE(eventually([&] { return program.logged("openconnect server: listening on"); })) << program.all();

    PacedClient client(oc_port);
    std::uint32_t mevo_shots = 0;
    for (; mevo_shots < 5; ++mevo_shots) {
        mevo.send_shot();
        std::this_thread::sleep_for(1s);
    }
    client.stop();
    const auto ended = Clock::now();
    std::optional<GsProLog> moved_to;
    switch (end) {
        case LinkEnd::GsProDrops: log.close(); break;
        case LinkEnd::Removed:
        case LinkEnd::Moved: {
            log.hold_answers();  // as GSPro stalling: the answers left are the ones named
            auto posted = config::read_json(get(web_port, "/api/settings").body);
            ASSERT_TRUE(posted);
            if (end == LinkEnd::Removed) posted->gspro.erase("0");
            else posted->gspro["0"].address = next_gspro.address().to_string();
            const auto answer = post_json(web_port, "/api/settings?scope=gspro.0", config::to_json(*posted));
            EXPECT_EQ(answer.status, 200) << answer.body;
            if (end == LinkEnd::Moved) {
                auto next_peer = next_gspro.accept();
                ASSERT_TRUE(next_peer) << program.all();
                moved_to.emplace(std::move(*next_peer), GsProLog::Answers::Every);
            }
            break;
        }
        case LinkEnd::CtrlC:
            log.hold_answers();
            EXPECT_EQ(program.interrupt(10s), 0) << program.all();
            break;
    }
    ASSERT_TRUE(eventually([&] { return log.closed() || end == LinkEnd::GsProDrops; })) << program.all();
    const auto took = Clock::now() - ended;

    // What GSPro had not answered, by monitor, against what the program names.
    NamedShots unanswered;
    for (const auto& sent : log.unanswered_shots())
        unanswered[from_client(sent.message) ? "openconnect_server.0" : "mevo.0"].insert(sent.message.shot_number);
    ASSERT_FALSE(unanswered.empty()) << "GSPro had answered every shot: nothing was in doubt";
    const auto missed = [&] {
        const auto named = named_in_doubt(program.all());
        std::size_t n = 0;
        for (const auto& [monitor, shots] : unanswered)
            for (const auto shot : shots) n += !(named.contains(monitor) && named.at(monitor).contains(shot));
        return n;
    };
    EXPECT_TRUE(eventually([&] { return missed() == 0; }, 10s)) << program.all();
    std::this_thread::sleep_for(300ms);  // and nothing more
    std::size_t named_count = 0, extra = 0;
    for (const auto& [monitor, shots] : named_in_doubt(program.all()))
        for (const auto shot : shots) {
            ++named_count;
            extra += !(unanswered.contains(monitor) && unanswered.at(monitor).contains(shot));
        }
    EXPECT_LE(extra, answers == GsProLog::Answers::Every ? 1u : std::max<std::size_t>(1, log.heartbeats()))
        << program.all();
    // Named once each (the counts of the warnings add up to the shots they name), none sent again.
    std::size_t counted = 0;
    const std::string all = program.all();
    const std::regex line(R"(gspro bridge: (\d+) shots? may not have reached GSPro)");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), line); it != std::sregex_iterator(); ++it)
        counted += std::stoul((*it)[1]);
    EXPECT_EQ(counted, named_count) << all;
    if (moved_to) {
        for (const auto& sent : moved_to->shots()) {
            const auto monitor = from_client(sent.message) ? "openconnect_server.0" : "mevo.0";
            EXPECT_FALSE(unanswered.contains(monitor) && unanswered.at(monitor).contains(sent.message.shot_number))
                << monitor << " #" << sent.message.shot_number << " was sent again";
        }
    }
    std::size_t in_doubt = 0;
    for (const auto& [monitor, shots] : unanswered) in_doubt += shots.size();
    std::cout << in_doubt << " shots unanswered when the link ended, " << named_count << " named (" << extra
              << " answered); the link ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the last shot\n";
}

std::string lag_case_name(const ::testing::TestParamInfo<LagCase>& info) {
    constexpr const char* ends[] = {"GsProDrops", "Removed", "Moved", "CtrlC"};
    const bool every = std::get<0>(info.param) == GsProLog::Answers::Every;
    return std::string(every ? "AnswersEveryMessage" : "AnswersShotsOnly") + ends[static_cast<int>(std::get<1>(info.param))];
}
INSTANTIATE_TEST_SUITE_P(Ends, LaggingGsPro,
                         ::testing::Combine(::testing::Values(GsProLog::Answers::Every, GsProLog::Answers::Shots),
                                            ::testing::Values(LinkEnd::GsProDrops, LinkEnd::Removed, LinkEnd::Moved,
                                                              LinkEnd::CtrlC)),
                         lag_case_name);

}  // namespace
}  // namespace outage_program_tests
