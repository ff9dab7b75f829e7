#pragma once
// The server's one bus receiver: every message is applied to the web state (the state
// updater), then written as JSON once and handed to every streaming WebSocket session, all
// on the server's one thread, so a message costs one wake-up and one write per session,
// like a one-thread broadcaster. Status and telemetry go to the sessions through a pacer
// (status_pacer.hpp), so a churn of them reaches the dashboards at a bounded rate.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/src/actors/web/bus_stream.hpp"
#include "app/src/actors/web/message_texts.hpp"
#include "app/src/actors/web/status_pacer.hpp"

namespace wrenfold::actors::web {

class WebState;

// A session's end of the fan-out; called on the server's thread only, and must not add or
// remove sinks from inside a call.
class FanoutSink {
public:
    virtual ~FanoutSink() = default;
    virtual void deliver(const SharedText& text) = 0;
    // The fan-out itself fell behind the bus and lost `count` messages.
    virtual void lost(std::uint64_t count) = 0;
    // The bus closed: nothing more will come.
    virtual void closed() = 0;
};

class Fanout : public std::enable_shared_from_this<Fanout> {
public:
    // `receiver` was subscribed before anything this server needs was published; sessions
    // added later get every message read from then on (status and telemetry possibly merged
    // with earlier ones). `executor` is the server's, which all sessions run on. Held by a
    // shared pointer: the pacer's timer holds it weakly.
    Fanout(const boost::asio::any_io_executor& executor, WebState& state, bus::ChannelReceiver receiver);

    // On the server's thread only. A sink gets every message read after it was added.
    void add(const std::shared_ptr<FanoutSink>& sink);
    void remove(const FanoutSink* sink);

    // Reads the bus until it closes, keeping the web state current.
    boost::asio::awaitable<void> run();

private:
    void deliver(const std::vector<bus::MessagePtr>& messages);
    // Wakes up at `due` to let out what waits, unless a wake-up at or before it is set.
    void wake_at(StatusPacer::Clock::time_point due);
    void on_wake();

    WebState& state_;
    BusStream bus_;
    std::vector<std::shared_ptr<FanoutSink>> sinks_;
    StatusPacer pacer_;
    boost::asio::steady_timer timer_;
    std::optional<StatusPacer::Clock::time_point> wake_;
    std::vector<bus::MessagePtr> out_;  // reused for every message
};

}  // namespace wrenfold::actors::web
