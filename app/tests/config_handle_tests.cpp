/*
 * Exercises SystemConfig, which holds the configuration in memory and mirrors it to a TOML file. A
 * change enters through update() or replace(), is applied in memory and then saved; it is checked
 * through snapshot() and, independently, by parsing the file again. The main rules are that a
 * failed save keeps the change and reports the error, that a file which could not be loaded is
 * copied before it is replaced, and that saves run one at a time without blocking readers. The
 * last tests cover generated hex ids and ids joined from a prefix and a key.
 */
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/runtime/config/toml_reader.hpp"
#include "app/src/runtime/config/toml_writer.hpp"
#include "app/src/runtime/ids.hpp"
#include "app/src/runtime/state/system_config.hpp"
#include "app/tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wrenfold::state::store;
using namespace wrenfold::ids;
using namespace wrenfold::config;
using wrenfold::log::Capture;
using wrenfold::log::Level;
using namespace std::chrono_literals;

class ConfigHandle : public wrenfold::testing::TempDirTest {
protected:
    fs::path file() const { return dir_ / "config.toml"; }
    // Goes through the parser rather than the handle, so a comparison with snapshot() covers
    // writer and reader together. A file that does not parse records a test failure and yields an
    // empty config, which lets the calling test run on.
    WrenfoldConfig on_disk() const {
        auto r = read_toml(slurp(file()));
        EXPECT_TRUE(r) << (r ? "" : r.error().text());
        return r ? *r : WrenfoldConfig{};
    }
};

TEST_F(ConfigHandle, SnapshotIsACopy) {
    SystemConfig handle(file());
    EXPECT_EQ(handle.snapshot(), WrenfoldConfig::defaults());
    // Taken before the update: if snapshot() handed out shared state, the new mevo section would
    // show up here too.
    const auto before = handle.snapshot();
    ASSERT_TRUE(handle.update(upsert<MevoSection>("0", MevoSection::defaults())));
    EXPECT_TRUE(before.mevo.empty());
    EXPECT_EQ(handle.snapshot().mevo.at("0"), MevoSection::defaults());
    EXPECT_EQ(on_disk(), handle.snapshot());
}

TEST_F(ConfigHandle, Mutations) {
    SystemConfig handle(file());
    ASSERT_TRUE(handle.update(default_webserver()));
    EXPECT_EQ(handle.snapshot().webserver.at("0"), (WebserverSection{"Web Server", "127.0.0.1:5880"}));

    // One upsert for each section kind. The keys include one with a dot and an empty one, which
    // TOML can only hold quoted, so the later comparison with the file also checks that such keys
    // survive a write and a read.
    const Mutation upserts[] = {
        upsert<WebserverSection>("w.1", {"W", "0.0.0.0:1"}),
        upsert<MevoSection>("", MevoSection::defaults()),
        upsert<R10Section>("r", R10Section::defaults()),
        upsert<SquareSection>("s", SquareSection::defaults()),
        upsert<OpenConnectServerSection>("o", OpenConnectServerSection::defaults()),
        upsert<GsProSection>("g", GsProSection::defaults()),
        upsert<MockMonitorSection>("m", {"Mock"}),
        upsert<RandomClubSection>("c", {"Clubs"}),
    };
    for (const auto& m : upserts) ASSERT_TRUE(handle.update(m));
    auto c = handle.snapshot();
    EXPECT_EQ(c.webserver.at("w.1").bind, "0.0.0.0:1");
    EXPECT_EQ(c.mevo.at(""), MevoSection::defaults());
    EXPECT_EQ(c.r10.at("r"), R10Section::defaults());
    EXPECT_EQ(c.square.at("s"), SquareSection::defaults());
    EXPECT_EQ(c.openconnect_server.at("o"), OpenConnectServerSection::defaults());
    EXPECT_EQ(c.gspro.at("g"), GsProSection::defaults());
    EXPECT_EQ(c.mock_monitor.at("m").name, "Mock");
    EXPECT_EQ(c.random_club.at("c").name, "Clubs");
    EXPECT_EQ(on_disk(), c);

    // An upsert replaces the whole section.
    ASSERT_TRUE(handle.update(upsert<MevoSection>("", MevoSection{"bare"})));
    EXPECT_EQ(handle.snapshot().mevo.at(""), MevoSection{"bare"});

    // The prefixes are the TOML table names, and each pair undoes one upsert from above.
    const std::pair<const char*, const char*> removals[] = {
        {"webserver", "w.1"}, {"mevo", ""},       {"r10", "r"},  {"square", "s"},
        {"openconnect_server", "o"}, {"gspro", "g"}, {"mock_monitor", "m"}, {"random_club", "c"},
    };
    for (const auto& [prefix, key] : removals) ASSERT_TRUE(handle.update(remove(prefix, key)));
    c = handle.snapshot();
    // The survivor is webserver 0 from default_webserver(); removing "w.1" must not touch its
    // neighbour.
    EXPECT_EQ(c.webserver.size(), 1u);
    EXPECT_TRUE(c.mevo.empty() && c.r10.empty() && c.square.empty() && c.openconnect_server.empty() &&
                c.gspro.empty() && c.mock_monitor.empty() && c.random_club.empty());
    EXPECT_EQ(on_disk(), c);
}

