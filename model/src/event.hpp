#pragma once
// The assembled shot, the parts of a shot still open, its conversion to one unit system, and
// the connection states that actors report.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/src/config/values.hpp"
#include "orvane/src/types.hpp"

namespace wrenfold::event {

using orvane::types::BallFlight;
using orvane::types::ClubData;
using orvane::types::FaceImpact;
using orvane::types::ShotKey;

// One assembled shot. The shot id of its key is not kept.
struct ShotData {
    std::string actor;
    std::uint32_t shot_number = 0;
    std::optional<BallFlight> ball;
    std::optional<ClubData> club;
    std::optional<FaceImpact> impact;

    // A copy with every speed and length in the units the system assigns to its field; the
    // impact point, angles, spins and times are left as they are.
    ShotData to_unit_system(config::UnitSystem units) const;

    // True when every number it holds is finite: JSON has no place for the others (they
    // would go out as null).
    bool finite() const;

    // True when the shot and its forms in both unit systems are finite: a shot from outside
    // that fails this cannot be shown or passed on.
    bool finite_in_every_unit() const;

    friend bool operator==(const ShotData&, const ShotData&) = default;
};

// The parts of one open shot collected so far.
struct ShotAccumulator {
    std::string actor;  // sender of the trigger that opened the shot
    std::string shot_id;
    std::uint32_t shot_number = 0;
    std::optional<BallFlight> ball;
    std::optional<ClubData> club;
    std::optional<FaceImpact> impact;

    // A freshly opened shot holds no parts.
    ShotAccumulator(std::string actor, const ShotKey& key);

    // The assembled shot, or none when no part arrived.
    std::optional<ShotData> finish() &&;
};

// Open shots are told apart by sender and key: one key from two actors is two shots.
struct PendingKey {
    std::string actor;
    ShotKey key;
    friend bool operator==(const PendingKey&, const PendingKey&) = default;
};

struct PendingKeyHash {
    std::size_t operator()(const PendingKey& k) const noexcept;
};

enum class ActorStatus { Starting, Disconnected, Connected, Reconnecting };

// Display form: the same word as in JSON.
std::string_view to_string(ActorStatus s);

}  // namespace wrenfold::event
