// The web server's parts that need no network: the web state and its updater, the query
// and body readers, the settings command, the WebSocket protocol messages, the API records.

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/runtime/state/mod.hpp"
#include "app/src/runtime/text/log_text.hpp"
#include "app/src/actors/web/backlog.hpp"
#include "app/src/actors/web/history.hpp"
#include "app/src/actors/web/message_texts.hpp"
#include "app/src/actors/web/query.hpp"
#include "app/src/actors/web/request_guard.hpp"
#include "app/src/actors/web/router.hpp"
#include "app/src/actors/web/routes.hpp"
#include "app/src/actors/web/state.hpp"
#include "app/src/actors/web/ws_messages.hpp"
#include "app/src/runtime/state/mod.hpp"
#include "app/src/runtime/state/config.hpp"
#include "app/tests/support/temp_dir.hpp"
#include "model/src/api.hpp"

namespace {

using namespace wrenfold;
using namespace wrenfold::actors::web;
using orvane::types::ShotKey;

// Each call makes a new message object, even for equal contents. The cache tests compare text
// pointers for a given message, so they must hold on to the returned pointer and pass the same one
// again.
bus::MessagePtr event_msg(std::string actor, message::WrenfoldEvent event) {
    return std::make_shared<const message::WrenfoldMessage>(std::move(actor), std::nullopt, std::move(event));
}

// The number goes into both the id text and the numeric field, so keys made from different numbers
// differ in both: key(3) is {"shot-3", 3}.
ShotKey key(std::uint32_t n) { return ShotKey{"shot-" + std::to_string(n), n}; }

// Sets just the carry distance, in yards; the unit checks read it back to see whether a conversion
// took place.
orvane::types::BallFlight ball(double carry_yards) {
    orvane::types::BallFlight b;
    b.carry_distance = orvane::units::Distance::Yards(carry_yards);
    return b;
}

// Builds a web state on a config file in the test's temporary directory, with no server running.
// updater_ works on *state_ and is declared after it, so it is destroyed first; keep that order.
class WebStateTest : public wrenfold::testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        config::WrenfoldConfig cfg;
        cfg.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:5880"};
        cfg.mock_monitor["0"] = config::MockMonitorSection{};
        cfg.mock_monitor["0"].name = "Mock";
        // The file must exist before SystemState::create reads the path. If saving fails, the
        // ASSERT leaves SetUp before the remaining members are built.
        ASSERT_TRUE(state::store::save_to(dir_ / "config.toml", cfg));
        auto [system, writer] = state::SystemState::create(dir_ / "config.toml");
        system_ = system;
        auto [tx, rx] = bus::make_channel();
        // The receiving end of the channel whose sender goes to the web state, so a test can read
        // what the web state publishes.
        tap_.emplace(std::move(rx));
        state_ = std::make_unique<WebState>("webserver.0", *net::SocketAddr::parse("127.0.0.1:5880"), system_, tx,
                                            WebOptions{});
        updater_ = std::make_unique<StateUpdater>(*state_);
    }

    // Hands the event straight to the updater instead of sending it over the bus. The state is
    // therefore up to date when the call returns, and tests need no waiting.
    void feed(std::string actor, message::WrenfoldEvent event) { updater_->apply_bus_event(event_msg(std::move(actor), std::move(event))); }
    // Sends the smallest sequence that yields a history entry: a trigger opens the shot, one part
    // gives it content, and the finish stores it. The carry equals n yards, so shots stay
    // distinguishable.
    void shot(std::string actor, std::uint32_t n) {
        feed(actor, message::ShotTrigger{key(n)});
        feed(actor, message::BallFlight{key(n), ball(n)});
        feed(actor, message::ShotFinished{key(n)});
    }

    std::shared_ptr<state::SystemState> system_;
    std::optional<bus::ChannelReceiver> tap_;
    std::unique_ptr<WebState> state_;
    std::unique_ptr<StateUpdater> updater_;
};

// No events are fed here, so the two entries can come from nothing but the saved configuration:
// the id is section name plus index, and the name is taken from the section.
TEST_F(WebStateTest, TableStartsWithEveryConfiguredActor) {
    auto status = state_->status();
    ASSERT_EQ(status.actors.size(), 2u);
    EXPECT_EQ(status.actors.at("webserver.0"), new_actor("Web Server"));
    EXPECT_EQ(status.actors.at("mock_monitor.0").name, "Mock");
    EXPECT_FALSE(status.mode.has_value());
    // An unset mode is written as an explicit null, not left out, so a client can count on the
    // field being there.
    EXPECT_EQ(wrenfold::api::to_json(status).find("\"mode\":null") != std::string::npos, true);
}

