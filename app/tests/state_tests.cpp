/*
 * Checks the runtime's shared state and actor registry through their public calls. The game state
 * test writes through one handle and reads back JSON snapshots from the other, so a setter that
 * disturbed a neighbouring value would show up in the text. The registry tests use a stub actor
 * that counts its stops, then compare settings values directly.
 */
#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/src/runtime/actors/registry.hpp"
#include "app/src/runtime/state/mod.hpp"
#include "json/src/json.hpp"
#include "model/src/game_state_json.hpp"

namespace {

using namespace wrenfold;

// Call it only inside a running test, since current_test_info() is null elsewhere. The returned
// file and its directory do not exist yet.
std::filesystem::path temp_config() {
    auto dir = std::filesystem::temp_directory_path() /
               ("wrenfold-state-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run with the same seed gets the same name, so leftovers must go first.
    std::filesystem::remove_all(dir);
    return dir / "config.toml";
}

TEST(GameState, SettersTouchOnlyTheirValue) {
    auto [game, writer] = state::game::GameState::create();
    EXPECT_EQ(json::to_json(game.snapshot()), R"({"club_info":null,"handed":null,"mode":null,"player_info":null})");
    writer.set_mode(config::ShotDetectionMode::Putting);
    EXPECT_EQ(json::to_json(game.snapshot()), R"({"club_info":null,"handed":null,"mode":"putting","player_info":null})");
    // An empty PlayerInfo still counts as set: it prints as {} where an unset one prints null.
    writer.set_player_info(game_state::PlayerInfo{});
    writer.set_handed(orvane::message::Handedness::RightHanded);
    writer.set_handed(orvane::message::Handedness::LeftHanded);
    writer.set_club_info(game_state::ClubInfo{game_state::Club::Iron7});
    EXPECT_EQ(json::to_json(game.snapshot()),
              R"({"club_info":{"club":"7I"},"handed":"lh","mode":"putting","player_info":{}})");
}

struct CountingActor : actors::Actor {
    std::atomic<int>* stops;
    explicit CountingActor(std::atomic<int>* s) : stops(s) {}
    void start(std::shared_ptr<state::SystemState>, bus::BusSender, bus::BusReceiver) override {}
    void stop() override { ++*stops; }
};

TEST(Registry, Operations) {
    auto [state, writer] = state::SystemState::create(temp_config());
    // Declared before the registry so that it outlives the actors, which keep a raw pointer to it.
    std::atomic<int> stops = 0;
    auto flag = bus::make_shutdown_flag();
    actors::Registry registry;
    registry.register_actor("mock_monitor.0", std::make_unique<CountingActor>(&stops), flag, actors::Settings(1));
    // Registering an id again leaves one entry, with the later settings.
    registry.register_actor("mock_monitor.0", std::make_unique<CountingActor>(&stops), flag, actors::Settings(2));
    EXPECT_EQ(registry.actor_ids(), std::vector<std::string>{"mock_monitor.0"});

    EXPECT_EQ(registry.settings_of("mock_monitor.0"), actors::Settings(2));
    EXPECT_EQ(registry.settings_of("nope.0"), std::nullopt);

    registry.stop_actor("nope.0");
    registry.stop_actor("mock_monitor.0");
    EXPECT_TRUE(flag->is_set());
    // Both actors share this counter, so 1 also shows that replacing the first did not stop it.
    EXPECT_EQ(stops, 1);
    EXPECT_NE(registry.remove_actor("mock_monitor.0"), nullptr);
    EXPECT_EQ(registry.remove_actor("mock_monitor.0"), nullptr);
    EXPECT_TRUE(registry.actor_ids().empty());
}

TEST(Registry, SettingsCompareByTypeAndValue) {
    using actors::Settings;
    EXPECT_EQ(Settings(), Settings());
    EXPECT_EQ(Settings(std::string("a")), Settings(std::string("a")));
    EXPECT_NE(Settings(std::string("a")), Settings(std::string("b")));
    EXPECT_NE(Settings(1), Settings(1L));  // another type is another setting
    // Empty settings differ from settings that hold a zero.
    EXPECT_NE(Settings(), Settings(0));
    const Settings copy = Settings(std::pair{1, std::string("x")});
    EXPECT_EQ(copy, Settings(std::pair{1, std::string("x")}));
}

}  // namespace
