// The frame step without a window: answers, WebSocket events and saves against a fake
// transport whose requests the test answers.
#include <gtest/gtest.h>

#include "json/src/json.hpp"
#include "model/src/api.hpp"
#include "model/src/config/json_form.hpp"
#include "model/src/message.hpp"
#include "ui/src/app.hpp"
#include "ui/tests/fake_transport.hpp"

namespace wrenfold::ui {
namespace {

using namespace message;
using namespace std::chrono_literals;
using Kind = platform::WsEvent::Kind;
using testing::FakeTransport;

// Runs the app one step() at a time without real time or network. A test queues answers and socket
// events on the fake transport, moves `now` by hand, and then calls step() to let the app take
// them in.
class Frame : public ::testing::Test {
protected:
    Frame() : transport(std::make_shared<FakeTransport>()) {}

    WrenfoldApp& make() {
        // The app reads the test's clock and counts repaints through `this`, so a change to `now`
        // is seen at its next look at the time.
        net::Context ctx{transport, "http://127.0.0.1:5880", "ws://127.0.0.1:5880/vnp", [this] { ++repaints; }};
        app = std::make_unique<WrenfoldApp>(ctx, Timings{}, [this] { return now; });
        return *app;
    }
    // Answers the three start requests and opens the socket.
    WrenfoldApp& started(const config::WrenfoldConfig& config) {
        make();
        app->step();
        // Only the settings request is answered here; the status and shots requests stay open
        // until a test answers them. The step before is what creates last_ws, so Opened cannot be
        // pushed any earlier.
        transport->answer("/api/settings", 200, config::to_json(config));
        transport->last_ws->push(Kind::Opened);
        app->step();
        return *app;
    }
    // Only queues the message: nothing changes in the app until the next step(), and several
    // messages may wait for the same step. Needs a socket, so a step must have run before.
    void send(const WrenfoldMessage& m) { transport->last_ws->push(Kind::Text, to_json(m)); }
    static config::WrenfoldConfig with_mock() {
        config::WrenfoldConfig c;
        c.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:5880"};
        c.mock_monitor["0"] = config::MockMonitorSection{"Mock"};
        return c;
    }