TEST_F(WebStateTest, HistoryKeepsTheNewestThousandAndAnyLimitWorks) {
    // One shot more than the history holds. Shot 1 is pushed out, which leaves 2 to 1001.
    for (std::uint32_t n = 1; n <= 1001; ++n) shot("mock_monitor.0", n);
    EXPECT_EQ(state_->history_size(), 1000u);
    // The largest possible limit must simply mean everything there is; adding to it or reserving
    // room for it would go wrong.
    auto all = state_->shots(std::numeric_limits<std::uint64_t>::max(), std::nullopt);
    ASSERT_EQ(all.size(), 1000u);
    EXPECT_EQ(all.front().shot_number, 2u);
    EXPECT_EQ(all.back().shot_number, 1001u);
    // A limit picks the newest shots but returns them oldest first: 1001 - 50 + 1 = 952 is at the
    // front.
    auto newest = state_->shots(50, std::nullopt);
    ASSERT_EQ(newest.size(), 50u);
    EXPECT_EQ(newest.front().shot_number, 952u);
    EXPECT_TRUE(state_->shots(0, std::nullopt).empty());
    EXPECT_EQ(state_->shots(5000, std::nullopt).size(), 1000u);
    // Units are converted in the returned copy. The next call, without a unit system, still yields
    // yards, which shows that the stored shot was left as it came.
    auto metric = state_->shots(1, config::UnitSystem::Metric);
    EXPECT_EQ(metric[0].ball->carry_distance->unit, orvane::units::DistanceUnit::Meters);
    EXPECT_EQ(state_->shots(1, std::nullopt)[0].ball->carry_distance->unit, orvane::units::DistanceUnit::Yards);
}

// Open shots are told apart by sender and key together, and a shot enters the history when it has
// a trigger, at least one part and a finish.
TEST_F(WebStateTest, ShotAssemblyFollowsSenderAndKey) {
    // parts without a trigger, and a trigger without parts, add nothing
    feed("a", message::BallFlight{key(1), ball(100)});
    feed("a", message::ShotFinished{key(1)});
    feed("a", message::ShotTrigger{key(2)});
    feed("a", message::ShotFinished{key(2)});
    EXPECT_EQ(state_->history_size(), 0u);
    // two monitors with the same key do not mix; a new trigger discards what came before
    feed("a", message::ShotTrigger{key(3)});
    // From here two shots with the same key are open, one per sender. The ball flight belongs to
    // a, so b's second trigger and b's finish must leave it alone.
    feed("b", message::ShotTrigger{key(3)});
    feed("a", message::BallFlight{key(3), ball(100)});
    feed("b", message::ShotTrigger{key(3)});
    feed("b", message::ShotFinished{key(3)});
    // Only a's shot had a part when it finished. b's finish found a trigger without parts and
    // stored nothing, hence one shot in the history.
    feed("a", message::ShotFinished{key(3)});
    auto shots = state_->shots(10, std::nullopt);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].actor, "a");
}

TEST_F(WebStateTest, OpenShotsAreBoundedOldestFirst) {
    // None of these shots is finished. With room for 256, the last 44 triggers each push out the
    // oldest open shot: 300 - 256 = 44, so keys 0 to 43 go.
    for (std::uint32_t n = 0; n < 300; ++n) feed("a", message::ShotTrigger{key(n)});
    EXPECT_EQ(updater_->open_shots(), 256u);
    // 0..43 were dropped; 44 is still open
    feed("a", message::BallFlight{key(43), ball(1)});
    // Key 43 is no longer open, so its part and its finish are ignored like those of a shot that
    // never had a trigger.
    feed("a", message::ShotFinished{key(43)});
    feed("a", message::BallFlight{key(44), ball(1)});
    feed("a", message::ShotFinished{key(44)});
    auto shots = state_->shots(10, std::nullopt);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].shot_number, 44u);
    // a trigger repeated for an old key makes it the newest again
    feed("a", message::ShotTrigger{key(45)});
    // Finishing 44 left 255 open shots, 45 to 299. These 255 new triggers bring the total to 510,
    // of which the newest 256 stay: 45 and 300 to 554. Had the repeated trigger not moved 45 to
    // the end, it would have been the first to go.
    for (std::uint32_t n = 300; n < 555; ++n) feed("a", message::ShotTrigger{key(n)});
    feed("a", message::BallFlight{key(45), ball(1)});
    feed("a", message::ShotFinished{key(45)});
    // Shots 44 and 45 are the two that were stored.
    EXPECT_EQ(state_->history_size(), 2u);
}

