// The real program: command line, headless start and stop, window mode's own steps.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/src/app.hpp"
#include "app/src/runtime/config/toml_writer.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "app/tests/support/bus_probe.hpp"
#include "app/tests/support/program.hpp"

// Runs the real program with chosen arguments and judges it by its exit code, its output and the
// config file it leaves behind. The exit codes keep three outcomes apart: 0 for help and for a
// stop by signal, 2 for a bad command line, 1 for a window mode that cannot go on. Each program
// runs against the test's own temp folder. The last two tests start no program: they call window
// mode's steps, the choice of the dashboard's URL and the adding of a default web server, directly
// on a config.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using wrenfold::config::WrenfoldConfig;
namespace fs = std::filesystem;
using wrenfold::testing::Program;


bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ProgramTest : public wrenfold::testing::TempDirTest {};

TEST_F(ProgramTest, HelpExitsZeroWithBothOptions) {
    Program p(dir_, {"--help"});
    ASSERT_EQ(p.wait_exit(), 0);
    const auto out = p.out();
    EXPECT_TRUE(has(out, "Launch monitor bridge")) << out;
    EXPECT_TRUE(has(out, "--config <CONFIG>")) << out;
    EXPECT_TRUE(has(out, "Config file path (default: ~/.config/wrenfold/config.toml)")) << out;
    EXPECT_TRUE(has(out, "--headless")) << out;
    EXPECT_TRUE(has(out, "Run without the native GUI window (web dashboard only)")) << out;
    // Without a filter in the environment the line must stay away; DebugFilterAnnouncesItself
    // checks the opposite with the same arguments.
    EXPECT_FALSE(has(p.all(), "debug logging enabled"));
}

TEST_F(ProgramTest, UsageErrorsExitTwo) {
    // In turn: an unknown option, an option without its value, a stray positional argument, and
    // two options the program does not have, the short -c and --version.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"--config"}, {"--headless", "extra"}, {"-c", "x.toml"}, {"--version"}};
    for (const auto& args : cases) {
        Program p(dir_, args);
        ASSERT_EQ(p.wait_exit(), 2) << args.front();
        EXPECT_TRUE(has(p.err(), "Usage: wrenfold")) << p.err();
    }
}

TEST_F(ProgramTest, DebugFilterAnnouncesItself) {
    // Even a run that just prints its help announces the filter, so logging is set up before the
    // command line can end the program.
    Program p(dir_, {"--help"}, {"WRENFOLD_LOG=debug"});
    ASSERT_EQ(p.wait_exit(), 0);
    EXPECT_TRUE(has(p.all(), "debug logging enabled")) << p.all();
}

// Start-up creates the missing configuration, runs until the signal and ends promptly.
TEST_F(ProgramTest, HeadlessRunsUntilInterrupted) {
    for (const int sig : {SIGINT, SIGTERM}) {
        // The parent folder is missing as well as the file, so start-up has to create both. The
        // signal's number in the path keeps the second run from finding the first one's file.
        const auto path = dir_ / ("missing-" + std::to_string(sig)) / "config.toml";
        Program p(dir_, {"--headless", "--config", path.string()});
        // The file is read below, so the test first waits for the line that marks the end of
        // start-up.
        ASSERT_TRUE(wrenfold::testing::eventually([&] { return has(p.all(), "running headless (no native GUI)"); }))
            << p.all();
        EXPECT_TRUE(has(p.all(), "no config file found, creating " + path.string())) << p.all();
        // The file must hold exactly the text of the defaults, and the next line shows that
        // reading this text gives the same defaults back.
        EXPECT_EQ(slurp(path), wrenfold::config::to_toml(WrenfoldConfig::defaults()));
        EXPECT_EQ(wrenfold::state::store::load(path), WrenfoldConfig::defaults());
        // No exit code within 50 ms means the program is still running, so the exit seen below is
        // due to the signal.
        EXPECT_FALSE(p.wait_exit(50ms)) << "ended before the signal";

        const auto sent = std::chrono::steady_clock::now();
        p.signal(sig);
        // Prompt: no actor thread is waited for.
        ASSERT_EQ(p.wait_exit(1s), 0) << p.all();
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
        EXPECT_TRUE(has(p.all(), "shutting down...")) << p.all();
    }
}

