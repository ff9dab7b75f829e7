#include "model/src/config/sections.hpp"

namespace wrenfold::config {

MevoSection MevoSection::defaults() {
    MevoSection s;
    s.name = "Mevo WiFi";
    s.address = "192.168.2.1:5100";
    s.ball_type = 1;
    s.tee_height = Distance::Inches(1.5);
    s.range = Distance::Feet(8);
    s.surface_height = Distance::Inches(0);
    s.track_pct = 80;
    return s;
}

R10Section R10Section::defaults() { return {"Garmin R10", std::nullopt}; }

SquareSection SquareSection::defaults() {
    SquareSection s;
    s.name = "Square Golf Omni";
    s.discard_non_putting_zero_spin = true;
    return s;
}

OpenConnectServerSection OpenConnectServerSection::defaults() { return {"OpenConnect Server", "0.0.0.0:921"}; }

GsProSection GsProSection::defaults() {
    GsProSection s;
    s.name = "Local GSPro";
    s.address = "127.0.0.1:921";
    return s;
}

}  // namespace wrenfold::config
