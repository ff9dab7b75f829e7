// The random club source: its generator and the picks it publishes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/src/actors/mock/randomclub.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/tests/support/bus_probe.hpp"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold;
using actors::mock::RandomClubActor;
using actors::mock::randomclub::ClubGenerator;
using game_state::Club;
using log::Level;
using message::WrenfoldMessage;
using orvane::message::Handedness;
using wrenfold::testing::BusProbe;
using wrenfold::testing::eventually;

// Matched exactly, together with level and text, when the tests look for this source's log lines.
constexpr std::string_view kTarget = "wrenfold::actors::mock::randomclub";
// The source's sender is built with this id and the probe filters on it, so what the monitor sends
// on the same bus never counts as part of a pick.
const std::string kRandomClubId = "random_club.0";

// The same seed must always give the same stream. The two literals pin the first draws, so a
// change to the generator fails here before it upsets the pick tests.
TEST(ClubGenerator, SeedZero) {
    ClubGenerator g(0);
    EXPECT_EQ(g.draw(), 167951807u);
    EXPECT_EQ(g.draw(), 218396424u);

    // A fresh generator starts the stream over: hand() uses up the first draw and club() gets the
    // second. The calls share one stream, so swapping them would change both results.
    ClubGenerator first_pick(0);
    EXPECT_EQ(first_pick.hand(), Handedness::LeftHanded);
    EXPECT_EQ(first_pick.club(), Club::Iron8);  // 218396424 mod 19 = 12
}

struct Pick {
    Club club;
    Handedness hand;
};

// The three events of one pick, in order, from the source.
void expect_pick(BusProbe& probe, const Pick& pick) {
    // The ASSERT lines return from this helper alone, not from the calling test; they keep the
    // following dereference off an empty optional.
    const auto status = probe.next_from(kRandomClubId);
    ASSERT_TRUE(status);
    const auto& s = std::get<message::ActorStatus>(status->event);
    EXPECT_EQ(s.status, event::ActorStatus::Connected);
    // Compares the whole telemetry, so an extra or missing entry fails as well as a wrong value.
    EXPECT_EQ(s.telemetry, (message::Telemetry{{"club", std::string(game_state::code(pick.club))},
                                               {"hand", pick.hand == Handedness::RightHanded ? "rh" : "lh"}}));
    const auto club = probe.next_from(kRandomClubId);
    ASSERT_TRUE(club);
    EXPECT_EQ(std::get<message::ClubInfo>(club->event).club_info.club, pick.club);
    const auto hand = probe.next_from(kRandomClubId);
    ASSERT_TRUE(hand);
    // The pick announces only the hand; the mode stays empty, so a shot mode set elsewhere is not
    // overridden.
    EXPECT_EQ(std::get<message::SetDetectionMode>(hand->event), (message::SetDetectionMode{std::nullopt, pick.hand}));
    for (const auto* m : {&*status, &*club, &*hand}) {
        EXPECT_FALSE(m->device);
        EXPECT_FALSE(m->raw_payload);
    }
}

TEST(RandomClub, PicksAtStartAndOncePerFinishedShot) {
    log::set_filter("wrenfold=info");
    log::Capture log;
    const auto bus = bus::make_channel().first;
    BusProbe probe(bus);
    // The monitor has a shutdown flag of its own, so setting the source's flag later leaves it
    // alone.
    const bus::BusSender monitor("mock_monitor.0", bus, bus::make_shutdown_flag());
    auto flag = bus::make_shutdown_flag();
    bus::BusSender sender(kRandomClubId, bus, flag);
    // Subscribed before the shots are sent, so they are already waiting in this receiver when the
    // actor starts.
    auto receiver = sender.subscribe();
    // Three finished shots queued together before the source runs.
    for (std::uint32_t n = 1; n <= 3; ++n) monitor.send(WrenfoldMessage(message::ShotFinished{{"s", n}}));
    // The actor gets the same seed as the reference generator below, which is what makes its picks
    // predictable.
    RandomClubActor actor({.seed = 0});
    // The source runs without a system state. Both bus ends move into it, so from here the test
    // sees it only through the probe, the log and the flag.
    actor.start(nullptr, std::move(sender), std::move(receiver));

    ClubGenerator reference(0);
    // The pick at start takes the hand first and then the club, the reverse of the picks after a
    // shot. The reference must make its calls in the same order or each later pick would be off.
    const auto first_hand = reference.hand();
    expect_pick(probe, {reference.club(), first_hand});
    // Three queued shots must give three full picks, not one for the whole batch. Here the club is
    // drawn before the hand.
    for (int i = 0; i < 3; ++i) {
        const auto club = reference.club();
        expect_pick(probe, {club, reference.hand()});
    }

    // Club and mode news from elsewhere is not a finished shot.
    monitor.send(WrenfoldMessage(message::SetDetectionMode{config::ShotDetectionMode::Putting, std::nullopt}));
    monitor.send(WrenfoldMessage(message::ClubInfo{{Club::Putter}}));
    monitor.send(WrenfoldMessage(message::ShotFinished{{"s", 4}}));
    const auto club = reference.club();
    expect_pick(probe, {club, reference.hand()});
    // Had the mode or club message also caused a pick, there would be more than one in the queue
    // and its surplus events would show up here.
    EXPECT_FALSE(probe.next_from(kRandomClubId, 100ms));

    EXPECT_TRUE(log.contains(Level::Info, kTarget, "random_club 'random_club.0': started"));
    // The shutdown happens on the source's side, so its log line is waited for instead of checked
    // at once.
    flag->set();
    EXPECT_TRUE(
        eventually([&] { return log.contains(Level::Info, kTarget, "random_club 'random_club.0': shutting down"); }));
    // Stopping is silent on the bus: no closing status follows the last pick.
    EXPECT_FALSE(probe.next_from(kRandomClubId, 50ms));
}

// States the first pick as literals, so it does not depend on a reference generator that could
// change along with the actor. The values agree with the generator test: left hand, then 12 for
// Iron8.
TEST(RandomClub, FirstPickOfSeedZero) {
    const auto bus = bus::make_channel().first;
    BusProbe probe(bus);
    auto flag = bus::make_shutdown_flag();
    bus::BusSender sender(kRandomClubId, bus, flag);
    auto receiver = sender.subscribe();
    log::set_filter("wrenfold=info");
    log::Capture log;
    RandomClubActor actor({.seed = 0});
    actor.start(nullptr, std::move(sender), std::move(receiver));
    expect_pick(probe, {Club::Iron8, Handedness::LeftHanded});
    flag->set();
    EXPECT_TRUE(eventually(
        [&] { return log.contains(Level::Info, kTarget, "random_club 'random_club.0': shutting down"); }));
}

}  // namespace