TEST_F(ConfigHandle, RemovalsThatChangeNothingStillRewriteTheFile) {
    SystemConfig handle(file());
    const auto before = handle.snapshot();

    // Text the writer would not produce. If it is gone after the update, the save really ran even
    // though the config did not change.
    spit(file(), "edited by hand\n");
    Capture log;
    ASSERT_TRUE(handle.update(remove("mevo", "absent")));
    // A missing key under a known prefix is silent; only an unknown prefix earns a warning.
    EXPECT_TRUE(log.records().empty());
    EXPECT_EQ(slurp(file()), to_toml(before));

    spit(file(), "edited by hand\n");
    // The real table name is "openconnect_server", so this spelling matches no section. The update
    // still succeeds and saves.
    ASSERT_TRUE(handle.update(remove("open_connect_server", "0")));
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0],
              (wrenfold::log::Record{Level::Warn, "wrenfold::actors::system",
                                     "config remove: unknown prefix 'open_connect_server'"}));
    EXPECT_EQ(handle.snapshot(), before);
    EXPECT_EQ(slurp(file()), to_toml(before));
}

TEST_F(ConfigHandle, ReplaceInstallsAndSaves) {
    SystemConfig handle(file());
    // Starts without any sections, unlike the defaults the handle loaded. If replace() merged
    // instead of installing, webserver 0 would remain and the comparison would fail.
    WrenfoldConfig next;
    next.default_units = UnitSystem::Metric;
    next.gspro["0"] = GsProSection::defaults();
    ASSERT_TRUE(handle.replace(next));
    EXPECT_EQ(handle.snapshot(), next);
    EXPECT_EQ(on_disk(), next);
}

