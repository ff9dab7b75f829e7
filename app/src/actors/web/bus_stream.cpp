#include "app/src/actors/web/bus_stream.hpp"

#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wrenfold::actors::web {

namespace asio = boost::asio;

BusStream::BusStream(const asio::any_io_executor& executor, bus::ChannelReceiver receiver)
    : receiver_(std::move(receiver)), wake_(executor, receiver_.wake_fd()) {}

BusStream::~BusStream() {
    boost::system::error_code ignored;
    wake_.cancel(ignored);
    (void)wake_.release();
}

asio::awaitable<BusStream::Item> BusStream::next() {
    for (;;) {
        auto got = receiver_.try_recv();
        if (auto* message = std::get_if<bus::MessagePtr>(&got)) co_return Item(std::move(*message));
        if (auto* lag = std::get_if<bus::RecvLagged>(&got)) co_return Item(Lagged{lag->count});
        if (std::holds_alternative<bus::RecvClosed>(got)) co_return Item(Closed{});
        // Empty: the receive armed the descriptor. Reading its counter (rather than waiting
        // for readiness) lets the reactor try the read at once, so a wake-up that came
        // between the arm and this wait is never missed.
        co_await wake_.async_read_some(asio::buffer(&counter_, sizeof counter_), asio::use_awaitable);
    }
}

}  // namespace wrenfold::actors::web
