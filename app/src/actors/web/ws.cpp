#include "app/src/actors/web/ws.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "app/src/actors/web/bus_stream.hpp"
#include "app/src/runtime/log_text.hpp"
#include "app/src/actors/web/ws_messages.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/state/mod.hpp"
// after mod.hpp: game.hpp names the wrenfold::config types from inside wrenfold::state
#include "app/src/runtime/state/ids.hpp"

namespace wrenfold::actors::web::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Session {
    explicit Session(beast::tcp_stream stream) : ws(std::move(stream)), close_timer(ws.get_executor()) {}
    websocket::stream<beast::tcp_stream> ws;
    // After a close frame from the client the WebSocket layer waits for the client to end the
    // connection; this bounds that wait.
    asio::steady_timer close_timer;

    void close() {
        beast::error_code ignored;
        auto& socket = ws.next_layer().socket();
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
};

asio::awaitable<bool> send_text(Session& session, const std::string& text) {
    auto [ec, n] = co_await session.ws.async_write(asio::buffer(text), use_tuple);
    co_return !ec;
}

// Bus to client. Ends when a send fails or the bus closes.
asio::awaitable<void> send_task(Session& session, BusStream& bus, WebState& state) {
    try {
        for (;;) {
            auto item = co_await bus.next();
            if (auto* message = std::get_if<bus::MessagePtr>(&item)) {
                const auto text = state.texts.text_of(*message);
                auto [ec, n] = co_await session.ws.async_write(asio::buffer(*text), use_tuple);
                if (ec) co_return;
            } else if (auto* lag = std::get_if<BusStream::Lagged>(&item)) {
                log::warn(log_target, "ws: lagged {}", lag->count);
            } else {
                co_return;
            }
        }
    } catch (const std::exception&) {
        // cancelled, or the bus could not be watched: the task ends
    }
}

// Client to bus. Ends with a close frame, the end of the stream or a failed read.
asio::awaitable<void> receive_task(Session& session, const std::string& actor_id, const bus::ChannelSender& bus) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, n] = co_await session.ws.async_read(buffer, use_tuple);
        if (ec) co_return;
        if (session.ws.got_text()) handle_ws_command(beast::buffers_to_string(buffer.data()), actor_id, bus);
        buffer.consume(buffer.size());
    }
}

void session_ended(WebState& state) {
    state.websocket_count.fetch_sub(1);
    emit_status(event::ActorStatus::Connected, state);
}

}  // namespace

asio::awaitable<void> handle_ws(beast::tcp_stream stream, http::request<http::string_body> request,
                                std::shared_ptr<WebState> state, std::shared_ptr<Connections> connections,
                                std::uint64_t connection_id) {
    using namespace asio::experimental::awaitable_operators;
    auto session = std::make_shared<Session>(std::move(stream));
    const auto executor = session->ws.get_executor();
    auto close = [weak = std::weak_ptr<Session>(session), executor] {
        asio::post(executor, [weak] {
            if (auto s = weak.lock()) s->close();
        });
    };
    connections->to_pending_session(connection_id, {close, close});

    auto& ws = session->ws;
    ws.next_layer().expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = state->options.timings.idle_timeout;  // the upgrade and the close
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws.set_option(timeout);
    ws.control_callback([weak = std::weak_ptr<Session>(session), limit = timeout.handshake_timeout](
                            websocket::frame_type kind, beast::string_view) {
        auto s = weak.lock();
        if (!s || kind != websocket::frame_type::close) return;
        s->close_timer.expires_after(limit);
        s->close_timer.async_wait([weak](const beast::error_code& ec) {
            if (auto s = weak.lock(); s && !ec) s->close();
        });
    });
    ws.read_message_max(state->options.limits.ws_message_bytes);
    ws.auto_fragment(false);
    ws.text(true);

    // A request that is not a valid upgrade is answered by the WebSocket layer itself.
    if (auto [ec] = co_await ws.async_accept(request, use_tuple); ec) co_return;

    // The start handshake: nothing is sent until a valid start message, however long it takes.
    std::optional<StartResult> start;
    {
        beast::flat_buffer buffer;
        while (!start) {
            auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
            if (ec) co_return;  // close frame, end of stream, or a read that left the stream unusable
            if (ws.got_text()) start = parse_start_message(beast::buffers_to_string(buffer.data()));
            buffer.consume(buffer.size());
        }
    }
    const auto client = log::escape_for_log(start->client_name);
    if (!start->version) {
        log::warn(log_target, "ws: client '{}' has no compatible VNP version", client);
        const auto alert = refusal_alert();
        co_await send_text(*session, alert);
        co_await ws.async_close(websocket::close_reason(websocket::close_code::none), use_tuple);
        co_return;
    }

    connections->to_open_session(connection_id);
    const std::string actor_id = "ws." + state::config::generate_id();
    state->websocket_count.fetch_add(1);
    emit_status(event::ActorStatus::Connected, *state);
    log::info(log_target, "ws: client '{}' connected (actor_id={}, version={})", client, actor_id, *start->version);

    // Follow the bus before init goes out, so nothing published while the client reads
    // init and the replay is lost (a status may then arrive twice, which is harmless).
    std::optional<BusStream> bus;
    try {
        bus.emplace(executor, state->bus.subscribe());
    } catch (const std::exception& e) {
        log::warn(log_target, "ws: client '{}' cannot follow the bus: {}", client, e.what());
    }

    // Init and replay. The stored messages are copied out first: a client that stops
    // reading never holds the updater's locks.
    if (!co_await send_text(*session, init_message(actor_id, state->system_state->game().snapshot(), *start->version))) {
        session_ended(*state);
        co_return;
    }
    for (const auto& message : state->replay()) {
        const auto text = state->texts.text_of(message);
        if (!co_await send_text(*session, *text)) {
            session_ended(*state);
            co_return;
        }
    }

    if (bus) co_await (send_task(*session, *bus, *state) || receive_task(*session, actor_id, state->bus));

    session_ended(*state);
    log::info(log_target, "ws: client '{}' disconnected (actor_id={})", client, actor_id);
}

}  // namespace wrenfold::actors::web::ws
