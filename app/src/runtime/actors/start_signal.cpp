/*
 * Joins two movable ends through one shared state, guarded by its mutex and signalled by one
 * condition variable. send() sets sent and sleeps until recv() sets taken; an end that goes away
 * clears its alive flag, which wakes the other. No flag is ever set back, so a pair serves for one
 * signal.
 */
#include "app/src/runtime/actors/start_signal.hpp"

#include <condition_variable>
#include <mutex>

namespace wrenfold::actors {

namespace detail {
struct StartSignalState {
    std::mutex mutex;
    std::condition_variable changed;
    bool sent = false;
    bool taken = false;
    bool sender_alive = true;
    bool receiver_alive = true;
};
}  // namespace detail

std::pair<StartSignalSender, StartSignalReceiver> start_signal() {
    auto state = std::make_shared<detail::StartSignalState>();
    return {StartSignalSender(state), StartSignalReceiver(state)};
}

StartSignalSender& StartSignalSender::operator=(StartSignalSender&& other) noexcept {
    if (this != &other) {
        // Lets go of the old pair first; otherwise its receiver could wait forever for a sender
        // that no longer exists.
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

StartSignalSender::~StartSignalSender() { release(); }

void StartSignalSender::release() {
    // A moved-from end holds no state and must not report the other as gone.
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->sender_alive = false;
    }
    state_->changed.notify_all();
    state_.reset();
}

bool StartSignalSender::send() {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive || state_->sent) return false;
    state_->sent = true;
    state_->changed.notify_all();
    state_->changed.wait(lock, [this] { return state_->taken || !state_->receiver_alive; });
    // Judged by taken alone: a receiver that took the signal and was destroyed before this thread
    // woke still counts as success.
    return state_->taken;
}

StartSignalReceiver& StartSignalReceiver::operator=(StartSignalReceiver&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

StartSignalReceiver::~StartSignalReceiver() { release(); }

void StartSignalReceiver::release() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
    }
    state_->changed.notify_all();
    state_.reset();
}

bool StartSignalReceiver::recv() {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->sent || !state_->sender_alive; });
    // A second recv() finds sent still true, so it returns false without waiting.
    if (!state_->sent || state_->taken) return false;
    state_->taken = true;
    state_->changed.notify_all();
    return true;
}

}  // namespace wrenfold::actors
