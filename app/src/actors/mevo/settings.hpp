#pragma once
// The Mevo's configuration as the actor runs by it: its section with the defaults applied.
// Resolution restarts the actor when it changes.

#include "kestrum/src/settings.hpp"
#include "model/src/config/values.hpp"

namespace wrenfold::config {
struct MevoSection;
}

namespace wrenfold::actors::mevo {

struct MevoSettings {
    kestrum::SessionConfig device;  // what goes to the device
    bool use_estimated = true;      // publish the estimated flight when no measured one comes
    config::CameraMode camera_mode = config::CameraMode::Standard;

    // 1.5 in tee, 8 ft range, 0 in surface, 80 % tracking, ball type 1, estimates on,
    // standard camera, for what the section leaves out.
    static MevoSettings from_section(const config::MevoSection& section);

    friend bool operator==(const MevoSettings&, const MevoSettings&) = default;
};

}  // namespace wrenfold::actors::mevo
