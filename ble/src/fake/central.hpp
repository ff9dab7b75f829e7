#pragma once
// The in-process fake central: a real backend of the central interface that plays a scripted
// World. Calls go through the world's thread with the world's injections applied; callbacks
// run on that thread, as they would on a real stack's.

#include <memory>

#include "ble/src/central.hpp"
#include "ble/src/fake/world.hpp"

namespace ble::fake {

std::shared_ptr<::ble::Manager> make_manager(std::shared_ptr<World> world);

}  // namespace ble::fake
