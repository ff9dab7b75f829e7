/*
 * Runs a body on its own thread and lets the owner wait for its end within a bound. The thread and
 * the handle share one state block: the thread sets `done` in it as its last step, and join_until
 * waits for that flag and then joins, or detaches when the deadline comes first.
 */
#include "app/src/runtime/actors/actor_thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/src/runtime/logging.hpp"

namespace wrenfold::actors {

struct ActorThread::Shared {
    std::string name;
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::thread thread;
};

ActorThread& ActorThread::operator=(ActorThread&& other) noexcept {
    if (this != &other) {
        // The old thread must be joined or detached before its state is dropped: destroying a
        // std::thread that is still joinable ends the program.
        join_until(std::chrono::steady_clock::now() + kDefaultJoinBound);
        shared_ = std::move(other.shared_);
    }
    return *this;
}

ActorThread::~ActorThread() { join_until(std::chrono::steady_clock::now() + kDefaultJoinBound); }

tl::expected<ActorThread, std::string> ActorThread::spawn(std::string name, ThreadBody body) {
    auto shared = std::make_shared<Shared>();
    shared->name = std::move(name);
    try {
        // The thread keeps its own reference: a handle given up after a late join must not
        // take the flag away from under it.
        shared->thread = std::thread([shared, body = std::move(body)]() mutable {
            // Linux refuses names longer than 15 bytes plus the terminator, so a longer one is cut
            // rather than lost.
            pthread_setname_np(pthread_self(), shared->name.substr(0, 15).c_str());
            try {
                body();
            } catch (const std::exception& e) {
                log::error("wrenfold::actors", "thread '{}' ended with an error: {}", shared->name, e.what());
            } catch (...) {
                log::error("wrenfold::actors", "thread '{}' ended with an unknown error", shared->name);
            }
            std::lock_guard lock(shared->mutex);
            shared->done = true;
            shared->done_changed.notify_all();
        });
    } catch (const std::system_error& e) {
        return tl::unexpected(std::string(e.what()));
    }
    ActorThread handle;
    handle.shared_ = std::move(shared);
    return handle;
}

bool ActorThread::join_until(std::chrono::steady_clock::time_point deadline) {
    if (!shared_) return true;
    // Empties the handle whatever the outcome: a second call returns true at once, and running()
    // is false even if the thread was left behind.
    auto shared = std::move(shared_);
    if (shared->thread.get_id() == std::this_thread::get_id()) {
        // Stopped from its own thread: it cannot wait for itself.
        shared->thread.detach();
        return false;
    }
    bool done = false;
    {
        std::unique_lock lock(shared->mutex);
        // The predicate covers a body that ended before the wait began, and wakeups without cause.
        done = shared->done_changed.wait_until(lock, deadline, [&] { return shared->done; });
    }
    if (done) {
        shared->thread.join();
        return true;
    }
    log::warn("wrenfold::actors", "thread '{}' did not end in time; left to finish on its own", shared->name);
    shared->thread.detach();
    return false;
}

bool ActorThread::running() const {
    if (!shared_) return false;
    std::lock_guard lock(shared_->mutex);
    return !shared_->done;
}

}  // namespace wrenfold::actors