TEST_F(ConfigHandle, FailedSaveKeepsTheChangeAndReportsIt) {
    const auto nested = dir_ / "sub" / "config.toml";
    // Loading a missing file creates its directory and writes the defaults, so "sub" exists by the
    // time it is removed below.
    SystemConfig handle(nested);
    // The directory becomes a plain file: the next save cannot create it.
    fs::remove_all(dir_ / "sub");
    spit(dir_ / "sub", "x");
    Capture log;
    auto result = handle.update(upsert<R10Section>("0", R10Section::defaults()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, SaveError::Code::CreateDir);
    EXPECT_TRUE(log.contains(Level::Warn, "wrenfold::state::config", result.error().text()));
    // There is no rollback: memory is now ahead of the disk, and the caller learns of it only
    // through the returned error and the log.
    EXPECT_EQ(handle.snapshot().r10.at("0"), R10Section::defaults());

    // The path is still blocked, so replace() has to follow the same rule as update().
    result = handle.replace(WrenfoldConfig{});
    ASSERT_FALSE(result);
    EXPECT_EQ(handle.snapshot(), WrenfoldConfig{});
}

TEST_F(ConfigHandle, ThrowingMutationLeavesTheLockUsable) {
    SystemConfig handle(file());
    // The mutation edits the live config in place, so the assignment made before the throw stays.
    // The exception reaches the caller, and the lock must be released on the way out or the next
    // snapshot() would hang.
    EXPECT_THROW(handle.update([](WrenfoldConfig& c) {
        c.default_units = UnitSystem::Metric;
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_EQ(handle.snapshot().default_units, UnitSystem::Metric);
    ASSERT_TRUE(handle.update(upsert<MockMonitorSection>("0", {"m"})));
    // The throwing update never got to confirm a save, but this later one writes the whole state,
    // including the units it left behind.
    EXPECT_EQ(on_disk(), handle.snapshot());
}

// After a load that fell back to the defaults, the first save keeps a copy of the user's
// file instead of silently replacing it.
TEST_F(ConfigHandle, FirstSaveAfterFallbackKeepsACopy) {
    const std::string broken = "[webserver.0]\nname = \"mine\"\n# my notes\n";
    // The byte 0xff cannot occur in UTF-8, so this text fails while being read, whereas the first
    // one is readable and fails in parsing. Both ways into the fallback must protect the file.
    const std::string not_utf8 = "name = \"\xff\"\n";
    for (const auto& original : {broken, not_utf8}) {
        spit(file(), original);
        // Clears the copy left by the previous pass, so that each pass checks its own. Removing a
        // file that is not there is not an error.
        fs::remove(dir_ / "config.toml.bak");
        SystemConfig handle(file());
        EXPECT_EQ(slurp(file()), original);
        // Starts after the load, so the warning about the fallback is not counted among the
        // records below.
        Capture log;
        ASSERT_TRUE(handle.update(upsert<MevoSection>("0", MevoSection::defaults())));
        EXPECT_EQ(slurp(dir_ / "config.toml.bak"), original);
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, Level::Warn);
        EXPECT_NE(records[0].message.find((dir_ / "config.toml.bak").string()), std::string::npos);
        EXPECT_EQ(on_disk(), handle.snapshot());

        // Only the first save keeps a copy.
        ASSERT_TRUE(handle.update(remove("mevo", "0")));
        EXPECT_EQ(slurp(dir_ / "config.toml.bak"), original);
        // Still the one record from the first save: a second copy would have logged again and put
        // the generated config over the user's text.
        EXPECT_EQ(log.records().size(), 1u);
    }
}

TEST_F(ConfigHandle, NoCopyNoOverwrite) {
    // The path is a directory: it cannot be read, so it cannot be copied, so it is not replaced.
    const auto folder = dir_ / "config.toml";
    // The inner directory makes the target non-empty, and its survival shows that nothing was
    // deleted to make room.
    fs::create_directories(folder / "keep");
    SystemConfig handle(folder);
    auto result = handle.update(upsert<R10Section>("0", R10Section::defaults()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, SaveError::Code::Backup);
    EXPECT_TRUE(fs::is_directory(folder / "keep"));
    // The refused save does not undo the change in memory.
    EXPECT_EQ(handle.snapshot().r10.size(), 1u);
}

TEST_F(ConfigHandle, ConcurrentUpdatesAlwaysLeaveAWholeFile) {
    SystemConfig handle(file());
    constexpr int writers = 6;
    constexpr int per_writer = 15;
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            // Reads the file directly, without the handle or its locks, as another process would.
            // It parses every time only if a save never exposes a half-written file.
            const auto text = slurp(file());
            if (!read_toml(text)) ++bad_reads;
            ++reads;
        }
    });
    std::thread snapshotter([&] {
        while (!done.load()) {
            const auto c = handle.snapshot();
            // The defaults hold one webserver and the writers add only mevo sections, so any other
            // count means a torn snapshot.
            if (c.webserver.size() != 1) ++bad_reads;
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < per_writer; ++i) {
                MevoSection m = MevoSection::defaults();
                m.name = "writer " + std::to_string(w) + " entry " + std::to_string(i);
                // Keys such as "3.14" are unique to a writer and its step, so no update overwrites
                // another and a lost one shows in the final count.
                EXPECT_TRUE(handle.update(upsert<MevoSection>(std::to_string(w) + "." + std::to_string(i), m)));
            }
        });
    }
    for (auto& t : threads) t.join();
    // Set only after all writers are joined, so both observers overlap the whole run. They loop
    // until they see it and could not be joined earlier.
    done = true;
    reader.join();
    snapshotter.join();
    EXPECT_EQ(bad_reads.load(), 0);
    // Zero bad reads would prove nothing if the reader had never run.
    EXPECT_GT(reads.load(), 0);
    const auto final_config = on_disk();
    // 6 writers with 15 entries each leave 90 sections.
    EXPECT_EQ(final_config.mevo.size(), static_cast<std::size_t>(writers * per_writer));
    EXPECT_EQ(final_config, handle.snapshot());
}