// Follows one table through status, telemetry, player and club events, then checks what a newly
// connected session would be sent from it.
TEST_F(WebStateTest, StatusAndTelemetryUpdateTheTable) {
    message::ActorStatus status{event::ActorStatus::Connected, {{"battery", "90"}, {"error", "x"}}};
    feed("mock_monitor.0", status);
    // The second status names just the battery. It is merged into the telemetry already held, so
    // the battery changes to 80 while the earlier error text remains.
    feed("mock_monitor.0", message::ActorStatus{event::ActorStatus::Reconnecting, {{"battery", "80"}}});
    auto entry = *state_->entry("mock_monitor.0");
    EXPECT_EQ(entry.status, event::ActorStatus::Reconnecting);
    // Keys are never removed.
    EXPECT_EQ(entry.telemetry, (wrenfold::api::Telemetry{{"battery", "80"}, {"error", "x"}}));

    // an unconfigured actor gets an entry with an empty name
    feed("ghost.1", message::ActorStatus{event::ActorStatus::Starting, {}});
    EXPECT_EQ(state_->entry("ghost.1")->name, "");

    // telemetry from an unknown actor makes no entry but is replayed
    message::DeviceTelemetry telemetry;
    telemetry.telemetry = wrenfold::api::Telemetry{{"fw", "1"}};
    feed("other.0", telemetry);
    EXPECT_FALSE(state_->entry("other.0"));
    // The same telemetry from an actor that is in the table is merged into its entry, unlike the
    // one from other.0 above.
    feed("mock_monitor.0", telemetry);
    EXPECT_EQ(state_->entry("mock_monitor.0")->telemetry.at("fw"), "1");

    // Player and club end up in the telemetry map under "name" and "club". A player event without
    // a name does not erase the known one, so "Ann" survives the second event.
    feed("mock_monitor.0", message::PlayerInfo{game_state::PlayerInfo{"Ann"}});
    feed("mock_monitor.0", message::PlayerInfo{game_state::PlayerInfo{}});
    feed("mock_monitor.0", message::ClubInfo{game_state::ClubInfo{game_state::Club::Iron7}});
    EXPECT_EQ(state_->entry("mock_monitor.0")->telemetry.at("name"), "Ann");
    EXPECT_EQ(state_->entry("mock_monitor.0")->telemetry.at("club"), "7I");

    auto replay = state_->replay();
    // mock_monitor.0 sent two statuses but counts once, as the replay holds the latest per actor:
    // statuses of mock_monitor.0 and ghost.1, telemetry of other.0 and mock_monitor.0. Player and
    // club events add no message of their own.
    ASSERT_EQ(replay.size(), 4u);  // two statuses first, then two telemetry messages
    EXPECT_TRUE(std::holds_alternative<message::ActorStatus>(replay[0]->event));
    EXPECT_TRUE(std::holds_alternative<message::ActorStatus>(replay[1]->event));
    EXPECT_TRUE(std::holds_alternative<message::DeviceTelemetry>(replay[2]->event));
}

// Replacing the stored configuration does not touch the table by itself; the table follows when a
// config outcome arrives that reports a change.
TEST_F(WebStateTest, ConfigOutcomeRefreshesNamesAndDropsStoppedActors) {
    feed("mock_monitor.0", message::ActorStatus{event::ActorStatus::Connected, {}});
    feed("webserver.0", message::ActorStatus{event::ActorStatus::Connected, {}});
    auto cfg = system_->config().snapshot();
    cfg.webserver["0"].name = "Renamed";
    cfg.gspro["1"] = config::GsProSection{};
    cfg.gspro["1"].name = "Sim";
    ASSERT_TRUE(system_->config().replace(cfg));

    feed("system", message::ConfigOutcome{});  // nothing restarted, stopped or started: no change
    EXPECT_EQ(state_->entry("webserver.0")->name, "Web Server");

    // The outcome lists neither gspro.1 nor a new name. Both are picked up from the current
    // configuration, while the stopped list decides what is removed: mock_monitor.0 goes although
    // its section is still configured.
    message::ConfigOutcome outcome;
    outcome.stopped = {"mock_monitor.0"};
    outcome.restarted = {"webserver.0"};
    feed("system", outcome);
    EXPECT_EQ(state_->entry("webserver.0")->name, "Renamed");
    // A refresh changes the name and keeps the live status, so a restarted actor does not fall
    // back to its initial state in the table.
    EXPECT_EQ(state_->entry("webserver.0")->status, event::ActorStatus::Connected);
    EXPECT_EQ(state_->entry("gspro.1")->name, "Sim");
    EXPECT_FALSE(state_->entry("mock_monitor.0"));
    auto replay = state_->replay();
    // The stopped actor's last status leaves the replay as well, and gspro.1 has sent nothing yet.
    // Otherwise a new session would be told about an actor that is gone.
    ASSERT_EQ(replay.size(), 1u);
    EXPECT_EQ(replay[0]->actor, "webserver.0");
}

TEST_F(WebStateTest, EmitStatusCarriesTheCounters) {
    state_->websocket_count = 2;
    state_->request_count = 17;
    // The message goes to the channel that tap_ reads. The counters are turned into decimal text
    // because telemetry values are strings.
    emit_status(event::ActorStatus::Disconnected, *state_);
    auto got = tap_->try_recv();
    // get_if gives null for an empty or closed channel, so the ASSERT below must come before the
    // pointer is used.
    auto* m = std::get_if<bus::MessagePtr>(&got);
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)->actor, "webserver.0");
    const auto& status = std::get<message::ActorStatus>((*m)->event);
    EXPECT_EQ(status.telemetry, (wrenfold::api::Telemetry{{"bind", "127.0.0.1:5880"}, {"websockets", "2"},
                                               {"requests", "17"}, {"error", "bind failed"}}));
}

TEST(MessageTexts, OneTextPerMessage) {
    // Room for two entries, with the normal byte budget, so that in this test the count is what
    // causes an eviction.
    MessageTexts texts(2, WebLimits{}.text_cache_bytes);
    auto a = event_msg("a", message::Alert{orvane::message::Severity::Warn, "x"});
    auto b = event_msg("b", message::Alert{orvane::message::Severity::Warn, "y"});
    auto first = texts.text_of(a);
    // Comparing pointers, not contents, proves that the second call returned the cached text
    // instead of writing an equal one.
    EXPECT_EQ(texts.text_of(a).get(), first.get());
    EXPECT_EQ(*first, message::to_json(*a));
    texts.text_of(b);
    texts.text_of(event_msg("c", message::Alert{}));  // evicts a
    // A different pointer means the text was written again. The check is sound because first still
    // holds the old text, so its address cannot be given to the new one.
    EXPECT_NE(texts.text_of(a).get(), first.get());
    EXPECT_EQ(*texts.text_of(a), *first);
}

