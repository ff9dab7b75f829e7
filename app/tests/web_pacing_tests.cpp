// What the WebSocket streams let through of each actor's status and telemetry: the merge of a
// run of them, and the pacer, driven with the production interval and burst and a made-up clock.

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/src/actors/web/options.hpp"
#include "app/src/actors/web/status_merge.hpp"
#include "app/src/actors/web/status_pacer.hpp"
#include "model/src/api.hpp"

namespace {

using namespace wrenfold;
using namespace std::chrono_literals;
using actors::web::StatusPacer;
using event::ActorStatus;
using message::WrenfoldMessage;
using Clock = StatusPacer::Clock;

const actors::web::WebOptions production;

bus::MessagePtr status(std::string actor, ActorStatus s, message::Telemetry telemetry) {
    return std::make_shared<const WrenfoldMessage>(std::move(actor), std::nullopt,
                                                   message::ActorStatus{s, std::move(telemetry)});
}

bus::MessagePtr telemetry(std::string actor, std::optional<message::Telemetry> map,
                          std::optional<std::string> model = std::nullopt) {
    message::DeviceTelemetry t;
    t.model = std::move(model);
    t.telemetry = std::move(map);
    return std::make_shared<const WrenfoldMessage>(std::move(actor), std::nullopt, std::move(t));
}

bus::MessagePtr alert(std::string actor, std::string text) {
    return std::make_shared<const WrenfoldMessage>(std::move(actor), std::nullopt,
                                                   message::Alert{orvane::message::Severity::Warn, std::move(text)});
}

bus::MessagePtr trigger(std::string actor, std::uint32_t n) {
    return std::make_shared<const WrenfoldMessage>(std::move(actor), std::nullopt,
                                                   message::ShotTrigger{{"shot-" + std::to_string(n), n}});
}

// The dashboard's own handling of status and telemetry: the latest status, telemetry merged
// key by key, a device's telemetry ignored until its actor is known.
struct Dashboard {
    std::map<std::string, api::ActorStatusResponse> actors;

