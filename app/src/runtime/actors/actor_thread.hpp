#pragma once
// An actor's thread, joined within a bound: once stopped, what the thread held (a socket, a
// device) is released before a successor starts.

#include <chrono>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "app/src/runtime/actors/thread.hpp"

namespace wrenfold::actors {

class ActorThread {
public:
    ActorThread() = default;
    ActorThread(ActorThread&&) noexcept = default;
    ActorThread& operator=(ActorThread&&) noexcept;
    // Joins with the default bound.
    ~ActorThread();

    // Starts `body` on a thread named `name` (cut to 15 bytes), fenced like spawn_thread: an
    // exception ends only this thread. Error: why the thread could not be created.
    static tl::expected<ActorThread, std::string> spawn(std::string name, ThreadBody body);

    // Waits until the body has returned or `deadline` passes. True when it returned (the
    // thread is then joined); false when it is still running: it is left to finish on its
    // own, with a warning. Without a thread, true at once.
    bool join_until(std::chrono::steady_clock::time_point deadline);

    bool running() const;

    static constexpr std::chrono::milliseconds kDefaultJoinBound{3000};

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace wrenfold::actors
