#pragma once
// The camera configurations a session sends: one at start-up, and for the fusion camera modes
// another once the camera has warmed up.

#include <optional>

#include "kestrum/src/protocol/camera.hpp"
#include "model/src/config/values.hpp"

namespace wrenfold::actors::mevo {

kestrum::protocol::CamConfig startup_camera();
// None for the standard camera mode.
std::optional<kestrum::protocol::CamConfig> warmup_camera(config::CameraMode mode);

}  // namespace wrenfold::actors::mevo