// Without a display the window cannot open: the toolkit's error ends the program (the window
// itself is tested under Xvfb in ui/tests).
TEST_F(ProgramTest, WindowModeAddsTheDefaultWebServerThenOpensTheWindow) {
    const auto path = dir_ / "config.toml";
    WrenfoldConfig config;
    // One section that is not a web server: the file exists and loads, and the web server is the
    // one thing window mode has to add.
    config.mock_monitor["0"] = {"Mock"};
    ASSERT_TRUE(wrenfold::state::store::save_to(path, config));

    Program p(dir_, {"--config", path.string()});
    ASSERT_EQ(p.wait_exit(), 1);
    EXPECT_TRUE(has(p.all(), "launching native GUI")) << p.all();
    EXPECT_TRUE(has(p.err(), "Error: ")) << p.err();
    // Read after the program failed: the added section was saved before the window was tried. It
    // binds to loopback, unlike the web server of the defaults, which listens on 0.0.0.0.
    const auto saved = wrenfold::state::store::load(path);
    ASSERT_EQ(saved.webserver.size(), 1u);
    EXPECT_EQ(saved.webserver.at("0"), (wrenfold::config::WebserverSection{"Web Server", "127.0.0.1:5880"}));
}

TEST_F(ProgramTest, WindowModeNeedsAWebServerAddress) {
    const auto path = dir_ / "config.toml";
    WrenfoldConfig config;
    // A section exists, so no default is added beside it, but its bind is a host name where a
    // numeric socket address is needed. The program names the bad section in a log line and then
    // ends with the general error.
    config.webserver["0"] = {"Web", "localhost:5880"};
    ASSERT_TRUE(wrenfold::state::store::save_to(path, config));

    Program p(dir_, {"--config", path.string()});
    ASSERT_EQ(p.wait_exit(), 1);
    EXPECT_TRUE(has(p.err(), "Error: no valid webserver bind address in config\n")) << p.err();
    EXPECT_TRUE(
        has(p.all(), "webserver 'webserver.0': invalid bind address 'localhost:5880': invalid socket address syntax"));
}

TEST(WindowSteps, DashboardBaseUrl) {
    struct Case {
        const char* bind;
        const char* url;  // nullptr: no usable bind
    };
    const Case cases[] = {
        {"0.0.0.0:5880", "http://127.0.0.1:5880"},         {"[::]:8080", "http://127.0.0.1:8080"},
        {"192.168.1.20:5880", "http://192.168.1.20:5880"}, {"[::1]:5880", "http://[::1]:5880"},
        {"127.0.0.1:5880", "http://127.0.0.1:5880"},       {"localhost:5880", nullptr},
    };
    for (const auto& c : cases) {
        WrenfoldConfig config;
        config.webserver["0"] = {"Web", c.bind};
        const auto url = wrenfold::app::dashboard_base_url(config);
        if (c.url) {
            EXPECT_EQ(url, std::string(c.url)) << c.bind;
        } else {
            ASSERT_FALSE(url) << c.bind;
            EXPECT_EQ(url.error(), "no valid webserver bind address in config");
        }
    }
    // No web server section at all gives the same error as one with an unusable bind.
    EXPECT_EQ(wrenfold::app::dashboard_base_url(WrenfoldConfig{}).error(), "no valid webserver bind address in config");
}

TEST_F(ProgramTest, DefaultWebServerOnlyWhenNone) {
    wrenfold::state::store::SystemConfig live(dir_ / "config.toml");  // created with web server 0 on 0.0.0.0
    wrenfold::app::add_default_webserver(live);
    EXPECT_EQ(live.snapshot(), WrenfoldConfig::defaults());

    WrenfoldConfig none;
    live.replace(none);
    wrenfold::app::add_default_webserver(live);
    EXPECT_EQ(live.snapshot().webserver.at("0").bind, "127.0.0.1:5880");
    // The file is checked as well as the live config: the added section must be saved, not just
    // held in memory.
    EXPECT_EQ(wrenfold::state::store::load(dir_ / "config.toml").webserver.at("0").bind, "127.0.0.1:5880");
}

}  // namespace
