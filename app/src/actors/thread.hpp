#pragma once
// Actor threads: named, detached, and fenced so that an exception ends only that actor.

#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace wrenfold::actors {

// Starts `body` on a detached thread named `name` (cut to the 15 bytes Linux allows; a name
// that cannot be set never fails the spawn). An exception escaping `body` is logged at error
// under `wrenfold::actors` and ends only this thread. Error: the system's description of why
// the thread could not be created.
tl::expected<void, std::string> spawn_thread(std::string name, std::function<void()> body);

}  // namespace wrenfold::actors