// What the web server keeps for its sessions is bounded in bytes as well as in count: large
// texts push the oldest out, ordinary ones never notice.
TEST(MessageTexts, TheByteBudgetDropsTheOldestAndNeverHoldsMore) {
    const WebLimits limits;
    MessageTexts texts(2 * bus::kBusCapacity, limits.text_cache_bytes);
    const auto alert = [](std::size_t bytes) {
        return event_msg("a", message::Alert{orvane::message::Severity::Warn, std::string(bytes, 'x')});
    };
    // Ordinary messages: every one stays until the count is reached.
    std::vector<bus::MessagePtr> small;
    // Keeping the texts alive serves the pointer checks: a dropped text whose memory was freed
    // could otherwise come back at the same address and look cached.
    std::vector<SharedText> small_texts;
    // The messages all have equal contents, yet each takes its own entry: the cache goes by
    // message, not by text.
    for (std::size_t i = 0; i < 2 * bus::kBusCapacity; ++i) {
        small.push_back(alert(300));
        small_texts.push_back(texts.text_of(small.back()));
    }
    EXPECT_EQ(texts.size(), 2 * bus::kBusCapacity);
    EXPECT_EQ(texts.text_of(small.front()).get(), small_texts.front().get());

    // Large ones: as many as the budget holds, the oldest going first.
    // An entry counts its text and its message, about twice the text: three of these fit.
    const std::size_t large = limits.text_cache_bytes / 7;
    std::vector<bus::MessagePtr> big;
    std::vector<SharedText> big_texts;
    // The bound is checked after each insertion, not just at the end, since the total must not
    // stay above the budget between calls. The small entries are older and go before the first
    // large one does.
    for (int i = 0; i < 6; ++i) {
        big.push_back(alert(large));
        big_texts.push_back(texts.text_of(big.back()));
        EXPECT_LE(texts.bytes(), limits.text_cache_bytes);
    }
    EXPECT_EQ(texts.size(), 3u);
    EXPECT_NE(texts.text_of(small.back()).get(), small_texts.back().get());  // long gone
    // The first of the six was evicted, so this writes it again and keeps it, which pushes out
    // another large entry. The newest of the six is young enough to stay, as the next line checks.
    EXPECT_NE(texts.text_of(big.front()).get(), big_texts.front().get());
    EXPECT_EQ(texts.text_of(big.back()).get(), big_texts.back().get());
    EXPECT_LE(texts.bytes(), limits.text_cache_bytes);

    // A text that would take the whole budget is written but not kept.
    const auto huge = alert(limits.text_cache_bytes);
    const auto once = texts.text_of(huge);
    EXPECT_EQ(*once, message::to_json(*huge));
    // Asking twice gives two separate texts, so the first was not kept. The line after shows that
    // the oversized text did not empty the cache on its way through either.
    EXPECT_NE(texts.text_of(huge).get(), once.get());
    EXPECT_EQ(texts.text_of(big.back()).get(), big_texts.back().get());
}

