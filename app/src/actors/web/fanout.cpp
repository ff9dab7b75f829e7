#include "app/src/actors/web/fanout.hpp"

#include <algorithm>

#include "app/src/actors/web/state.hpp"
#include "app/src/runtime/logging.hpp"

namespace wrenfold::actors::web {

Fanout::Fanout(const boost::asio::any_io_executor& executor, WebState& state, bus::ChannelReceiver receiver)
    : state_(state), bus_(executor, std::move(receiver)) {}

void Fanout::add(const std::shared_ptr<FanoutSink>& sink) { sinks_.push_back(sink); }

void Fanout::remove(const FanoutSink* sink) {
    std::erase_if(sinks_, [sink](const auto& s) { return s.get() == sink; });
}

boost::asio::awaitable<void> Fanout::run() {
    StateUpdater updater(state_);
    for (;;) {
        auto item = co_await bus_.next();
        if (auto* message = std::get_if<bus::MessagePtr>(&item)) {
            updater.apply_bus_event(*message);
            if (sinks_.empty()) continue;
            const auto text = state_.texts.text_of(*message);
            for (const auto& sink : sinks_) sink->deliver(text);
        } else if (auto* lag = std::get_if<BusStream::Lagged>(&item)) {
            state_.client_lines.line(log::Level::Warn, log_target, "web state updater: lagged, dropped {} events",
                                     lag->count);
            for (const auto& sink : sinks_) sink->lost(lag->count);
        } else {
            for (const auto& sink : sinks_) sink->closed();
            co_return;
        }
    }
}

}  // namespace wrenfold::actors::web