    void apply(const WrenfoldMessage& m) {
        if (const auto* s = std::get_if<message::ActorStatus>(&m.event)) {
            auto& a = actors[m.actor];
            a.status = s->status;
            for (const auto& [k, v] : s->telemetry) a.telemetry[k] = v;
        } else if (const auto* t = std::get_if<message::DeviceTelemetry>(&m.event)) {
            if (auto it = actors.find(m.actor); t->telemetry && it != actors.end())
                for (const auto& [k, v] : *t->telemetry) it->second.telemetry[k] = v;
        }
    }
};

TEST(StatusMerge, ARunMergesIntoWhatItsLastStateIs) {
    using actors::web::merge_into;
    // Statuses: the latest status, every key with its latest value, the device name kept.
    WrenfoldMessage s = *status("oc", ActorStatus::Connected, {{"peer", "a"}});
    s.device = "LM";
    merge_into(s, *status("oc", ActorStatus::Disconnected, {{"bind", "b"}}));
    merge_into(s, *status("oc", ActorStatus::Connected, {{"peer", "c"}}));
    EXPECT_EQ(s, WrenfoldMessage("oc", "LM",
                                 message::ActorStatus{ActorStatus::Connected, {{"peer", "c"}, {"bind", "b"}}}));

    // Telemetry: optional fields kept when a later message lacks them, replaced when it has
    // them; maps merged; a later device name wins; the raw payload is the last message's.
    message::DeviceTelemetry first;
    first.manufacturer = "FlightScope";
    first.model = "Mevo+";
    first.telemetry = message::Telemetry{{"battery_pct", "80"}, {"ready", "false"}};
    WrenfoldMessage t("mevo.0", "Mevo-1", first);
    t.raw_payload = message::RawPayload{message::RawPayload::Text{"first"}};
    message::DeviceTelemetry second;
    second.telemetry = message::Telemetry{{"ready", "true"}};
    merge_into(t, WrenfoldMessage("mevo.0", std::nullopt, second));
    message::DeviceTelemetry third;
    third.model = "Mevo+ Pro";
    third.firmware = "17.04";
    merge_into(t, WrenfoldMessage("mevo.0", "Mevo-2", third));
    message::DeviceTelemetry want;
    want.manufacturer = "FlightScope";
    want.model = "Mevo+ Pro";
    want.firmware = "17.04";
    want.telemetry = message::Telemetry{{"battery_pct", "80"}, {"ready", "true"}};
    EXPECT_EQ(t, WrenfoldMessage("mevo.0", "Mevo-2", want));

    // A map arriving after messages without one.
    WrenfoldMessage bare = *telemetry("oc", std::nullopt, "LM Pro");
    merge_into(bare, *telemetry("oc", message::Telemetry{{"ready", "true"}}));
    EXPECT_EQ(bare, *telemetry("oc", message::Telemetry{{"ready", "true"}}, "LM Pro"));
}

TEST(StatusPacer, OrdinaryTrafficGoesOutAtOnceUnchanged) {
    StatusPacer pacer(production.timings.status_interval, production.limits.status_burst);
    std::vector<bus::MessagePtr> in, out;
    auto now = Clock::now();
    // A device connecting: its statuses, telemetry, a shot and an alert within a few
    // milliseconds, then a status and telemetry every few seconds.
    in = {status("oc", ActorStatus::Starting, {{"bind", "x"}}),
          status("oc", ActorStatus::Disconnected, {{"bind", "x"}}),
          status("oc", ActorStatus::Connected, {{"peer", "p"}}),
          telemetry("oc", std::nullopt, "LM Pro"),
          telemetry("oc", message::Telemetry{{"ready", "true"}}),
          trigger("oc", 1),
          alert("oc", "careful")};
    for (const auto& m : in) {
        EXPECT_FALSE(pacer.offer(m, now, out));
        now += 1ms;
    }
    for (int i = 0; i < 20; ++i) {
        now += 3s;
        for (auto m : {status("oc", ActorStatus::Connected, {{"peer", "p"}}),
                       telemetry("oc", message::Telemetry{{"n", std::to_string(i)}})}) {
            in.push_back(m);
            EXPECT_FALSE(pacer.offer(m, now, out));
        }
    }
    EXPECT_EQ(out, in);  // the same messages, not copies
    EXPECT_FALSE(pacer.next_due());
}

// A peer connecting and closing once a millisecond: its actor's statuses go out at the bounded
// rate and end with the latest state; another actor's, shots and alerts are not held up.
TEST(StatusPacer, AChurnGoesOutAtABoundedRateAndEndsInTheLatestState) {
    const auto interval = production.timings.status_interval;
    const auto burst = production.limits.status_burst;
    StatusPacer pacer(interval, burst);
    const auto start = Clock::now();
    auto now = start;
    std::vector<bus::MessagePtr> out;
    std::vector<std::pair<Clock::time_point, bus::MessagePtr>> sent;
    Dashboard whole, paced;
    whole.actors["oc"];
    paced.actors["oc"];
    const auto take = [&] {
        for (auto& m : out) {
            paced.apply(*m);
            sent.emplace_back(now, std::move(m));
        }
        out.clear();
    };
    std::optional<Clock::time_point> due;
    const auto offer = [&](const bus::MessagePtr& m) {
        whole.apply(*m);
        if (auto d = pacer.offer(m, now, out)) due = std::min(due.value_or(*d), *d);
        take();
    };
    for (int i = 0; i < 3000; ++i) {
        now = start + i * 1ms;
        while (due && *due <= now) {  // the timer
            const auto at = std::exchange(due, std::nullopt);
            const auto saved = std::exchange(now, *at);
            pacer.release_due(now, out);
            take();
            now = saved;
            due = pacer.next_due();
        }
        if (i % 2 == 0) offer(status("oc", ActorStatus::Connected, {{"peer", "127.0.0.2:" + std::to_string(i)}}));
        else offer(status("oc", ActorStatus::Disconnected, {{"bind", "127.0.0.1:921"}}));
        if (i % 500 == 250) {
            // Others at the same time: they go out at once, as they are.
            for (const auto& m :
                 {status("gspro.0", ActorStatus::Connected, {}), trigger("r10.0", 7), alert("web", "x")}) {
                offer(m);
                ASSERT_FALSE(sent.empty());
                EXPECT_EQ(sent.back().second, m);
            }
        }
    }
    ASSERT_TRUE(due);
    now = *due;
    pacer.release_due(now, out);
    take();
    EXPECT_FALSE(pacer.next_due());

    std::size_t from_oc = 0;
    std::map<std::int64_t, std::size_t> per_second;
    for (const auto& [at, m] : sent)
        if (m->actor == "oc") {
            ++from_oc;
            ++per_second[std::chrono::duration_cast<std::chrono::seconds>(at - start).count()];
        }
    const auto per_interval = [&](auto span) { return static_cast<std::size_t>(span / interval); };
    EXPECT_LE(from_oc, burst + per_interval(3s) + 1);
    for (const auto& [second, n] : per_second) EXPECT_LE(n, burst + per_interval(1s)) << second;
    EXPECT_EQ(paced.actors, whole.actors);
    EXPECT_EQ(paced.actors.at("oc").status, ActorStatus::Disconnected);
}

// An actor's messages keep their order: what waits goes out before anything else the actor
// publishes, and a status or telemetry waits behind what of its actor already waits.
TEST(StatusPacer, AnActorsMessagesKeepTheirOrder) {
    StatusPacer pacer(production.timings.status_interval, production.limits.status_burst);
    auto now = Clock::now();
    std::vector<bus::MessagePtr> out;
    for (std::size_t i = 0; i < production.limits.status_burst; ++i)
        pacer.offer(status("mevo.0", ActorStatus::Connected, {}), now, out);
    out.clear();

    const auto waiting = status("mevo.0", ActorStatus::Reconnecting, {});
    EXPECT_TRUE(pacer.offer(waiting, now, out));
    // Telemetry has a budget of its own, but waits behind the status.
    EXPECT_TRUE(pacer.offer(telemetry("mevo.0", message::Telemetry{{"ready", "false"}}), now, out));
    EXPECT_TRUE(out.empty());
    const auto shot = trigger("mevo.0", 3);
    EXPECT_FALSE(pacer.offer(shot, now, out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], waiting);
    EXPECT_EQ(*out[1], *telemetry("mevo.0", message::Telemetry{{"ready", "false"}}));
    EXPECT_EQ(out[2], shot);
    EXPECT_FALSE(pacer.next_due());

    // Everything still waiting goes out when the bus closes.
    out.clear();
    pacer.offer(status("mevo.0", ActorStatus::Disconnected, {}), now, out);
    EXPECT_TRUE(out.empty());
    pacer.release_all(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<message::ActorStatus>(out[0]->event).status, ActorStatus::Disconnected);
}

// Any mix of an actor's statuses and telemetry, sharing keys, at any pace, leaves a dashboard
// as the whole sequence would.
TEST(StatusPacer, PacedStatusAndTelemetryLeaveTheDashboardAsTheWholeSequence) {
    std::mt19937 random(12345);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int run = 0; run < 200; ++run) {
        StatusPacer pacer(production.timings.status_interval, production.limits.status_burst);
        Dashboard whole, paced;
        for (auto* d : {&whole, &paced}) d->actors["a"], d->actors["b"];
        auto now = Clock::now();
        std::vector<bus::MessagePtr> out;
        for (int i = 0; i < 300; ++i) {
            now += std::chrono::microseconds(pick(3) == 0 ? pick(300'000) : pick(2'000));
            pacer.release_due(now, out);
            const std::string actor = pick(4) == 0 ? "b" : "a";
            message::Telemetry map;
            for (const char* key : {"ready", "peer", "battery_pct"})
                if (pick(2) == 0) map[key] = std::to_string(i);
            bus::MessagePtr m;
            switch (pick(8)) {
                case 0: m = trigger(actor, static_cast<std::uint32_t>(i)); break;
                case 1: m = telemetry(actor, std::nullopt, "model " + std::to_string(i)); break;
                case 2:
                case 3:
                case 4: m = telemetry(actor, map); break;
                default: m = status(actor, static_cast<ActorStatus>(pick(4)), map);
            }
            whole.apply(*m);
            pacer.offer(m, now, out);
        }
        pacer.release_all(out);
        for (const auto& m : out) paced.apply(*m);
        ASSERT_EQ(paced.actors, whole.actors) << "run " << run;
    }
}

}  // namespace
