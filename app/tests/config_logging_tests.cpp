#include <thread>

#include <gtest/gtest.h>

#include "app/src/runtime/logging.hpp"

namespace {

namespace log = wrenfold::log;
using log::Level;

class Logging : public ::testing::Test {
protected:
    void TearDown() override { log::set_filter("wrenfold=info"); }
};

TEST_F(Logging, FilterDirectives) {
    struct Case {
        const char* filter;
        Level level;
        const char* target;
        bool shown;
    };
    const Case cases[] = {
        {"wrenfold=info", Level::Info, "wrenfold::state::config", true},
        {"wrenfold=info", Level::Warn, "wrenfold", true},
        {"wrenfold=info", Level::Debug, "wrenfold::state::config", false},
        {"wrenfold=info", Level::Error, "audit", false},
        {"wrenfold=info,audit=info", Level::Info, "audit", true},
        {"wrenfold=info,wrenfold::bus=debug", Level::Debug, "wrenfold::bus", true},
        {"wrenfold=info,wrenfold::bus=debug", Level::Debug, "wrenfold::actors", false},
        {"wrenfold=debug,wrenfold::bus=error", Level::Warn, "wrenfold::bus::x", false},
        {"warn", Level::Warn, "anything", true},
        {"warn", Level::Info, "anything", false},
        {"wrenfold::actors", Level::Trace, "wrenfold::actors::gspro", true},
        {"wrenfold=off", Level::Error, "wrenfold", false},
        {" wrenfold = WARN , ,bogus=loud", Level::Warn, "wrenfold::x", true},
        {" wrenfold = WARN , ,bogus=loud", Level::Info, "bogus", false},
    };
    for (const auto& c : cases) {
        log::set_filter(c.filter);
        EXPECT_EQ(log::enabled(c.level, c.target), c.shown) << c.filter << " / " << c.target;
    }
}

TEST_F(Logging, FilterFromTheEnvironment) {
    // Unset (or not UTF-8): the default, which shows nothing outside its prefix.
    unsetenv("WRENFOLD_LOG");
    log::init_from_env();
    EXPECT_TRUE(log::enabled(Level::Info, "wrenfold::state::config"));
    EXPECT_FALSE(log::enabled(Level::Error, "audit"));
    setenv("WRENFOLD_LOG", "audit=info,\xff", 1);
    log::init_from_env();
    EXPECT_TRUE(log::enabled(Level::Info, "wrenfold::state::config"));
    EXPECT_FALSE(log::enabled(Level::Info, "audit"));

    // Set but empty: error lines only, of every target.
    setenv("WRENFOLD_LOG", "", 1);
    log::init_from_env();
    for (const char* target : {"wrenfold", "wrenfold::state::config", "audit", "other"}) {
        EXPECT_TRUE(log::enabled(Level::Error, target)) << target;
        EXPECT_FALSE(log::enabled(Level::Warn, target)) << target;
    }

    // Set: its directives, and errors of every target they do not name.
    setenv("WRENFOLD_LOG", "audit=info", 1);
    log::init_from_env();
    EXPECT_TRUE(log::enabled(Level::Info, "audit"));
    EXPECT_FALSE(log::enabled(Level::Info, "wrenfold"));
    EXPECT_TRUE(log::enabled(Level::Error, "wrenfold"));
    setenv("WRENFOLD_LOG", "audit=off", 1);
    log::init_from_env();
    EXPECT_FALSE(log::enabled(Level::Error, "audit"));
    setenv("WRENFOLD_LOG", "off", 1);
    log::init_from_env();
    EXPECT_FALSE(log::enabled(Level::Error, "wrenfold"));
    unsetenv("WRENFOLD_LOG");
}

TEST_F(Logging, CaptureSeesFilteredLinesFromAnyThread) {
    log::set_filter("wrenfold=info");
    log::Capture capture;
    log::info("wrenfold::state::config", "loaded config from {}", "/x/config.toml");
    log::debug("wrenfold::state::config", "hidden {}", 1);
    std::thread([] { log::warn("wrenfold::actors::system", "config remove: unknown prefix '{}'", "x"); }).join();
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (log::Record{Level::Info, "wrenfold::state::config", "loaded config from /x/config.toml"}));
    EXPECT_TRUE(capture.contains(Level::Warn, "wrenfold::actors::system", "config remove: unknown prefix 'x'"));
    capture.clear();
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
