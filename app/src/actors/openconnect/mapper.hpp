#pragma once
// A received Open Connect shot as the shot model's records.

#include <cstdint>
#include <optional>

#include "app/src/open_connect/api.hpp"
#include "orvane/src/types.hpp"

namespace wrenfold::actors::openconnect::mapper {

// Ball speed in miles per hour, angles in degrees, the carry in metres when the message's
// units say so (else yards), and back and side spin, derived from total spin and axis when
// the client gave only those.
orvane::types::BallFlight map_ball(const open_connect::api::GsProMessage& message);

// The shot model's club data of a message (speeds in miles per hour, angles in degrees).
orvane::types::ClubData map_club(const open_connect::api::ClubData& club);

// The face impact, when the message holds one (either offset not zero), in millimetres.
std::optional<orvane::types::FaceImpact> map_impact(const open_connect::api::ClubData& club);

// Rounds halves away from zero and saturates; NaN gives 0.
std::int32_t to_rpm(double value);

}  // namespace wrenfold::actors::openconnect::mapper
