#pragma once
// One /vnp WebSocket session: the upgrade, the start handshake, the init message and the
// replay, then the bus stream to the client (through the fan-out) and the client's
// commands to the bus.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "app/src/actors/web/connections.hpp"
#include "app/src/actors/web/fanout.hpp"
#include "app/src/actors/web/state.hpp"

namespace wrenfold::actors::web::ws {

// Runs from the upgrade request to the end of the connection, on the server's thread (the
// socket's executor); never throws. Takes over the connection's slot `connection_id`; `peer` is
// the client's address, without the port.
boost::asio::awaitable<void> handle_ws(boost::asio::ip::tcp::socket socket,
                                       boost::beast::http::request<boost::beast::http::string_body> request,
                                       std::shared_ptr<WebState> state, std::shared_ptr<Connections> connections,
                                       std::uint64_t connection_id, std::shared_ptr<Fanout> fanout, std::string peer);

}  // namespace wrenfold::actors::web::ws
