#pragma once
// A bus receiver for coroutines on the server's runtime: waits for the next message by
// reading the receiver's wake descriptor through the reactor, so no thread blocks or polls.

#include <cstdint>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "app/src/runtime/bus.hpp"

namespace wrenfold::actors::web {

class BusStream {
public:
    struct Lagged {
        std::uint64_t count = 0;  // messages this receiver lost
    };
    struct Closed {};
    using Item = std::variant<bus::MessagePtr, Lagged, Closed>;

    // Throws std::system_error when the descriptor cannot be watched.
    BusStream(const boost::asio::any_io_executor& executor, bus::ChannelReceiver receiver);
    ~BusStream();
    BusStream(const BusStream&) = delete;
    BusStream& operator=(const BusStream&) = delete;

    // The next message, a lag report or the close. Cancellable; a cancelled or failed wait
    // throws boost::system::system_error.
    boost::asio::awaitable<Item> next();

private:
    bus::ChannelReceiver receiver_;
    // Watches the receiver's descriptor without owning it: released, not closed, at the end.
    boost::asio::posix::stream_descriptor wake_;
    std::uint64_t counter_ = 0;
};

}  // namespace wrenfold::actors::web
