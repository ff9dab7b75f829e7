/*
 * Checks the logger from filter to output. Filter directives, set directly or read from
 * WRENFOLD_LOG, decide which lines pass; those lines are then observed through a Capture or
 * through a pipe put in place of stdout. The pipe tests show that a batch goes out in a single
 * write and that lines from concurrent threads are never mixed. The filter belongs to the whole
 * process, so the fixture puts it back after each test.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/runtime/logging.hpp"

namespace {

namespace log = wrenfold::log;
using log::Level;

class Logging : public ::testing::Test {
protected:
    // Without this, a filter such as "off" would carry over into whichever test runs next in the
    // same process.
    void TearDown() override { log::set_filter("wrenfold=info"); }
};

TEST_F(Logging, FilterDirectives) {
    struct Case {
        const char* filter;
        Level level;
        const char* target;
        bool shown;
    };
    // The rules the rows pin down: a target covers the targets nested under it, the more specific
    // directive wins whatever its level, a bare level applies to every target, and a bare target
    // admits even trace. Blanks and letter case in a directive do not matter, and one with an
    // unknown level is dropped without spoiling the others.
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
    // One invalid byte discards the whole value, including the well-formed audit directive before
    // it.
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
    // Naming a target replaces the error level it would otherwise get, so even its errors can be
    // silenced.
    setenv("WRENFOLD_LOG", "audit=off", 1);
    log::init_from_env();
    EXPECT_FALSE(log::enabled(Level::Error, "audit"));
    // A bare "off" does the same for all targets.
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
    // Joined before the records are read, so the line from the other thread is certain to be
    // there.
    std::thread([] { log::warn("wrenfold::actors::system", "config remove: unknown prefix '{}'", "x"); }).join();
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (log::Record{Level::Info, "wrenfold::state::config", "loaded config from /x/config.toml"}));
    EXPECT_TRUE(capture.contains(Level::Warn, "wrenfold::actors::system", "config remove: unknown prefix 'x'"));
    capture.clear();
    EXPECT_TRUE(capture.records().empty());
}

// Stdout goes into a pipe while this lives.
class StdoutPipe {
public:
    StdoutPipe() {
        // Text still buffered belongs to the real stdout; flushed later, it would land in the pipe
        // and be taken for log output.
        std::fflush(stdout);
        EXPECT_EQ(::pipe(fds_), 0);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(fds_[1], STDOUT_FILENO);
    }
    ~StdoutPipe() {
        restore();
        ::close(fds_[0]);
    }

    // saved_ doubles as the "still redirected" flag, so the destructor may call this again after a
    // test has. It closes both write ends, the one on stdout and the original, and only then does
    // a reader see end of file.
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        ::close(fds_[1]);
        saved_ = -1;
    }
    bool has_data() const {
        pollfd p{fds_[0], POLLIN, 0};
        // A timeout of 0 makes this a check that never waits.
        return ::poll(&p, 1, 0) == 1;
    }
    // One read of what is there.
    std::string read_once() const {
        // An empty pipe would block the read, so callers make sure a line was written first.
        std::string out(1 << 16, '\0');
        const auto n = ::read(fds_[0], out.data(), out.size());
        // End of file and errors both give an empty string.
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }
    int read_end() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

// A final newline adds no empty entry, and a last line without one is still returned.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(Logging, ABatchWaitsAndGoesOutInOneWrite) {
    log::set_filter("wrenfold=info");
    StdoutPipe out;
    {
        const log::Batch batch;
        log::info("wrenfold::gspro", "first {}", 1);
        {
            const log::Batch inner;  // only the outermost batch writes
            log::info("wrenfold::gspro", "second {}", 2);
        }
        // The inner batch has ended by now, yet its line must still be held back.
        EXPECT_FALSE(out.has_data());
    }
    // Fatal on purpose: with nothing in the pipe, the read below would block forever.
    ASSERT_TRUE(out.has_data());
    // A single read has to return both lines, which shows that they were sent together.
    const auto lines = lines_of(out.read_once());
    ASSERT_EQ(lines.size(), 2u);
    // Only the end is compared, because the line has more text before the level.
    EXPECT_TRUE(lines[0].ends_with(" info wrenfold::gspro: first 1")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" info wrenfold::gspro: second 2")) << lines[1];
    log::info("wrenfold::gspro", "alone");
    EXPECT_TRUE(lines_of(out.read_once()).at(0).ends_with(" info wrenfold::gspro: alone"));
}

TEST_F(Logging, LinesFromManyThreadsArriveWhole) {
    log::set_filter("wrenfold=info");
    std::string text;
    {
        StdoutPipe out;
        // Has to drain the pipe while the writers run, since a full pipe would block them and the
        // joins would never finish.
        std::thread reader([&] {
            char chunk[1 << 16];
            for (;;) {
                const auto n = ::read(out.read_end(), chunk, sizeof chunk);
                if (n <= 0) return;
                text.append(chunk, static_cast<std::size_t>(n));
            }
        });
        std::vector<std::thread> writers;
        for (int t = 0; t < 6; ++t)
            writers.emplace_back([t] {
                for (int i = 0; i < 100; ++i) {
                    // Every tenth line is longer than a pipe keeps whole on its own.
                    if (i % 10 == 0) log::info("wrenfold::test", "t{} n{} {}", t, i, std::string(6000, 'x'));
                    else log::info("wrenfold::test", "t{} n{}", t, i);
                }
            });
        for (auto& w : writers) w.join();
        // Must come before the join: the reader leaves its loop only when the last write end is
        // closed.
        out.restore();
        reader.join();
    }
    std::map<std::string, int> seen;
    for (const auto& line : lines_of(text)) {
        const auto at = line.find(" info wrenfold::test: t");
        ASSERT_NE(at, std::string::npos) << line.substr(0, 200);
        auto message = line.substr(at + std::string_view(" info wrenfold::test: ").size());
        // Finds the second blank, which only the long lines have. In "t3 n20 xxx" it is at index
        // 6, so the text is cut to "t3 n20"; "t3 n21" has none and is kept as it is.
        const auto blank = message.find(' ', message.find(' ') + 1);
        if (blank != std::string::npos) {
            // A foreign line mixed into a long one would break the run of x.
            EXPECT_EQ(message.substr(blank + 1), std::string(6000, 'x'));
            message.resize(blank);
        }
        ++seen[message];
    }
    // 6 threads with 100 lines each give 600 different messages; a count of 1 for each rules out
    // duplicates as well as losses.
    EXPECT_EQ(seen.size(), 600u);
    for (const auto& [message, count] : seen) EXPECT_EQ(count, 1) << message;
}

}  // namespace
