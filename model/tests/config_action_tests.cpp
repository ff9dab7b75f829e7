/*
 * Checks the configuration actions through their public functions: JSON in both directions, exact
 * error texts, debug text, actor ids, copying and the cap on sections. every_variant supplies one
 * action for each alternative in variant order, and the round trip uses that order to test the tag
 * words and their numeric form. Most other tests are tables of inputs and expected results run
 * through one loop, which prints the case when it fails. The second namespace builds
 * configurations of a chosen size to probe the cap.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/src/config/debug.hpp"
#include "json/src/json.hpp"
#include "model/src/message/config_action.hpp"
#include "model/src/message/config_action_json.hpp"

namespace {

namespace msg = wrenfold::message;
namespace cfg = wrenfold::config;
using orvane::units::Distance;

// One action of every variant, in variant order, each with values its JSON form carries.
std::vector<msg::ConfigAction> every_variant() {
    auto config = cfg::WrenfoldConfig::defaults();
    // Assigned through operator[], so these sections are present whether or not the defaults
    // already have them.
    config.mevo["0"] = cfg::MevoSection::defaults();
    config.gspro["1"] = cfg::GsProSection::defaults();
    cfg::SquareSection square = cfg::SquareSection::defaults();
    square.address = "AA:BB";
    cfg::MevoSection mevo = cfg::MevoSection::defaults();
    mevo.camera_mode = cfg::CameraMode::Fusion;
    // The position in this list has to be the variant index. A new alternative needs a line at its
    // own place, or the round trip test fails on the count or on an index.
    return {
        msg::ReplaceAll{config},
        msg::UpsertWebserver{"0", {"Web Server", "127.0.0.1:5880"}},
        msg::UpsertMevo{"0", mevo},
        msg::UpsertR10{"r", {"R10", Distance::Yards(5)}},
        msg::UpsertSquare{"0", square},
        msg::UpsertOpenConnectServer{"0", cfg::OpenConnectServerSection::defaults()},
        msg::UpsertGsPro{"1", {"GSPro", "127.0.0.1:921", "mevo.0", std::nullopt, "square.0"}},
        msg::UpsertMockMonitor{"0", {"Mock"}},
        msg::UpsertRandomClub{"x.y", {"Random"}},
        msg::Remove{"mevo.0"},
    };
}

std::string action_error_of(std::string_view text) {
    // An unexpected success is reported as a failure here and gives an empty text, so that error()
    // is called only on a result that holds an error.
    auto r = msg::read_action(text);
    EXPECT_FALSE(r) << text;
    return r ? std::string() : r.error().detail;
}

TEST(ConfigAction, WritesTagThenFieldsInOrder) {
    EXPECT_EQ(msg::to_json(msg::Remove{"mevo.0"}), R"({"type":"remove","id":"mevo.0"})");
    // The three monitors are not set, yet the expected text carries them as null: unset references
    // are written out, not skipped.
    EXPECT_EQ(msg::to_json(msg::UpsertGsPro{"1", {"g", "1.2.3.4:921"}}),
              R"({"type":"upsert_gs_pro","index":"1","section":{"name":"g","address":"1.2.3.4:921",)"
              R"("full_monitor":null,"chipping_monitor":null,"putting_monitor":null}})");
    // WrenfoldConfig{} has no sections, unlike the configuration every_variant builds. The
    // expected text shows that empty section tables are left out while the units and both club
    // lists stay.
    EXPECT_EQ(msg::to_json(msg::ReplaceAll{cfg::WrenfoldConfig{}}),
              R"({"type":"replace_all","config":{"default_units":"imperial","chipping_clubs":["GW","SW","LW"],)"
              R"("putting_clubs":["PT"]}})");
}

TEST(ConfigAction, EveryVariantRoundTrips) {
    const auto actions = every_variant();
    // A wrong count ends the test here, because the loop also uses i as an index into the tag
    // words.
    ASSERT_EQ(actions.size(), std::variant_size_v<msg::ConfigAction>);
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const auto& a = actions[i];
        EXPECT_EQ(a.index(), i);
        const std::string text = msg::to_json(a);
        // rfind with position 0 can match only at the very start, so this is a prefix test: the
        // tag has to be the first member and its word the one at the variant's index.
        EXPECT_EQ(text.rfind(R"({"type":")" + std::string(json::TaggedWords<msg::ConfigAction>::words[i]) + "\"", 0), 0u)
            << text;
        EXPECT_EQ(msg::read_action(text), a) << text;
        // The variant index reads as the tag too.
        const std::string by_index = R"({"type":)" + std::to_string(i) + text.substr(text.find(','));
        // by_index keeps the text from its first comma on and puts the number in place of the
        // word, so type "remove" with id "mevo.0" becomes type 9 with the same id.
        EXPECT_EQ(msg::read_action(by_index), a) << by_index;
    }
}

TEST(ConfigAction, LenientReading) {
    // Only the name is given; the inputs below that leave the other fields out, or pass null for
    // them, have to read as equal to this.
    const msg::ConfigAction mevo = msg::UpsertMevo{"0", cfg::MevoSection{"m"}};
    struct Case {
        std::string input;
        msg::ConfigAction expect;
    };
    // The tag may follow the fields, unknown keys are skipped together with their nested values,
    // and an array may stand for an object, with the tag first and the fields in table order. In
    // the array that starts with 2, the number is the index of upsert_mevo. The section can be an
    // array as well.
    const Case cases[] = {
        {R"({"index":"0","section":{"name":"m"},"type":"upsert_mevo"})", mevo},
        {R"({"type":"remove","comment":{"x":[1,2]},"id":"mevo.0"})", msg::Remove{"mevo.0"}},
        {R"(["remove","mevo.0"])", msg::Remove{"mevo.0"}},
        {R"({"type":9,"id":"mevo.0"})", msg::Remove{"mevo.0"}},
        {R"([2,"0",{"name":"m"}])", mevo},
        {R"(["upsert_mevo","0",["m",null,null,null,null,null,null]])", mevo},
        // The action's own keys never stand in for section keys.
        {R"({"type":"upsert_mock_monitor","index":"1","name":"outer","section":{}})", msg::UpsertMockMonitor{"1", {""}}},
        // Ids and indexes are kept as given; the system actor judges them.
        {R"({"type":"remove","id":"foo"})", msg::Remove{"foo"}},
    };
    for (const auto& c : cases) {
        auto r = msg::read_action(c.input);
        // ASSERT leaves the test on a failed read, since the next line dereferences the result.
        ASSERT_TRUE(r) << c.input << ": " << r.error().text();
        EXPECT_EQ(*r, c.expect) << c.input;
    }
}

TEST(ConfigAction, ReadErrors) {
    struct Case {
        std::string input;
        std::string error;
    };
    // The words appear in variant order. A new alternative changes this text and also the bound of
    // 10 in the index error below.
    const std::string tags =
        "expected one of `replace_all`, `upsert_webserver`, `upsert_mevo`, `upsert_r10`, `upsert_square`, "
        "`upsert_open_connect_server`, `upsert_gs_pro`, `upsert_mock_monitor`, `upsert_random_club`, `remove`";
    // Words match by exact spelling, so Remove and UpsertMevo are unknown. The number 10 has the
    // right type but is out of range, while -1 and 1.0 already fail as types. With both fields of
    // an upsert missing, the first in the table, index, is named. Array lengths leave out the tag:
    // remove with "a" and "b" counts as 2.
    const Case cases[] = {
        {R"("remove")", "invalid type: string \"remove\", expected internally tagged enum ConfigAction"},
        {"null", "invalid type: null, expected internally tagged enum ConfigAction"},
        {R"({"id":"mevo.0"})", "missing field `type`"},
        {"[]", "missing field `type`"},
        {R"({"type":"remove","type":"remove","id":"a"})", "duplicate field `type`"},
        {R"({"type":"UpsertMevo"})", "unknown variant `UpsertMevo`, " + tags},
        {R"({"type":"Remove","id":"a"})", "unknown variant `Remove`, " + tags},
        {R"({"type":10})", "invalid value: integer `10`, expected variant index 0 <= i < 10"},
        {R"({"type":-1})", "invalid type: integer `-1`, expected variant identifier"},
        {R"({"type":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
        {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"type":"remove","id":"a","id":"b"})", "duplicate field `id`"},
        {R"({"type":"remove"})", "missing field `id`"},
        {R"({"type":"upsert_mevo","index":"0"})", "missing field `section`"},
        {R"({"type":"upsert_mevo"})", "missing field `index`"},
        {R"({"type":"upsert_mevo","index":0,"section":{}})", "invalid type: integer `0`, expected a string"},
        {R"({"type":"remove","id":null})", "invalid type: null, expected a string"},
        {R"(["remove"])", "invalid length 0, expected struct variant ConfigAction::Remove with 1 element"},
        {R"(["replace_all"])", "invalid length 0, expected struct variant ConfigAction::ReplaceAll with 1 element"},
        {R"(["upsert_gs_pro","0"])", "invalid length 1, expected struct variant ConfigAction::UpsertGsPro with 2 elements"},
        {R"(["remove","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["upsert_r10","0",{},{}])", "invalid length 3, expected 2 elements in sequence"},
        // The section's and the configuration's own errors pass through.
        {R"({"type":"upsert_webserver","index":"0","section":{"name":"w"}})", "missing field `bind`"},
        {R"({"type":"replace_all","config":{"default_units":"si"}})",
         "unknown variant `si`, expected `imperial` or `metric`"},
    };
    // The helper returns the detail, which carries no position, so the table can hold the bare
    // messages; the check after the loop covers the position.
    for (const auto& c : cases) EXPECT_EQ(action_error_of(c.input), c.error) << c.input;

    // From text, the place is the end of the action: its fields are read once it is whole.
    EXPECT_EQ(msg::read_action(R"({"type":"upsert_mevo","index":0,"section":{}})").error().text(),
              "invalid type: integer `0`, expected a string at line 1 column 45");
}

TEST(ConfigAction, DebugText) {
    EXPECT_EQ(msg::debug(msg::Remove{"mevo.0"}), R"(Remove { id: "mevo.0" })");

    const auto mevo = cfg::MevoSection::defaults();
    // The section's part is taken from cfg::debug itself, so this checks how the action wraps it;
    // the next check pins the start of the section's own text.
    EXPECT_EQ(msg::debug(msg::UpsertMevo{"0", mevo}), R"(UpsertMevo { index: "0", section: )" + cfg::debug(mevo) + " }");
    EXPECT_EQ(msg::debug(msg::UpsertMevo{"0", mevo}).rfind(R"(UpsertMevo { index: "0", section: MevoSection { )", 0), 0u);
    const auto config = cfg::WrenfoldConfig::defaults();
    EXPECT_EQ(msg::debug(msg::ReplaceAll{config}), "ReplaceAll { config: " + cfg::debug(config) + " }");
    EXPECT_EQ(msg::debug(msg::UpsertOpenConnectServer{"a", {"o", std::nullopt}}).rfind(
                  R"(UpsertOpenConnectServer { index: "a", section: OpenConnectServerSection { )", 0),
              0u);

    // Quotes, backslashes and the usual controls get their short escapes; other control,
    // invisible and combining characters are shown by code; printable text stays as it is.
    struct Case {
        std::string id;
        std::string shown;
    };
    // The text with the zero is built with an explicit length, because a string made from the
    // literal alone would end at that zero. "b" is a literal of its own, as the hex escape before
    // it would otherwise swallow it as another digit. The codes shown are code points and not
    // bytes: cc 81 decodes to 12 * 64 + 1 = 769, which is 301 in hex.
    const Case cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {std::string("\t\r\n\0", 4), R"("\t\r\n\0")"},
        {"it's", R"("it's")"},
        {"\x1b\x7f", R"("\u{1b}\u{7f}")"},
        {"caf\xc3\xa9 \xe2\x9b\xb3", "\"caf\xc3\xa9 \xe2\x9b\xb3\""},  // é and a flag in a hole
        {"e\xcc\x81", R"("e\u{301}")"},                             // combining acute accent
        {"a\xe2\x80\x8b" "b", R"("a\u{200b}b")"},                    // zero-width space
        {"\xc2\xa0\xc2\x85", R"("\u{a0}\u{85}")"},                   // no-break space, next line
        {"\xf3\xa0\x80\x81", R"("\u{e0001}")"},                      // language tag
        {"\xf0\x9f\x8f\x8c", "\"\xf0\x9f\x8f\x8c\""},               // golfer
    };
    for (const auto& c : cases) EXPECT_EQ(msg::debug(msg::Remove{c.id}), "Remove { id: " + c.shown + " }") << c.shown;
}

TEST(ConfigAction, ActorIdsOfUpserts) {
    // An actor id is the kind's prefix, a dot and the index as given, so an index that has a dot
    // itself, a.b, gives mock_monitor.a.b. The prefix differs from the JSON word, as gspro against
    // upsert_gs_pro shows. The extra parentheses keep the macro from splitting its argument at the
    // comma inside the braces.
    EXPECT_EQ((msg::UpsertGsPro{"1", {}}.actor_id()), "gspro.1");
    EXPECT_EQ((msg::UpsertOpenConnectServer{"0", {}}.actor_id()), "openconnect_server.0");
    EXPECT_EQ((msg::UpsertMockMonitor{"a.b", {}}.actor_id()), "mock_monitor.a.b");
    cfg::WrenfoldConfig config;
    (config.*msg::UpsertRandomClub::Kind::table)["0"] = {"r"};
    // The entry was written through the kind's member pointer; finding it in random_club shows
    // that the pointer names the right table.
    EXPECT_EQ(config.random_club.at("0").name, "r");
}

TEST(ConfigAction, CopiesAreDeep) {
    auto config = cfg::WrenfoldConfig::defaults();
    // Held by pointer so that the original can be destroyed while its copy lives on.
    auto original = std::make_unique<msg::ConfigAction>(msg::ReplaceAll{config});
    msg::ConfigAction copy = *original;
    // The change goes through the original's box. If the copy shared that configuration, both
    // would change and the inequality below would fail.
    std::get<msg::ReplaceAll>(*original).config->mevo["0"] = cfg::MevoSection::defaults();
    EXPECT_NE(copy, *original);
    // With the original gone, the copy must still hold the configuration as it was before the
    // change.
    original.reset();
    EXPECT_EQ(*std::get<msg::ReplaceAll>(copy).config, config);
}

}  // namespace

namespace wrenfold_cap_tests {

namespace msg = wrenfold::message;
namespace cfg = wrenfold::config;

// The keys run from "0" to sections - 1 and are all different, so the result has exactly that many
// sections, all in one table.
cfg::WrenfoldConfig with_random_clubs(std::size_t sections) {
    cfg::WrenfoldConfig config;
    for (std::size_t i = 0; i < sections; ++i) config.random_club.emplace(std::to_string(i), cfg::RandomClubSection{"R"});
    return config;
}

TEST(ConfigAction, SectionCapCountsWhatTheActionWouldLeave) {
    const std::string refused = "too many sections: 257 (at most 256)";
    // Starts exactly at the cap, so an action that adds one section goes over it and one that
    // replaces or removes a section does not.
    const auto full = with_random_clubs(256);
    struct Case {
        msg::ConfigAction action;
        std::optional<std::string> refusal;
    };
    // No refusal means the action is allowed. ReplaceAll is judged by its own configuration alone:
    // 256 new sections over 256 present ones count as 256, not 512. Upserting "0" leaves 256,
    // while "new" makes 257, and so does a first GSPro section although its own table is empty.
    const Case cases[] = {
        {msg::ReplaceAll{with_random_clubs(256)}, std::nullopt},
        {msg::ReplaceAll{with_random_clubs(257)}, refused},
        {msg::UpsertRandomClub{"0", {"changed"}}, std::nullopt},  // replaces one
        {msg::UpsertRandomClub{"new", {"R"}}, refused},
        {msg::UpsertGsPro{"0", cfg::GsProSection::defaults()}, refused},  // another table counts too
        {msg::Remove{"random_club.0"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(msg::check_section_count(c.action, full), c.refusal) << msg::debug(c.action);
    // The cap itself is allowed: 255 sections and a new one make 256.
    EXPECT_EQ(msg::check_section_count(msg::UpsertRandomClub{"new", {"R"}}, with_random_clubs(255)), std::nullopt);
}

}  // namespace wrenfold_cap_tests
