#pragma once
// Actor threads: named, detached, and fenced so that an exception ends only that actor.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace wrenfold::actors {

// The body of an actor thread; it may own move-only parts such as its bus receiver.
using ThreadBody = std::move_only_function<void()>;

// Starts `body` on a detached thread named `name` (cut to the 15 bytes Linux allows; a name
// that cannot be set never fails the spawn). An exception escaping `body` is logged at error
// under `wrenfold::actors` and ends only this thread. Error: the system's description of why
// the thread could not be created.
tl::expected<void, std::string> spawn_thread(std::string name, ThreadBody body);

// A failure that ends the calling thread: on the main thread the program, on an actor's
// thread that actor only (the thread's fence logs it).
class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// spawn_thread, or FatalError "{fatal_message}: {the system's description}" when the thread
// cannot be created.
void spawn_or_fail(std::string name, ThreadBody body, std::string_view fatal_message);

}  // namespace wrenfold::actors
