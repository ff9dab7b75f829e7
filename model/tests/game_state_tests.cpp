/*
 * Checks how golf clubs, player and club details and the whole game state are turned into text and
 * back. A club can be read in two ways, and the tests keep them apart: from_code accepts loose
 * spellings, while the JSON reader takes only the exact two-character codes. The snapshot tests
 * build on the smaller types and fix which absent values are written as null and which are left
 * out.
 */
#include <gtest/gtest.h>

#include "json/src/json.hpp"
#include "model/src/game_state.hpp"
#include "model/src/game_state_json.hpp"

namespace {

using orvane::message::Handedness;
using wrenfold::config::ShotDetectionMode;
using wrenfold::game_state::Club;
using wrenfold::game_state::ClubInfo;
using wrenfold::game_state::from_code;
using wrenfold::game_state::GameStateSnapshot;
using wrenfold::game_state::PlayerInfo;

// Letter and digit may come in either order and either case, a lone P means the putter, and 52, 56
// and 60 stand for wedges. Anything else gives nullopt: spaces are not trimmed, so " DR" fails,
// and longer words are not cut to a code.
TEST(Club, FromCodeIsLenient) {
    struct Case {
        const char* text;
        std::optional<Club> club;
    };
    const Case cases[] = {
        {"3w", Club::Wood3}, {"W3", Club::Wood3},  {"w3", Club::Wood3},      {"i7", Club::Iron7},
        {"7I", Club::Iron7}, {"p", Club::Putter},  {"P", Club::Putter},      {"pt", Club::Putter},
        {"PT", Club::Putter}, {"52", Club::GapWedge}, {"60", Club::LobWedge}, {"56", Club::SandWedge},
        {"", std::nullopt},  {" DR", std::nullopt}, {"DR ", std::nullopt},   {"DRIVER", std::nullopt},
        {"48", std::nullopt}, {"1W", std::nullopt}, {"PU", std::nullopt},    {"\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(from_code(c.text), c.club) << c.text;
}

TEST(Club, CodesAreTheDisplayAndJsonForm) {
    // Walks the enum by casting 0 to club_count - 1, which needs the values to stay contiguous
    // from zero and the count to grow with them.
    for (std::size_t i = 0; i < wrenfold::game_state::club_count; ++i) {
        const auto club = static_cast<Club>(i);
        const std::string code(wrenfold::game_state::code(club));
        EXPECT_EQ(code.size(), 2u);
        EXPECT_EQ(json::to_json(club), "\"" + code + "\"");
        EXPECT_EQ(json::from_text<Club>("\"" + code + "\""), club) << code;
        // The loose reader has to accept every exact code as well, so text that was once displayed
        // can be read back.
        EXPECT_EQ(from_code(code), club) << code;
    }
    EXPECT_EQ(wrenfold::game_state::code(Club::Iron7), "7I");
}

// W3, P and 52 are fine for from_code but refused here, with an error that lists all codes.
TEST(Club, JsonReadingIsStrict) {
    const char* all = "expected one of `DR`, `3W`, `5W`, `7W`, `3H`, `4H`, `5H`, `3I`, `4I`, `5I`, `6I`, `7I`, "
                      "`8I`, `9I`, `PW`, `GW`, `SW`, `LW`, `PT`";
    for (const char* word : {"W3", "7i", "I7", "P", "52"}) {
        auto r = json::from_text<Club>("\"" + std::string(word) + "\"");
        ASSERT_FALSE(r) << word;
        EXPECT_EQ(r.error().detail, "unknown variant `" + std::string(word) + "`, " + all);
    }
    // A number is refused before any club word is looked up, so the error does not carry the list.
    EXPECT_EQ(json::from_text<Club>("7").error().detail, "expected value");
}

TEST(ClubInfo, Json) {
    EXPECT_EQ(json::to_json(ClubInfo{Club::Iron7}), R"({"club":"7I"})");
    // Unknown members are skipped, and the array form on the next line gives the club by position.
    EXPECT_EQ(json::from_text<ClubInfo>(R"({"x":[1],"club":"PW"})"), ClubInfo{Club::PitchingWedge});
    EXPECT_EQ(json::from_text<ClubInfo>(R"(["SW"])"), ClubInfo{Club::SandWedge});
    struct Case {
        const char* input;
        const char* message;
    };
    // The club is required: a missing key, a null and an empty array each fail, with different
    // messages. A bare code is refused because the outer object or array is expected.
    const Case cases[] = {
        {R"({})", "missing field `club`"},
        {R"({"club":null})", "expected value"},
        {R"({"club":"7i"})", "unknown variant `7i`, expected one of `DR`, `3W`, `5W`, `7W`, `3H`, `4H`, `5H`, `3I`, "
                             "`4I`, `5I`, `6I`, `7I`, `8I`, `9I`, `PW`, `GW`, `SW`, `LW`, `PT`"},
        {R"({"club":"7I","club":"7I"})", "duplicate field `club`"},
        {R"([])", "invalid length 0, expected struct ClubInfo with 1 element"},
        {R"("7I")", "invalid type: string \"7I\", expected struct ClubInfo"},
    };
    for (const auto& c : cases) {
        auto r = json::from_text<ClubInfo>(c.input);
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(r.error().detail, c.message) << c.input;
    }
}

// The name is optional: without one nothing is written, and both a missing and a null name read as
// none.
TEST(PlayerInfo, Json) {
    EXPECT_EQ(json::to_json(PlayerInfo{}), "{}");
    EXPECT_EQ(json::to_json(PlayerInfo{"Ann"}), R"({"name":"Ann"})");
    EXPECT_EQ(json::from_text<PlayerInfo>(R"({"handicap":4})"), PlayerInfo{});
    EXPECT_EQ(json::from_text<PlayerInfo>(R"({"name":null})"), PlayerInfo{});
    EXPECT_EQ(json::from_text<PlayerInfo>(R"({"name":"Bo"})"), PlayerInfo{"Bo"});
    EXPECT_EQ(json::from_text<PlayerInfo>("true").error().text(),
              "invalid type: boolean `true`, expected struct PlayerInfo at line 1 column 4");
}

// Unlike PlayerInfo, the snapshot writes null for each absent value, so its four keys are always
// there.
TEST(GameStateSnapshot, WritesEveryKeySortedWithNulls) {
    struct Case {
        GameStateSnapshot snapshot;
        const char* json;
    };
    // The keys are written alphabetically, whereas the last row initialises the members in
    // declaration order: player, club, mode, handedness. A player without a name is written as {}
    // and stays distinct from no player, which is null.
    const Case cases[] = {
        {{}, R"({"club_info":null,"handed":null,"mode":null,"player_info":null})"},
        {{.mode = ShotDetectionMode::Putting}, R"({"club_info":null,"handed":null,"mode":"putting","player_info":null})"},
        {{.player_info = PlayerInfo{}}, R"({"club_info":null,"handed":null,"mode":null,"player_info":{}})"},
        {{PlayerInfo{"Ann"}, ClubInfo{Club::Iron7}, ShotDetectionMode::Chipping, Handedness::LeftHanded},
         R"({"club_info":{"club":"7I"},"handed":"lh","mode":"chipping","player_info":{"name":"Ann"}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::to_json(c.snapshot), c.json);
        EXPECT_EQ(json::from_text<GameStateSnapshot>(c.json), c.snapshot) << c.json;
    }
}

// With every field optional, an empty object and an empty array both give the default snapshot. A
// null in place of the whole snapshot is still an error.
TEST(GameStateSnapshot, ReadsWithEveryKeyOptional) {
    EXPECT_EQ(json::from_text<GameStateSnapshot>("{}"), GameStateSnapshot{});
    EXPECT_EQ(json::from_text<GameStateSnapshot>("[]"), GameStateSnapshot{});
    EXPECT_EQ(json::from_text<GameStateSnapshot>(R"({"handed":"rh","other":1})"),
              GameStateSnapshot{.handed = Handedness::RightHanded});
    EXPECT_EQ(json::from_text<GameStateSnapshot>(R"({"mode":"Full"})").error().text_with_path(),
              "mode: unknown variant `Full`, expected one of `full`, `putting`, `chipping` at line 1 column 14");
    EXPECT_EQ(json::from_text<GameStateSnapshot>("null").error().text(),
              "invalid type: null, expected struct GameStateSnapshot at line 1 column 4");
}

}  // namespace