TEST(ShotHistoryBytes, TheByteBudgetDropsTheOldest) {
    const WebLimits limits;
    ShotHistory history(limits.history, limits.history_bytes);
    // The actor name serves as padding: its length sets how many bytes a shot takes.
    const auto shot = [](std::uint32_t n, std::size_t actor_bytes) {
        event::ShotData s;
        s.actor = std::string(actor_bytes, 'a');
        s.shot_number = n;
        return s;
    };
    // Fills the history exactly to its count with small shots. Nothing may be dropped yet, so
    // index 0 is still shot 1, the oldest.
    for (std::uint32_t n = 1; n <= limits.history; ++n) history.push(shot(n, 20));
    EXPECT_EQ(history.size(), limits.history);
    EXPECT_EQ(history[0].shot_number, 1u);

    // Shots far larger than any real one: the oldest go until the newest fits.
    const std::size_t large = limits.history_bytes / 4;
    for (std::uint32_t n = 1; n <= 5; ++n) {
        history.push(shot(10'000 + n, large));
        EXPECT_LE(history.bytes(), limits.history_bytes);
    }
    // Of 10001 to 10005 the last three remain, and all the small shots went before them.
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].shot_number, 10'003u);
    EXPECT_EQ(history[2].shot_number, 10'005u);
    // The byte count is kept alongside the shots, so it must equal the sum over what is held. An
    // eviction that forgot to subtract would show here.
    std::size_t held = 0;
    for (std::size_t i = 0; i < history.size(); ++i) held += ShotHistory::bytes_of(history[i]);
    EXPECT_EQ(history.bytes(), held);
}

TEST(SessionBacklog, CountAndBytesBothDropTheOldest) {
    const WebLimits limits;
    Backlog backlog(limits.session_backlog, limits.session_backlog_bytes);
    // Makes a text of the given length from one repeated character; the character later tells
    // which text pop returned.
    const auto text = [](std::size_t bytes, char c) { return std::make_shared<const std::string>(bytes, c); };
    std::size_t dropped = 0;
    // push returns how many older texts it dropped to make room. Filling up to the count limit
    // must drop none.
    for (std::size_t i = 0; i < limits.session_backlog; ++i) dropped += backlog.push(text(300, 's'));
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(backlog.push(text(300, 't')), 1u);  // the count
    EXPECT_EQ(backlog.size(), limits.session_backlog);

    // Texts of a quarter of the budget: four fit with the small ones gone.
    const std::size_t quarter = limits.session_backlog_bytes / 4;
    for (char c : {'a', 'b', 'c', 'd'}) dropped += backlog.push(text(quarter, c));
    // Four quarters use the budget exactly, and reaching the limit is still allowed. Only the text
    // length is counted here, with no extra per entry.
    EXPECT_EQ(backlog.size(), 4u);
    EXPECT_EQ(backlog.bytes(), limits.session_backlog_bytes);
    // One byte over the budget costs the oldest text, a, so the next pop returns b. That leaves c,
    // d and e.
    EXPECT_EQ(backlog.push(text(1, 'e')), 1u);
    EXPECT_EQ(backlog.pop()->front(), 'b');

    // The newest stays even alone over the budget; what is taken out leaves the count.
    EXPECT_EQ(backlog.push(text(limits.session_backlog_bytes + 1, 'f')), 3u);
    EXPECT_EQ(backlog.size(), 1u);
    EXPECT_EQ(backlog.pop()->front(), 'f');
    EXPECT_TRUE(backlog.empty());
    EXPECT_EQ(backlog.bytes(), 0u);
    // Popping an empty backlog gives an empty result instead of failing.
    EXPECT_FALSE(backlog.pop());
}

// The error texts are compared word for word, because a refusal passes them on to the client.
TEST(QueryReaders, RefusalsAndValues) {
    using routes::read_shots_query;
    struct Case {
        std::string query;
        std::string error;  // empty: accepted
        // Also the limit a query gets when it names none, as the first case shows.
        std::uint64_t limit = 50;
    };
    // Fields are read from left to right and the first problem is reported: "limit=x&limit=2"
    // fails on x before the duplicate is seen. Unknown fields may repeat, and empty pairs between
    // two & are skipped. The two long numbers are the largest 64-bit value, accepted, and that
    // value plus one.
    const std::vector<Case> cases{
        {"", "", 50},
        {"limit=abc", "limit: invalid digit found in string"},
        {"limit=-1", "limit: invalid digit found in string"},
        {"limit=", "limit: cannot parse integer from empty string"},
        {"limit", "limit: cannot parse integer from empty string"},
        {"limit=1&limit=2", "duplicate field `limit`"},
        {"limit=x&limit=2", "limit: invalid digit found in string"},
        {"limit=+5", "limit: invalid digit found in string"},  // '+' is a blank in a query
        {"limit=%2B5", "", 5},
        {"limit=18446744073709551615", "", std::numeric_limits<std::uint64_t>::max()},
        {"limit=18446744073709551616", "limit: number too large to fit in target type"},
        {"units=a&units=b", "duplicate field `units`"},
        {"other=1&other=2&&limit=7", "", 7},
    };
    for (const auto& c : cases) {
        auto q = read_shots_query(c.query);
        if (c.error.empty()) {
            ASSERT_TRUE(q) << c.query << ": " << q.error();
            EXPECT_EQ(q->limit, c.limit) << c.query;
        } else {
            ASSERT_FALSE(q) << c.query;
            EXPECT_EQ(q.error(), c.error) << c.query;
        }
    }
    // "units=" gives an empty string, which is not the same as leaving the field out.
    EXPECT_EQ(read_shots_query("units=")->units, std::string());
    // Percent escapes are decoded as UTF-8 bytes and + becomes a blank. The next case has a byte
    // that is not valid UTF-8 and gets the replacement character U+FFFD in its place.
    EXPECT_EQ(read_shots_query("units=m%C3%A9tric+x")->units, std::string("m\xC3\xA9tric x"));
    EXPECT_EQ(read_shots_query("units=%FF")->units, std::string("\xEF\xBF\xBD"));
    EXPECT_EQ(routes::read_convert_query("").error(), "missing field `units`");
    EXPECT_EQ(routes::read_settings_query("scope=mevo.0")->scope, std::string("mevo.0"));
    EXPECT_FALSE(routes::read_settings_query("")->scope);
}

TEST(ContentType, JsonTypes) {
    // Accepted are the subtype json and subtypes ending in +json, in any letter case, with
    // well-formed parameters.
    for (const char* ok : {"application/json", "application/json; charset=utf-8", "Application/JSON",
                           "application/vnd.api+json", "application/json;charset=\"utf-8\""})
        EXPECT_TRUE(routes::is_json_content_type(ok)) << ok;
    // "application/json; charset" fails because its parameter has no value, "application/x+jsonp"
    // because the suffix must be exactly +json.
    for (const char* bad : {"", "text/plain", "application/jsonx", "text/json", "application/", "json",
                            "application/json; charset", "application/x+jsonp"})
        EXPECT_FALSE(routes::is_json_content_type(bad)) << bad;
}

TEST(BodyRefusals, SyntaxIs400AndShapeIs422) {
    // The object itself is complete and valid; what follows it makes the body bad JSON, hence 400
    // and not 422.
    auto syntax = routes::refuse_body(wrenfold::api::read_mode_request(R"({"mode":"full"} x)").error());
    EXPECT_EQ(syntax.status, 400u);
    EXPECT_TRUE(syntax.body.starts_with("Failed to parse the request body as JSON: trailing characters")) << syntax.body;
    // Well-formed JSON with a value the type does not know. The message names the field, so the
    // client can tell which one was refused.
    auto shape = routes::refuse_body(wrenfold::api::read_mode_request(R"({"mode":"driver"})").error());
    EXPECT_EQ(shape.status, 422u);
    EXPECT_TRUE(shape.body.starts_with("Failed to deserialize the JSON body into the target type: mode: unknown variant `driver`"))
        << shape.body;
    auto missing = routes::refuse_body(wrenfold::api::read_mode_request("{}").error());
    EXPECT_TRUE(missing.body.starts_with("Failed to deserialize the JSON body into the target type: missing field `mode`"))
        << missing.body;
    EXPECT_EQ(missing.content_type, "text/plain; charset=utf-8");
    EXPECT_TRUE(wrenfold::api::read_mode_request(R"({"mode":"putting","extra":1})"));
    EXPECT_EQ(routes::refuse_body(wrenfold::api::read_mode_request("").error()).status, 400u);
    // Ten thousand open brackets must come back as an ordinary syntax refusal; a reader that
    // recursed once per bracket without a bound could run out of stack.
    EXPECT_EQ(routes::refuse_body(wrenfold::api::read_mode_request(std::string(10000, '[')).error()).status, 400u);
}

// The scope, section name and index joined by a dot, decides what becomes of the posted
// configuration: none replaces everything, a known one changes a single section.
TEST(SettingsCommand, ScopeChoosesTheCommand) {
    config::WrenfoldConfig posted;
    posted.default_units = config::UnitSystem::Metric;
    posted.mevo["0"] = config::MevoSection{};
    posted.mevo["0.1"] = config::MevoSection{};
    posted.gspro["0"] = config::GsProSection{};
    posted.openconnect_server["0"] = config::OpenConnectServerSection{};
    using routes::SettingsQuery;
    auto command = [&](std::optional<std::string> scope) { return routes::settings_command(SettingsQuery{scope}, posted); };

    auto all = std::get<message::ConfigAction>(command(std::nullopt));
    EXPECT_EQ(*std::get<message::ReplaceAll>(all).config, posted);
    auto mevo = std::get<message::ConfigAction>(command("mevo.0"));
    EXPECT_EQ(std::get<message::UpsertMevo>(mevo).index, "0");
    // The scope is split at the first dot, so "mevo.0.1" means index "0.1" of mevo. Splitting at
    // the last dot would look for a section called "mevo.0".
    auto deep = std::get<message::ConfigAction>(command("mevo.0.1"));
    EXPECT_EQ(std::get<message::UpsertMevo>(deep).index, "0.1");
    // The posted configuration has no mevo section 3. Naming a known kind whose section is absent
    // means that section is to be removed.
    EXPECT_EQ(std::get<message::Remove>(std::get<message::ConfigAction>(command("mevo.3"))).id, "mevo.3");
    EXPECT_TRUE(std::holds_alternative<message::UpsertGsPro>(std::get<message::ConfigAction>(command("gspro.0"))));
    EXPECT_TRUE(std::holds_alternative<message::UpsertOpenConnectServer>(
        std::get<message::ConfigAction>(command("openconnect_server.0"))));
    // A kind without an index, an unknown kind, an empty scope and wrong letter case are all
    // refused, with the scope handed back unchanged for the error message. An empty scope is thus
    // not the same as none.
    for (const char* unknown : {"mevo", "bogus.0", "", "Mevo.0"})
        EXPECT_EQ(std::get<routes::UnknownScope>(command(unknown)).scope, unknown);
}

TEST(LogText, ControlCharactersAreEscaped) {
    EXPECT_EQ(text::escape_for_log("plain é"), "plain é");
    EXPECT_EQ(text::escape_for_log("a\nb\r\tc\x1b[31m\x7f"), "a\\nb\\r\\tc\\u{1b}[31m\\u{7f}");
    // These two bytes are the UTF-8 form of the control character U+0085, so the text is examined
    // by character and not byte by byte.
    EXPECT_EQ(text::escape_for_log("\xC2\x85"), "\\u{85}");
}

TEST(LogText, LongTextsAreCutOnACharacterWithTheirLengthNoted) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string shown;
    };
    // The bound applies to the escaped text, while the noted length is that of the input. In
    // "a\nb\nc" with bound 4, a, the two-character \n and b use up 4, so the cut falls there and 5
    // bytes are reported. One escape character takes 6, so a bound of 7 shows one of two.
    const Case cases[] = {
        {"abcdef", 6, "abcdef"},                                   // at the bound: whole
        {"abcdefg", 6, "abcdef\u2026 (7 bytes)"},
        {"ab\xC3\xA9\xC3\xA9", 5, "ab\xC3\xA9\u2026 (6 bytes)"},  // not inside the second é
        {"a\nb\nc", 4, "a\\nb\u2026 (5 bytes)"},                // the escaped form counts
        {"\x1b\x1b", 7, "\\u{1b}\u2026 (2 bytes)"},
        {std::string(100'000, 'x'), 10, std::string(10, 'x') + "\u2026 (100000 bytes)"},
    };
    for (const auto& [input, max, shown] : cases) EXPECT_EQ(text::escape_for_log(input, max), shown) << input.substr(0, 20);
    // Without a bound argument kLogTextBytes applies. The ellipsis and the length note are added
    // on top of the bound.
    EXPECT_EQ(text::escape_for_log(std::string(5000, 'x')).size(), text::kLogTextBytes + std::string("\u2026 (5000 bytes)").size());
}

TEST(WsMessages, StartMessage) {
    using ws::parse_start_message;
    // The client lists the versions it speaks, and the supported one is chosen wherever it stands
    // in the list.
    EXPECT_EQ(parse_start_message(R"({"kind":"start","name":"dash","version":["0.2.0","0.1.0"]})")->version, "0.1.0");
    // The same message as a JSON array, with its fields given by position: kind, name, versions.
    EXPECT_EQ(parse_start_message(R"(["start","dash",["0.1.0"]])")->client_name, "dash");
    EXPECT_EQ(parse_start_message(R"({"kind":"start","name":"","version":["0.1.0"]})")->client_name, "anonymous");
    EXPECT_EQ(parse_start_message(R"({"kind":"start"})")->client_name, "anonymous");
    EXPECT_EQ(parse_start_message(R"({"kind":"start","name":"  "})")->client_name, "  ");
    // These are valid start messages without a common version: the parse succeeds and version is
    // empty, so the caller can still answer with a refusal.
    for (const char* none : {R"({"kind":"start"})", R"({"kind":"start","version":[]})",
                             R"({"kind":"start","version":["0.1"]})"})
        EXPECT_FALSE(parse_start_message(none)->version) << none;
    // These are not start messages at all, so the parse itself gives nothing. Name and version may
    // be left out but not be null, and a repeated field spoils the message.
    for (const char* ignored : {R"({"kind":"Start","version":["0.1.0"]})", "hello", R"({"kind":"start"} x)",
                                R"({"kind":"start","name":null})", R"({"kind":"start","version":null})",
                                R"({"cmd":"mode","mode":"full"})", R"({"kind":"start","kind":"start"})"})
        EXPECT_FALSE(parse_start_message(ignored)) << ignored;
}

TEST(WsMessages, ModeCommandAndServerMessages) {
    auto [tx, rx] = bus::make_channel();
    ws::handle_ws_command(R"({"cmd":"mode","mode":"putting"})", "ws.0000abcd", tx);
    // Wrong letter case, a missing mode, another command, broken JSON and a start message are
    // dropped without an answer. The empty channel checked further down proves that none of them
    // reached the bus.
    for (const char* ignored : {R"({"cmd":"mode","mode":"Putting"})", R"({"cmd":"mode"})",
                                R"({"cmd":"status","mode":"full"})", "{", R"({"kind":"start","version":["0.1.0"]})"})
        ws::handle_ws_command(ignored, "ws.0000abcd", tx);
    auto got = rx.try_recv();
    ASSERT_TRUE(std::holds_alternative<bus::MessagePtr>(got));
    // The session's id becomes the actor of the message, so receivers can see which session asked
    // for the mode.
    EXPECT_EQ(message::to_json(*std::get<bus::MessagePtr>(got)),
              R"({"actor":"ws.0000abcd","event":{"kind":"set_detection_mode","mode":"putting"}})");
    EXPECT_TRUE(std::holds_alternative<bus::RecvEmpty>(rx.try_recv()));

    // Unknown parts of the game state are sent as null, and the keys come out in alphabetical
    // order; the comparison is on the exact text.
    EXPECT_EQ(ws::init_message("ws.1", game_state::GameStateSnapshot{}, "0.1.0"),
              R"({"actor_id":"ws.1","global_state":{"club_info":null,"handed":null,"mode":null,"player_info":null},"kind":"init","version":"0.1.0"})");
    EXPECT_EQ(ws::refusal_alert(),
              R"({"kind":"alert","message":"No compatible VNP version. Server supports: 0.1.0","severity":"critical"})");
}

TEST(ApiRecords, WritingAndReading) {
    // Empty lists are left out when this record is written, so a reader must take a missing list
    // as empty, as read_post_settings does at the end of this test.
    EXPECT_EQ(wrenfold::api::to_json(wrenfold::api::PostSettingsResponse{}), "{}");
    EXPECT_EQ(wrenfold::api::to_json(wrenfold::api::PostSettingsResponse{{}, {"mevo.0"}}), R"({"stopped":["mevo.0"]})");
    // Here the empty telemetry map is written out, unlike the empty lists above.
    EXPECT_EQ(wrenfold::api::to_json(wrenfold::api::ActorStatusResponse{"W", event::ActorStatus::Connected, {}}),
              R"({"name":"W","status":"connected","telemetry":{}})");
    EXPECT_EQ(wrenfold::api::read_status("{}")->mode, std::nullopt);
    EXPECT_EQ(wrenfold::api::read_status(R"({"mode":null})")->actors.size(), 0u);
    EXPECT_EQ(wrenfold::api::read_actor_status(R"({"status":"starting"})")->name, "");
    // The name may be missing and reads as empty, but the status has no default. In array form no
    // element may be missing, so one element out of three is refused by length.
    EXPECT_EQ(wrenfold::api::read_actor_status(R"({"name":"x"})").error().detail, "missing field `status`");
    EXPECT_EQ(wrenfold::api::read_actor_status(R"(["x"])").error().detail,
              "invalid length 1, expected struct ActorStatusResponse with 3 elements");
    EXPECT_EQ(wrenfold::api::read_mode_request("[]").error().detail,
              "invalid length 0, expected struct ModeRequest with 1 element");
    EXPECT_TRUE(wrenfold::api::read_post_settings("{}")->restarted.empty());
}

TEST(Router, RoutesAndMethods) {
    EXPECT_EQ(std::get<Route>(match_route(Method::Get, "/api/status")), Route::Status);
    // HEAD is matched to the route of GET; it has no route of its own.
    EXPECT_EQ(std::get<Route>(match_route(Method::Head, "/api/settings")), Route::GetSettings);
    EXPECT_EQ(std::get<Route>(match_route(Method::Post, "/api/settings")), Route::PostSettings);
    EXPECT_EQ(std::get<WrongMethod>(match_route(Method::Get, "/api/mode")).allow, "POST");
    // A known path with the wrong method yields the methods it does take, ready for an Allow
    // header. This path has both a GET and a POST route, and HEAD comes with GET.
    EXPECT_EQ(std::get<WrongMethod>(match_route(Method::Other, "/api/settings")).allow, "GET,HEAD,POST");
    EXPECT_EQ(std::get<Route>(match_route(Method::Get, "/")), Route::UiHtml);
    EXPECT_EQ(std::get<Route>(match_route(Method::Head, "/wrenfold-ui.js")), Route::UiJs);
    EXPECT_EQ(std::get<Route>(match_route(Method::Get, "/wrenfold-ui_bg.wasm")), Route::UiWasm);
    EXPECT_EQ(std::get<WrongMethod>(match_route(Method::Post, "/")).allow, "GET,HEAD");
    // Paths are compared exactly: a trailing slash, a percent escape or other letter case makes a
    // different path, even where it would decode to a known one.
    for (const char* path : {"/api/status/", "/api/%73tatus", "/API/status", "/index.html", "/wrenfold-ui.js/",
                             "/WRENFOLD-UI.JS", ""})
        EXPECT_TRUE(std::holds_alternative<NotFound>(match_route(Method::Get, path))) << path;
    EXPECT_EQ(split_target("/api/shots?limit=5&x"), (std::pair<std::string, std::string>{"/api/shots", "limit=5&x"}));
    // A request target may be a full URL, as proxies send it; scheme and host are cut off before
    // the path is matched.
    EXPECT_EQ(split_target("http://h:1/api/status?a").first, "/api/status");
}

TEST(RequestGuard, HostsThatCanOnlyMeanThisMachine) {
    // Yields localhost, the full name and its first label, compared without regard to case. That
    // is why "caddie" and "caddie.local." pass below while "caddie.lan" does not.
    const auto local = LocalNames::from_host_name("Caddie.local");
    for (const char* host : {"127.0.0.1", "127.0.0.1:5880", "192.168.1.20:5880", "10.0.0.7", "[::1]:5880", "[fe80::1]",
                             "localhost", "LOCALHOST:5880", "localhost.:5880", "caddie", "Caddie:5880",
                             "caddie.local:5880", "caddie.local."})
        EXPECT_TRUE(is_local_host(host, local)) << host;
    // A local name at the front does not help: "localhost.evil" and "127.0.0.1.evil.example" are
    // other hosts. Short forms such as 127.1, IPv6 without its brackets and ports that are no
    // valid number are refused too.
    for (const char* host : {"", ":5880", "evil.example", "evil.example:5880", "caddie.evil.example", "localhost.evil",
                             "127.0.0.1.evil.example", "127.1:5880", "::1", "[::1", "[::1]x", "[evil]:80",
                             "localhost:port", "caddie.lan", "1.2.3.4:99999999"})
        EXPECT_FALSE(is_local_host(host, local)) << host;
    // without a host name of its own, only addresses and localhost pass
    EXPECT_EQ(LocalNames::from_host_name("").names, std::vector<std::string>{"localhost"});

    // A request without an Origin header is not treated as foreign; programs other than browsers
    // commonly send none.
    EXPECT_FALSE(is_foreign_origin(std::nullopt, std::nullopt));
    EXPECT_FALSE(is_foreign_origin("http://127.0.0.1:5880", "127.0.0.1:5880"));
    EXPECT_FALSE(is_foreign_origin("http://Caddie:5880", "caddie:5880"));
    EXPECT_TRUE(is_foreign_origin("http://evil.example", "127.0.0.1:5880"));
    // Browsers send the literal "null" for pages without an origin of their own. It matches no
    // host and so counts as foreign, as does any origin when there is no host to compare it with.
    EXPECT_TRUE(is_foreign_origin("null", "127.0.0.1:5880"));
    EXPECT_TRUE(is_foreign_origin("http://127.0.0.1:5880", std::nullopt));
}

}  // namespace
