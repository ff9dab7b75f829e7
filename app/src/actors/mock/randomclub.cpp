/*
 * Publishes a random club and hand when its thread starts and again for each finished shot it
 * drains from the bus, sleeping in between. The generator lives inside the loop's function, so one
 * thread owns its state. The picks depend on the seed and on the order of draws alone, which makes
 * a run with a fixed seed repeatable as long as that order is kept.
 */
#include "app/src/actors/mock/randomclub.hpp"

#include <string>
#include <utility>

#include "app/src/runtime/actors/wait.hpp"
#include "app/src/runtime/logging.hpp"
#include "model/src/message.hpp"

namespace wrenfold::actors::mock {

using game_state::Club;
using orvane::message::Handedness;

ThreadBody RandomClubActor::body(std::shared_ptr<state::SystemState>, bus::BusSender sender,
                                 bus::BusReceiver receiver) {
    return [options = options_, sender = std::move(sender), receiver = std::move(receiver)]() mutable {
        randomclub::run(std::move(sender), std::move(receiver), options);
    };
}

namespace randomclub {

std::uint32_t ClubGenerator::draw() {
    // Unsigned arithmetic wraps modulo 2^64, which is the generator's modulus, so the overflow is
    // intended.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat after short periods, so the result comes from the
    // top and lies between 0 and 2^31 - 1.
    return static_cast<std::uint32_t>(state_ >> 33);
}

// The remainder stays below the club count, so the cast relies on clubs being numbered from 0
// without gaps; a draw of 40 with 19 clubs gives position 2.
Club ClubGenerator::club() { return static_cast<Club>(draw() % game_state::club_count); }

// With seed 0 the first draw is 167951807, which is odd, so that run starts left-handed.
Handedness ClubGenerator::hand() { return draw() % 2 == 0 ? Handedness::RightHanded : Handedness::LeftHanded; }

std::uint64_t clock_seed() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A negative count cast to unsigned would turn into a huge seed, hence the clamp.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

message::WrenfoldMessage status_message(Club club, Handedness hand) {
    message::Telemetry telemetry{{"club", std::string(game_state::code(club))},
                                 {"hand", std::string(orvane::message::to_string(hand))}};
    return message::WrenfoldMessage(message::ActorStatus{event::ActorStatus::Connected, std::move(telemetry)});
}

// The status, the club and the hand as one burst.
void publish_pick(const bus::BusSender& sender, Club club, Handedness hand) {
    std::vector<message::WrenfoldMessage> burst;
    burst.push_back(status_message(club, hand));
    burst.push_back(message::WrenfoldMessage(message::ClubInfo{game_state::ClubInfo{club}}));
    // The mode stays empty so that only the hand is set; the mock launch monitor, for one, skips a
    // message without a mode.
    burst.push_back(message::WrenfoldMessage(message::SetDetectionMode{std::nullopt, hand}));
    sender.send_all(std::move(burst));
}

}  // namespace

void emit_status(const bus::BusSender& sender, Club club, Handedness hand) { sender.send(status_message(club, hand)); }

void run(bus::BusSender sender, bus::BusReceiver receiver, const RandomClubOptions& options) {
    const std::string& id = sender.actor_id();
    log::info(log_target, "random_club '{}': started", id);
    ClubGenerator generator(options.seed.value_or(clock_seed()));
    // The first pick draws the hand first; every later pick draws the club first.
    const Handedness first_hand = generator.hand();
    publish_pick(sender, generator.club(), first_hand);
    const auto on_message = [&](const message::WrenfoldMessage& m) {
        if (std::holds_alternative<message::ShotFinished>(m.event)) {
            // Drawn in a statement of its own because C++ does not fix the order in which
            // arguments are evaluated; two draws inside one call could swap club and hand.
            const Club club = generator.club();
            publish_pick(sender, club, generator.hand());
        }
    };
    while (actors::drain_bus(receiver, on_message)) actors::wait_for_work(receiver, {}, std::nullopt);
    log::info(log_target, "random_club '{}': shutting down", id);
}

}  // namespace randomclub
}  // namespace wrenfold::actors::mock
