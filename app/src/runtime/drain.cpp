/*
 * Runs a thread that receives bus messages and discards them until it is cancelled or the channel
 * closes. Thread and owner share the cancel flag, which cancel() sets before joining.
 */
#include "app/src/runtime/drain.hpp"

#include <pthread.h>

#include <chrono>
#include <exception>

#include "app/src/runtime/logging.hpp"

namespace wrenfold::app {
namespace {

void drain(bus::ChannelReceiver receiver, const bus::SharedShutdownFlag& cancelled) {
    cancelled->attach(receiver.wake_signal());
    const auto is_cancelled = [&] { return cancelled->is_set(); };
    while (!is_cancelled()) {
        auto next = receiver.try_recv();
        if (std::holds_alternative<bus::RecvClosed>(next)) return;
        if (const auto* lag = std::get_if<bus::RecvLagged>(&next))
            log::warn("wrenfold", "drain subscriber lagged, dropped {} events", lag->count);
        else if (std::holds_alternative<bus::RecvEmpty>(next))
            receiver.wait(std::chrono::hours(1), is_cancelled);
    }
}

}  // namespace

Drain::Drain(const bus::ChannelSender& bus) {
    // The capture subscribes on the constructing thread, so the receiver exists before the new
    // thread starts.
    thread_ = std::thread([receiver = bus.subscribe(), cancelled = cancelled_]() mutable {
        pthread_setname_np(pthread_self(), "drain");
        // An exception leaving a thread function would end the whole program through
        // std::terminate.
        try {
            drain(std::move(receiver), cancelled);
        } catch (const std::exception& e) {
            log::error("wrenfold", "drain ended with an error: {}", e.what());
        }
    });
}

void Drain::cancel() {
    cancelled_->set();
    // After a join the thread is no longer joinable, so a second cancel does not join again.
    if (thread_.joinable()) thread_.join();
}

}  // namespace wrenfold::app
