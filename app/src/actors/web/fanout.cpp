/*
 * Reads the bus in one coroutine, applies each message to the web state, and hands the sinks
 * whatever the pacer lets through. Messages the pacer holds back come out later through one timer,
 * which on_wake sets again while something waits. The coroutine and the timer handler share out_,
 * wake_ and sinks_ without a lock, so both must run on the server's one thread.
 */
#include "app/src/actors/web/fanout.hpp"

#include <algorithm>

#include "app/src/actors/web/state.hpp"
#include "app/src/runtime/logging.hpp"

namespace wrenfold::actors::web {

Fanout::Fanout(const boost::asio::any_io_executor& executor, WebState& state, bus::ChannelReceiver receiver)
    : state_(state),
      bus_(executor, std::move(receiver)),
      pacer_(state.options.timings.status_interval, state.options.limits.status_burst),
      timer_(executor) {}

void Fanout::add(const std::shared_ptr<FanoutSink>& sink) { sinks_.push_back(sink); }

void Fanout::remove(const FanoutSink* sink) {
    std::erase_if(sinks_, [sink](const auto& s) { return s.get() == sink; });
}

void Fanout::deliver(const std::vector<bus::MessagePtr>& messages) {
    // Without sinks no JSON is written; the web state has already taken the messages in.
    if (sinks_.empty()) return;
    for (const auto& message : messages) {
        const auto text = state_.texts.text_of(message);
        for (const auto& sink : sinks_) sink->deliver(text);
    }
}

void Fanout::wake_at(StatusPacer::Clock::time_point due) {
    // With a wake-up set for 100, a due time of 150 changes nothing, as on_wake asks the pacer for
    // the next one, while 80 replaces it.
    if (wake_ && *wake_ <= due) return;
    wake_ = due;
    timer_.expires_at(due);
    // A wait replaced by an earlier one, or left over once the fan-out is gone, does nothing.
    timer_.async_wait([weak = weak_from_this(), due](const boost::system::error_code& ec) {
        auto self = weak.lock();
        // Moving the timer cannot recall a handler already queued as successful, so the due time
        // is compared as well.
        if (ec || !self || self->wake_ != due) return;
        self->wake_.reset();
        self->on_wake();
    });
}

void Fanout::on_wake() {
    out_.clear();
    pacer_.release_due(StatusPacer::Clock::now(), out_);
    deliver(out_);
    if (auto next = pacer_.next_due()) wake_at(*next);
}

boost::asio::awaitable<void> Fanout::run() {
    StateUpdater updater(state_);
    for (;;) {
        auto item = co_await bus_.next();
        if (auto* message = std::get_if<bus::MessagePtr>(&item)) {
            updater.apply_bus_event(*message);
            // No co_await stands between filling out_ and delivering it, so on_wake cannot clear
            // it halfway.
            out_.clear();
            const auto due = pacer_.offer(*message, StatusPacer::Clock::now(), out_);
            deliver(out_);
            if (due) wake_at(*due);
        } else if (auto* lag = std::get_if<BusStream::Lagged>(&item)) {
            state_.client_lines.line(log::Level::Warn, log_target, "web state updater: lagged, dropped {} events",
                                     lag->count);
            updater.lagged();
            for (const auto& sink : sinks_) sink->lost(lag->count);
        } else {
            // Disarms a handler already queued; what the pacer still holds then goes out before
            // the sinks hear of the close.
            wake_.reset();
            timer_.cancel();
            out_.clear();
            pacer_.release_all(out_);
            deliver(out_);
            for (const auto& sink : sinks_) sink->closed();
            co_return;
        }
    }
}

}  // namespace wrenfold::actors::web
