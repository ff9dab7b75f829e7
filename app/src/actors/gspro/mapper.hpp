#pragma once
// One finished shot as the Open Connect shot message GSPro takes: speeds in miles per hour,
// carry in yards, impact offsets in millimetres, spin as axis and total, and the lateral
// values mirrored for a left-handed player.

#include "app/src/open_connect/api.hpp"
#include "model/src/event.hpp"
#include "orvane/src/message.hpp"
#include "orvane/src/units.hpp"

namespace wrenfold::actors::gspro {

open_connect::api::GsProMessage map_shot(const event::ShotData& shot, orvane::message::Handedness handed);

// Unit conversions of the mapping.
double to_mph(const orvane::units::Velocity& v);
double to_yards(const orvane::units::Distance& d);
double to_millimetres(const orvane::units::Distance& d);

}  // namespace wrenfold::actors::gspro
