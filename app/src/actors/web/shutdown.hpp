#pragma once
// A one-shot signal without a value. The receiving side completes when the sender fires it
// or when the sender is destroyed without firing, so a server whose actor object is gone
// still shuts down.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace wrenfold::actors::web {

namespace detail {
struct ShutdownShared {
    std::mutex mutex;
    bool fired = false;
    std::function<void()> on_fire;

    // The callback runs under the lock, so that clear() can wait for a running one.
    void fire() {
        std::lock_guard lock(mutex);
        if (fired) return;
        fired = true;
        if (auto callback = std::exchange(on_fire, nullptr)) callback();
    }
};
}  // namespace detail

class ShutdownSender {
public:
    explicit ShutdownSender(std::shared_ptr<detail::ShutdownShared> shared) : shared_(std::move(shared)) {}
    ShutdownSender(ShutdownSender&&) noexcept = default;
    ShutdownSender& operator=(ShutdownSender&& other) noexcept {
        if (this != &other) {
            fire();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~ShutdownSender() { fire(); }

    void fire() {
        if (auto shared = std::exchange(shared_, nullptr)) shared->fire();
    }

private:
    std::shared_ptr<detail::ShutdownShared> shared_;
};

class ShutdownReceiver {
public:
    explicit ShutdownReceiver(std::shared_ptr<detail::ShutdownShared> shared) : shared_(std::move(shared)) {}

    // Runs `callback` once when the signal completes, at once (on this thread) if it already
    // has. The callback runs on the firing thread under the signal's lock: it must only hand
    // the news on.
    void on_fire(std::function<void()> callback) {
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->fired) {
                shared_->on_fire = std::move(callback);
                return;
            }
        }
        callback();
    }
    // Forgets the callback; after this returns it is not running and never runs.
    void clear() {
        std::lock_guard lock(shared_->mutex);
        shared_->on_fire = nullptr;
    }
    bool fired() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->fired;
    }

private:
    std::shared_ptr<detail::ShutdownShared> shared_;
};

inline std::pair<ShutdownSender, ShutdownReceiver> make_shutdown_signal() {
    auto shared = std::make_shared<detail::ShutdownShared>();
    return {ShutdownSender(shared), ShutdownReceiver(shared)};
}

}  // namespace wrenfold::actors::web