    std::shared_ptr<FakeTransport> transport;
    std::unique_ptr<WrenfoldApp> app;
    WrenfoldApp::Clock::time_point now{};
    int repaints = 0;
};

TEST_F(Frame, StartRequestsAndTheWebSocketStart) {
    make();
    // Constructing the app is enough to send these three; the WebSocket waits for the first
    // step().
    EXPECT_EQ(transport->open_requests(),
              (std::vector<std::string>{"GET /api/status", "GET /api/shots?limit=100", "GET /api/settings"}));
    app->step();
    ASSERT_TRUE(transport->last_ws);
    // True as soon as the socket object exists, before its Opened event. The start message, by
    // contrast, goes out only after Opened.
    EXPECT_TRUE(app->ws_connected);
    EXPECT_EQ(transport->ws_urls.front(), "ws://127.0.0.1:5880/vnp");
    EXPECT_EQ(transport->count("/api/status"), 2u);  // again once the socket is made
    transport->last_ws->push(Kind::Opened);
    app->step();
    EXPECT_EQ(transport->last_ws->sent, (std::vector<std::string>{std::string(net::start_message)}));
}

TEST_F(Frame, RefusedWebSocketIsRetriedEveryFrame) {
    transport->refuse_ws = true;
    make();
    app->step();
    app->step();
    // One attempt per step with the clock standing still: a refused start clears
    // ws_connect_attempted and sets no waiting time, unlike a socket that was made and then
    // failed.
    EXPECT_EQ(transport->ws_urls.size(), 2u);
    EXPECT_FALSE(app->ws_connect_attempted);
    EXPECT_EQ(app->central_page(), CentralPage::Disconnected);
}

TEST_F(Frame, StatusAndShotAnswersAndBadBodies) {
    make();
    // This body does not decode, so the actors stay empty; the shots answer taken in the same step
    // still counts.
    transport->answer("/api/status", 500, "<html>oops</html>");
    transport->answer("/api/shots", 200, R"([{"actor":"m","shot_number":4,"ball":{"carry_distance":"100yd"}}])");
    app->step();
    EXPECT_TRUE(app->actors.empty());
    ASSERT_EQ(app->shots.size(), 1u);
    EXPECT_EQ(app->shots[0].shot_number, 4u);
    // A status without "mode" keeps the mode; an actor without "name" reads with an empty one.
    transport->answer("/api/status", 200, R"({"actors":{"mock.0":{"status":"connected"}}})");
    app->step();
    EXPECT_EQ(app->mode, "full");
    EXPECT_EQ(app->actors.at("mock.0").name, "");
    // Both earlier status requests are answered by now, so the flag is needed to get a third one
    // to answer.
    app->refresh_status = true;
    app->step();
    transport->answer("/api/status", 400, R"({"actors":{"x":{"name":"X","status":"starting"}},"mode":"putting"})");
    app->step();  // a body that decodes is used whatever the status
    EXPECT_EQ(app->mode, "putting");
    // The answer names only "x", yet "mock.0" is still there: a status answer adds to the known
    // actors and does not replace them.
    EXPECT_EQ(app->actors.size(), 2u);
    EXPECT_GE(repaints, 2);
}

TEST_F(Frame, ConfigurationOnlyWithoutUnsavedChangesAndFirstLoadRules) {
    auto c = with_mock();
    c.default_units = config::UnitSystem::Metric;
    make();
    // Set before the answer is taken in, so the configuration is dropped whole: neither
    // settings_seen nor loaded turns true, and the user's edits survive.
    app->settings_form.has_changes = true;
    transport->answer("/api/settings", 200, config::to_json(c));
    app->step();
    EXPECT_FALSE(app->settings_seen);
    EXPECT_FALSE(app->settings_form.loaded);

    app->settings_form.has_changes = false;
    app->request_settings_if_needed();
    EXPECT_EQ(transport->count("/api/settings"), 0u);  // at most one a second
    // The clock has not moved since the constructor's request, which is why the call above sent
    // nothing. Exactly one second is enough to allow the next.
    now += 1s;
    app->request_settings_if_needed();
    app->request_settings_if_needed();
    EXPECT_EQ(transport->count("/api/settings"), 1u);  // at most one in flight
    transport->answer("/api/settings", 200, config::to_json(c));
    app->step();
    EXPECT_TRUE(app->settings_seen);
    EXPECT_TRUE(app->has_devices);
    EXPECT_EQ(app->display_units, config::UnitSystem::Metric);
    // The mock monitor and the web server: the server gets an entry of its own although it does
    // not count as a device.
    EXPECT_EQ(app->settings_form.entries.size(), 2u);

    // A later configuration does not change the units or has_devices.
    app->display_units = config::UnitSystem::Imperial;
    config::WrenfoldConfig only_web;
    only_web.default_units = config::UnitSystem::Metric;
    only_web.webserver["0"] = config::WebserverSection{"Web Server", "127.0.0.1:5880"};
    // Clearing `loaded` makes the form ask again. The new configuration has no device, so
    // has_devices staying true shows that a later load does not decide it anew, while the units do
    // follow the configuration.
    app->settings_form.loaded = false;
    now += 1s;
    app->request_settings_if_needed();
    transport->answer("/api/settings", 200, config::to_json(only_web));
    app->step();
    EXPECT_TRUE(app->has_devices);
    EXPECT_EQ(app->display_units, config::UnitSystem::Metric);  // loaded again while not loaded
}

TEST_F(Frame, HasDevicesCountsEveryKindButTheWebServer) {
    // Each case changes a configuration that already holds one web server. A second web server
    // still counts as no device, and without devices the central page is the wizard.
    const std::vector<std::pair<std::function<void(config::WrenfoldConfig&)>, bool>> cases{
        {[](auto&) {}, false},
        {[](auto& c) { c.random_club["0"] = {"Clubs"}; }, true},
        {[](auto& c) { c.gspro["0"] = config::GsProSection::defaults(); }, true},
        {[](auto& c) { c.webserver["1"] = {"Second", "127.0.0.1:1"}; }, false},
    };
    for (const auto& [change, expected] : cases) {
        // A fresh transport for each case, so that the answer below can only meet the new app's
        // request and not one left from the case before.
        transport = std::make_shared<FakeTransport>();
        config::WrenfoldConfig c;
        c.webserver["0"] = {"Web Server", "127.0.0.1:5880"};
        change(c);
        make();
        transport->answer("/api/settings", 200, config::to_json(c));
        app->step();
        EXPECT_EQ(app->has_devices, expected);
        EXPECT_EQ(app->central_page() == CentralPage::Wizard, !expected);
    }
}

TEST_F(Frame, SaveAnswersPerKind) {
    auto c = with_mock();
    c.gspro["0"] = config::GsProSection::defaults();
    started(c);
    auto& form = app->settings_form;
    // The indexes used below rest on this order: 0 is the GSPro entry, 1 the mock and 2 the web
    // server.
    ASSERT_EQ(form.entries.size(), 3u);  // Local GSPro, Mock, Web Server
    // Global: only global_dirty clears; the edited entry stays unsaved and is not sent.
    form.global_dirty = true;
    // std::get throws if entry 0 is of another kind. The name is changed in the form only; the
    // dirty flag has to be set separately.
    std::get<panels::SectionForm<config::GsProSection>>(form.entries[0]).name = "Edited";
    panels::set_entry_dirty(form.entries[0], true);
    form.default_units = config::UnitSystem::Metric;
    app->save_global();
    ASSERT_TRUE(form.saving);
    const auto global = transport->find("/api/settings");
    ASSERT_TRUE(global);
    EXPECT_EQ(global->content_type, "application/json");
    const auto sent = config::read_json(global->body);
    EXPECT_EQ(sent->default_units, config::UnitSystem::Metric);
    // The body carries the old name beside the new units, so the global save leaves out the
    // unsaved edit of entry 0.
    EXPECT_EQ(sent->gspro.at("0").name, "Local GSPro");
    transport->answer("/api/settings", 200, "{}");
    app->step();
    EXPECT_FALSE(form.saving);
    EXPECT_FALSE(form.global_dirty);
    EXPECT_TRUE(panels::entry_dirty(form.entries[0]));
    EXPECT_TRUE(form.has_changes);
    // The baseline moves on once the answer is in, and it is what later saves start from.
    EXPECT_EQ(form.baseline->default_units, config::UnitSystem::Metric);

    // Entry: scoped to its actor id; clears that entry only.
    app->save_entry(0);
    ASSERT_TRUE(transport->find("/api/settings?scope=gspro.0"));
    transport->answer("/api/settings", 200, R"({"restarted":["gspro.0"]})");
    app->step();
    EXPECT_FALSE(panels::entry_dirty(form.entries[0]));
    // The global flag went with the first save and this entry's flag with the second, so nothing
    // is left to save.
    EXPECT_FALSE(form.has_changes);
    EXPECT_EQ(form.baseline->gspro.at("0").name, "Edited");

    // A save answer with no pending save clears every flag but leaves the baseline.
    panels::set_entry_dirty(form.entries[1], true);
    form.saving = true;
    auto pending = app->pending;
    // Puts the answer straight into the slot the app reads, bypassing the transport; `saving` is
    // set by hand because no save call was made.
    pending->store([](net::PendingSlots& s) { s.save = api::PostSettingsResponse{}; });
    app->step();
    EXPECT_FALSE(form.saving);
    EXPECT_FALSE(form.has_changes);
}

TEST_F(Frame, FailedSaveEndsTheSavingStateWithTheReason) {
    started(with_mock());
    auto& form = app->settings_form;
    // The three ways a save can fail: no answer, a status that is not a success, and a body that
    // does not decode. The 504 fails although its body decodes, while a status answer with an
    // error code is still used. Each function runs only after save_global() has made a request for
    // it to end.
    const std::vector<std::pair<std::function<void()>, std::string>> failures{
        {[&] { transport->fail("/api/settings", "connection refused"); }, "Save failed: request failed: connection refused"},
        {[&] { transport->answer("/api/settings", 504, "{}"); }, "Save failed: server error: 504 {}"},
        {[&] { transport->answer("/api/settings", 200, "<html>"); }, "Save failed: unreadable answer"},
    };
    for (const auto& [fail, text] : failures) {
        form.global_dirty = true;
        app->save_global();
        ASSERT_TRUE(form.saving);
        fail();
        app->step();
        EXPECT_FALSE(form.saving);
        EXPECT_FALSE(form.pending_save);
        EXPECT_TRUE(form.global_dirty);  // the edit is still unsaved
        ASSERT_TRUE(app->save_error);
        // Only the start is compared, so further detail may follow the reason.
        EXPECT_TRUE(app->save_error->starts_with(text)) << *app->save_error;
    }
    // The wizard's save fails the same way and may be tried again.
    app->wizard_gspro = true;
    app->apply_wizard();
    EXPECT_TRUE(app->wizard_saving);
    transport->fail("/api/settings");
    app->step();
    EXPECT_FALSE(app->wizard_saving);
}

TEST_F(Frame, MessagesUpdateTheViewAndTheLog) {
    started(with_mock());
    send(WrenfoldMessage("mock.0", std::nullopt, message::ActorStatus{event::ActorStatus::Connected, {{"shots", "1"}}}));
    send(WrenfoldMessage("mock.0", std::nullopt, ShotTrigger{{"s1", 1}}));
    send(WrenfoldMessage("mock.0", std::nullopt, ShotTrigger{{"s1", 2}}));  // same id: the newer row gets the data
    orvane::types::BallFlight ball;
    ball.backspin_rpm = 2500;
    // Another actor and another shot number, but the same shot id: the id alone picks the row, and
    // of two rows with "s1" the later one gets the ball.
    send(WrenfoldMessage("other", std::nullopt, message::BallFlight{{"s1", 9}, ball}));
    // No trigger opened a row for this id, so the ball adds none; the message is logged all the
    // same.
    send(WrenfoldMessage("mock.0", std::nullopt, message::BallFlight{{"never", 3}, ball}));
    send(WrenfoldMessage("mock.0", std::nullopt, SetDetectionMode{config::ShotDetectionMode::Chipping, std::nullopt}));
    send(WrenfoldMessage("mock.0", std::nullopt, ClubInfo{{game_state::Club::Driver}}));
    // A club from an actor not yet known creates no actor, though it too gets a log entry.
    send(WrenfoldMessage("unknown", std::nullopt, ClubInfo{{game_state::Club::Driver}}));
    DeviceTelemetry t;
    t.telemetry = Telemetry{{"ready", "true"}};
    // This is the ninth message, so its entry is log[8]. Its raw text is empty, and that empty
    // text is shown instead of the message's JSON, as log[1] has it.
    send(WrenfoldMessage("mock.0", std::nullopt, t).raw(RawPayload{RawPayload::Text{""}}));
    send(WrenfoldMessage("web", std::nullopt, ConfigOutcome{std::nullopt, {}, {"x.0"}, {}}));
    app->step();
    ASSERT_EQ(app->shots.size(), 2u);
    EXPECT_FALSE(app->shots[0].ball);
    ASSERT_TRUE(app->shots[1].ball);
    EXPECT_EQ(app->mode, "chipping");
    const auto& mock = app->actors.at("mock.0");
    EXPECT_EQ(mock.name, "");
    EXPECT_EQ(mock.telemetry.at("club"), "DR");
    // "club" came from ClubInfo and "ready" from DeviceTelemetry; both are present, so new
    // telemetry is merged into the old.
    EXPECT_EQ(mock.telemetry.at("ready"), "true");
    EXPECT_FALSE(app->actors.contains("unknown"));
    EXPECT_FALSE(app->refresh_status);  // only stopped actors
    // One entry for each of the ten messages sent above, including those that changed no row or
    // actor.
    ASSERT_EQ(app->log.size(), 10u);
    EXPECT_EQ(app->log[0].kind, "actor_status");
    EXPECT_EQ(app->log[8].detail, "");  // the raw payload's text, even when empty
    EXPECT_NE(app->log[1].detail.find("\"kind\":\"shot_trigger\""), std::string::npos);

    // The actor id is now in the last list, the one for stopped actors; the message before had an
    // id only in the list ahead of it, which asks for no refresh.
    send(WrenfoldMessage("web", std::nullopt, ConfigOutcome{std::nullopt, {}, {}, {"gspro.0"}}));
    app->step();
    EXPECT_FALSE(app->refresh_status);  // asked for at once, in the same step
    EXPECT_EQ(transport->count("/api/status"), 3u);
}

TEST_F(Frame, LogKeepsTheNewest500) {
    started(with_mock());
    // All 501 messages are taken in by a single step. Message 1 is the one dropped, so the log
    // runs from #2 to #501.
    for (std::uint32_t i = 1; i <= 501; ++i) send(WrenfoldMessage("m", std::nullopt, ShotFinished{{"s", i}}));
    app->step();
    ASSERT_EQ(app->log.size(), 500u);
    EXPECT_EQ(app->log.front().summary, "finished #2");
    EXPECT_EQ(app->log.back().summary, "finished #501");
}

TEST_F(Frame, BadInputDoesNotHurt) {
    started(with_mock());
    std::string long_name(100'000, 'x');
    message::ActorStatus many{event::ActorStatus::Connected, {}};
    for (int i = 0; i < 5000; ++i) many.telemetry["k" + std::to_string(i)] = "v\xc3\xa9";
    transport->last_ws->push(Kind::Text, "not json");
    transport->last_ws->push(Kind::Text, R"({"actor":"a","event":{"kind":"warp_drive"}})");
    transport->last_ws->push(Kind::Binary, "\x00\x01");
    // The only well-formed message of the four, with a name of over 100,000 bytes that ends in a
    // multi-byte character. It alone gives an actor and a log entry, and its 5000 telemetry values
    // are kept in full.
    send(WrenfoldMessage(long_name + "\xe2\x80\x94", std::nullopt, many));
    app->step();
    ASSERT_EQ(app->actors.size(), 1u);
    EXPECT_EQ(app->actors.begin()->second.telemetry.size(), 5000u);
    EXPECT_EQ(app->log.size(), 1u);
}

TEST_F(Frame, ClosedEmptiesTheActorsErrorKeepsThemAndTheSocketComesBack) {
    started(with_mock());
    transport->answer("/api/status", 200, R"({"actors":{"mock.0":{"name":"Mock","status":"connected"}},"mode":null})");
    app->step();
    auto first = transport->last_ws;
    first->push(Kind::Error, "reset");
    app->step();
    EXPECT_FALSE(app->ws_connected);
    EXPECT_EQ(app->actors.size(), 1u);
    EXPECT_EQ(app->central_page(), CentralPage::Main);
    // Error ends the connection but leaves the actors, so the main page stays up while the app
    // waits for its next attempt.
    ASSERT_TRUE(app->reconnect_at());
    EXPECT_EQ(*app->reconnect_at() - now, 2s);
    app->step();
    EXPECT_EQ(transport->ws_urls.size(), 1u);  // not yet
    // Reaching the time exactly is enough for the next attempt.
    now += 2s;
    app->step();
    ASSERT_EQ(transport->ws_urls.size(), 2u);
    auto second = transport->last_ws;
    EXPECT_TRUE(app->ws_connected);
    // The new socket fails as well: the wait grows (4 s), and Closed empties the actors.
    second->push(Kind::Closed);
    app->step();
    EXPECT_TRUE(app->actors.empty());
    EXPECT_EQ(app->central_page(), CentralPage::Disconnected);
    EXPECT_EQ(*app->reconnect_at() - now, 4s);
    // The wait doubles after each failure and stops at 10 s: 2, 4, 8, then 10 instead of 16.
    // Making a new socket does not reset it; only Opened does, as the end of this test shows.
    for (const auto wait : {4s, 8s, 10s, 10s}) {
        EXPECT_EQ(*app->reconnect_at() - now, wait);
        now += wait;
        app->step();
        transport->last_ws->push(Kind::Error, "refused");
        app->step();
    }
    // It opens: start again, status and shots again, the back-off starts over.
    now += 10s;
    app->step();
    // Forgets what was asked for until now, so the counts below hold only what Opened itself
    // brings about.
    transport->calls.clear();
    transport->last_ws->push(Kind::Opened);
    app->step();
    EXPECT_EQ(transport->last_ws->sent, (std::vector<std::string>{std::string(net::start_message)}));
    EXPECT_EQ(transport->count("/api/status"), 1u);
    EXPECT_EQ(transport->count("/api/shots"), 1u);
    transport->last_ws->push(Kind::Closed);
    app->step();
    EXPECT_EQ(*app->reconnect_at() - now, 2s);
}

TEST_F(Frame, ModeButtonsUseTheSocketElseThePost) {
    started(with_mock());
    app->choose_mode("full");
    EXPECT_EQ(transport->last_ws->sent.size(), 1u);  // only the start: the current mode sends nothing
    app->choose_mode("putting");
    EXPECT_EQ(transport->last_ws->sent.back(), R"({"cmd":"mode","mode":"putting"})");
    // The mode changes at once, without waiting for the server to confirm it on the bus.
    EXPECT_EQ(app->mode, "putting");
    transport->last_ws->push(Kind::Error, "gone");
    app->step();
    // The socket is gone after the error, so the same choice goes out as a POST, whose body has no
    // "cmd" field.
    app->choose_mode("chipping");
    const auto post = transport->find("/api/mode");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->body, R"({"mode":"chipping"})");
}

}  // namespace
}  // namespace wrenfold::ui