// Saves happen outside the lock readers take, one at a time, in the order of the changes.
TEST_F(ConfigHandle, ReadersNeverWaitForASaveAndSavesKeepTheirOrder) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::string> saved;  // the mevo names each save wrote, in order
    // Stands in for the normal save: it notes what it was given, then holds the save open until
    // the test releases it, and only then writes the real file.
    SystemConfig handle(file(), [&](const fs::path& path, const WrenfoldConfig& c) {
        std::unique_lock lock(m);
        saved.push_back(c.mevo.contains("0") ? c.mevo.at("0").name : "");
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return save_to(path, c);
    });
    const auto named = [](std::string name) {
        auto s = MevoSection::defaults();
        s.name = std::move(name);
        return upsert<MevoSection>("0", s);
    };
    // The async policy forces a separate thread. A deferred call would not start until get(), and
    // the wait below would time out.
    auto first = std::async(std::launch::async, [&] { return handle.update(named("first")); });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return saved.size() == 1; }));
    }
    // The first save is stuck on the disk; a reader still gets the new state at once.
    auto read = std::async(std::launch::async, [&] { return handle.snapshot(); });
    // The bounded wait turns a reader stuck behind the save into a test failure instead of a hang.
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(read.get().mevo.at("0").name, "first");

    // A second writer waits its turn: its change does not overtake the first save.
    auto second = std::async(std::launch::async, [&] { return handle.update(named("second")); });
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
    // The waiting writer has not even applied its change. Were it visible already, memory and
    // saves could end up in different orders.
    EXPECT_EQ(handle.snapshot().mevo.at("0").name, "first");
    {
        std::lock_guard lock(m);
        // Changed under the mutex so the waiting save cannot miss it. It stays true, so the second
        // save passes straight through.
        release = true;
        cv.notify_all();
    }
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(saved, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(on_disk().mevo.at("0").name, "second");
}

TEST(ConfigIds, GeneratedIds) {
    const auto is_id = [](const std::string& id) {
        return id.size() == 8 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto id = generate_id();
        EXPECT_TRUE(is_id(id)) << id;
        seen.insert(id);
    }
    // Asks only that the ids vary, not that all 100 differ.
    EXPECT_GT(seen.size(), 1u);

    // Before the epoch the clock counts as 0: ids are the counter's values, one apart.
    const auto before_epoch = std::chrono::system_clock::time_point(std::chrono::seconds(-5));
    const auto a = std::stoul(generate_id(before_epoch), nullptr, 16);
    const auto b = std::stoul(generate_id(before_epoch), nullptr, 16);
    // The mask covers the wrap of the 32-bit counter: after ffffffff comes 00000000.
    EXPECT_EQ(b, (a + 1) & 0xFFFFFFFFu);
    // Leading zeros are kept: choose a clock reading that XORs with the next counter value
    // to 255. The clock is taken modulo 2^32 nanoseconds.
    const std::uint32_t next = static_cast<std::uint32_t>(b + 1);
    // The large term is a multiple of 2^32 and vanishes in the modulo, leaving next ^ 255. With
    // next = 5 the clock part is 250, and 250 ^ 5 = 255. The cast keeps the exact value only if
    // system_clock ticks in nanoseconds.
    const auto t = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds((std::int64_t{1} << 32) * 1000 + (next ^ 255u))));
    EXPECT_EQ(generate_id(t), "000000ff");
}

TEST(ConfigIds, GlobalIds) {
    EXPECT_EQ(global_id("mevo", "0"), "mevo.0");
    // A dot inside the key is not escaped, so only the first dot separates prefix and key.
    EXPECT_EQ(global_id("gspro", "a.b"), "gspro.a.b");
    EXPECT_EQ(global_id("r10", ""), "r10.");
}

}  // namespace
