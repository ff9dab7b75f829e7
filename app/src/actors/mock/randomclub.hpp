#pragma once
// The random club source: stands in for a simulator that reports the player's club and hand.
// It picks both at start and after every finished shot on the bus.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "app/src/runtime/actors/thread_actor.hpp"
#include "model/src/game_state.hpp"
#include "orvane/src/message.hpp"

namespace wrenfold::actors::mock {

struct RandomClubOptions {
    std::optional<std::uint64_t> seed;  // none: the clock's milliseconds at thread start
};

// Runs the source on the thread "mock:<actor id>".
class RandomClubActor : public ThreadActor {
public:
    bus::KindMask wakes_for() const override { return bus::kinds<message::ShotFinished>(); }
    explicit RandomClubActor(RandomClubOptions options = {}) : options_(options) {}

protected:
    std::string thread_name(const std::string& actor_id) const override { return "mock:" + actor_id; }
    ThreadBody body(std::shared_ptr<state::SystemState> state, bus::BusSender sender,
                    bus::BusReceiver receiver) override;

private:
    RandomClubOptions options_;
};

namespace randomclub {

inline constexpr std::string_view log_target = "wrenfold::actors::mock::randomclub";

// A 64-bit linear congruential generator; each draw is one step and the state's upper 31 bits.
class ClubGenerator {
public:
    explicit ClubGenerator(std::uint64_t seed) : state_(seed) {}

    std::uint32_t draw();
    game_state::Club club();             // position draw mod 19 in club order
    orvane::message::Handedness hand();  // rh for an even draw, lh for an odd one

private:
    std::uint64_t state_;
};

// Milliseconds since the Unix epoch, 0 when the clock reads earlier.
std::uint64_t clock_seed();

// actor_status connected with {"club": code, "hand": "rh" or "lh"}.
void emit_status(const bus::BusSender& sender, game_state::Club club, orvane::message::Handedness hand);

// The thread body; ends when the bus reports shutdown.
void run(bus::BusSender sender, bus::BusReceiver receiver, const RandomClubOptions& options);

}  // namespace randomclub
}  // namespace wrenfold::actors::mock
