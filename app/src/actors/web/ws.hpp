#pragma once
// One /vnp WebSocket session: the upgrade, the start handshake, the init message and the
// replay, then the bus stream to the client and the client's commands to the bus.

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "app/src/actors/web/connections.hpp"
#include "app/src/actors/web/state.hpp"

namespace wrenfold::actors::web::ws {

// Runs from the upgrade request to the end of the connection; never throws. The stream's
// executor is the session's strand.
boost::asio::awaitable<void> handle_ws(boost::beast::tcp_stream stream,
                                       boost::beast::http::request<boost::beast::http::string_body> request,
                                       std::shared_ptr<WebState> state, std::shared_ptr<Connections> connections,
                                       std::uint64_t connection_id);

}  // namespace wrenfold::actors::web::ws
