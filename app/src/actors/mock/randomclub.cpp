#include "app/src/actors/mock/randomclub.hpp"

#include <string>
#include <utility>

#include "app/src/runtime/actors/thread.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/model/message.hpp"

namespace wrenfold::actors::mock {

using game_state::Club;
using orvane::message::Handedness;

void RandomClubActor::start(std::shared_ptr<state::SystemState>, bus::BusSender sender, bus::BusReceiver receiver) {
    std::string thread_name = "mock:" + sender.actor_id();
    spawn_or_fail(
        std::move(thread_name),
        [options = options_, sender = std::move(sender), receiver = std::move(receiver)]() mutable {
            randomclub::run(std::move(sender), std::move(receiver), options);
        },
        "failed to spawn random_club thread");
}

namespace randomclub {

std::uint32_t ClubGenerator::draw() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
}

Club ClubGenerator::club() { return static_cast<Club>(draw() % game_state::club_count); }

Handedness ClubGenerator::hand() { return draw() % 2 == 0 ? Handedness::RightHanded : Handedness::LeftHanded; }

std::uint64_t clock_seed() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void emit_status(const bus::BusSender& sender, Club club, Handedness hand) {
    message::Telemetry telemetry{{"club", std::string(game_state::code(club))},
                                 {"hand", std::string(orvane::message::to_string(hand))}};
    sender.send(message::WrenfoldMessage(message::ActorStatus{event::ActorStatus::Connected, std::move(telemetry)}));
}

namespace {

void publish_pick(const bus::BusSender& sender, Club club, Handedness hand) {
    emit_status(sender, club, hand);
    sender.send(message::WrenfoldMessage(message::ClubInfo{game_state::ClubInfo{club}}));
    sender.send(message::WrenfoldMessage(message::SetDetectionMode{std::nullopt, hand}));
}

}  // namespace

void run(bus::BusSender sender, bus::BusReceiver receiver, const RandomClubOptions& options) {
    const std::string& id = sender.actor_id();
    log::info(log_target, "random_club '{}': started", id);
    ClubGenerator generator(options.seed.value_or(clock_seed()));
    // The first pick draws the hand first; every later pick draws the club first.
    const Handedness first_hand = generator.hand();
    publish_pick(sender, generator.club(), first_hand);
    for (;;) {
        auto polled = receiver.poll();
        if (polled.is_empty()) {
            receiver.wait(options.idle_wait);
            continue;
        }
        if (polled.is_shutdown()) {
            log::info(log_target, "random_club '{}': shutting down", id);
            return;
        }
        if (std::holds_alternative<message::ShotFinished>(polled.message()->event)) {
            const Club club = generator.club();
            publish_pick(sender, club, generator.hand());
        }
    }
}

}  // namespace randomclub
}  // namespace wrenfold::actors::mock
