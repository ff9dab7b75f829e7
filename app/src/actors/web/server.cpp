#include "app/src/actors/web/server.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include "app/src/actors/web/bus_stream.hpp"
#include "app/src/actors/web/connections.hpp"
#include "app/src/actors/web/fanout.hpp"
#include "app/src/actors/web/router.hpp"
#include "app/src/actors/web/routes.hpp"
#include "app/src/actors/web/state.hpp"
#include "app/src/actors/web/ws.hpp"
#include "app/src/runtime/logging.hpp"
#include "json/src/ascii.hpp"

namespace wrenfold::actors::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t header_limit = 16 * 1024;

// The completion of a spawned task: failures are logged, never thrown out of the runtime.
auto log_failure(const char* what) {
    return [what](std::exception_ptr failure) {
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log::error(log_target, "web server: {} failed: {}", what, e.what());
        } catch (...) {
            log::error(log_target, "web server: {} failed", what);
        }
    };
}

std::string os_error_text(const beast::error_code& ec) {
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category())
        return fmt::format("{} (os error {})", ec.message(), ec.value());
    return ec.message();
}

std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
    return fmt::format("{}ms", d.count());
}

tcp::endpoint to_endpoint(const net::SocketAddr& addr) {
    tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), addr.get(), addr.length);
    endpoint.resize(addr.length);
    return endpoint;
}

Method to_method(http::verb verb) {
    switch (verb) {
        case http::verb::get: return Method::Get;
        case http::verb::head: return Method::Head;
        case http::verb::post: return Method::Post;
        case http::verb::options: return Method::Options;
        default: return Method::Other;
    }
}

template <class Fields>
std::optional<std::string> header(const Fields& fields, http::field name) {
    auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    return std::string(it->value());
}

using json::iequals;

// One HTTP connection. `waiting` is true while it reads a request header, `reading_body` while
// it reads a body, `cut` once the reading side was shut to close it; only the server's thread
// touches them.
struct HttpConnection {
    HttpConnection(tcp::socket socket, std::string peer_address)
        : stream(std::move(socket)), peer(std::move(peer_address)) {}
    beast::tcp_stream stream;
    const std::string peer;  // the client's address, without the port
    bool waiting = false;
    bool reading_body = false;
    bool cut = false;

    // Ends the header read with end of stream, unless the header is already in: then it is
    // answered (and the connection closed), rather than lost to a closed socket.
    void stop_reading() {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_receive, ignored);
        cut = true;
    }

    void close() {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    }
};

// The client's address without the port; an IPv4 client of an IPv6 socket as IPv4.
std::string peer_address(const tcp::socket& socket) {
    beast::error_code ec;
    auto address = socket.remote_endpoint(ec).address();
    if (ec) return {};
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

// A connection past its address's share (or the whole, every slot busy): told so in one
// write that never waits, then closed.
void refuse_at_once(HttpConnection& connection) {
    static constexpr std::string_view answer =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 21\r\n"
        "Connection: close\r\n\r\ntoo many connections\n";
    auto& socket = connection.stream.socket();
    beast::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(answer.data(), answer.size()), ignored);
    connection.close();
}

Connections::Hooks hooks_for(const std::shared_ptr<HttpConnection>& connection) {
    auto executor = connection->stream.get_executor();
    std::weak_ptr<HttpConnection> weak = connection;
    return Connections::Hooks{
        // Making room or stopping: a connection still reading its request has none to answer.
        [weak, executor] {
            asio::post(executor, [weak] {
                auto c = weak.lock();
                if (!c) return;
                if (c->waiting) c->stop_reading();
                else if (c->reading_body) c->close();
            });
        },
        [weak, executor] {
            asio::post(executor, [weak] {
                if (auto c = weak.lock()) c->close();
            });
        }};
}

class Server : public std::enable_shared_from_this<Server> {
public:
    Server(asio::io_context& ioc, ServerInputs inputs)
        : ioc_(ioc),
          release_(std::move(inputs.release)),
          state_(std::make_shared<WebState>(std::move(inputs.actor_id), inputs.bind, std::move(inputs.system_state),
                                            std::move(inputs.bus), inputs.options, std::move(inputs.reports),
                                            std::move(inputs.flag))),
          connections_(std::make_shared<Connections>(Connections::Limits{
              inputs.options.limits.connections, inputs.options.limits.websocket_sessions,
              inputs.options.limits.pending_sessions, inputs.options.limits.connections_per_address,
              inputs.options.limits.websocket_sessions_per_address})),
          acceptor_(ioc),
          retry_timer_(ioc) {}

    asio::awaitable<void> serve();

    // From any thread.
    void request_stop() {
        asio::post(ioc_, [self = shared_from_this()] {
            self->stopping_ = true;
            self->retry_timer_.cancel();
            beast::error_code ignored;
            self->acceptor_.close(ignored);
            self->connections_->begin_shutdown();
        });
    }

private:
    asio::awaitable<bool> bind();
    asio::awaitable<void> accept_loop();
    asio::awaitable<void> drain();

    asio::io_context& ioc_;
    std::shared_ptr<Release> release_;
    std::shared_ptr<WebState> state_;
    std::shared_ptr<Connections> connections_;
    std::shared_ptr<Fanout> fanout_;
    tcp::acceptor acceptor_;
    asio::steady_timer retry_timer_;
    bool stopping_ = false;
};

// --- The status ticker ---

asio::awaitable<void> status_ticker(std::shared_ptr<WebState> state) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        emit_status(event::ActorStatus::Connected, *state);
        next += state->options.timings.status_period;
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// --- HTTP ---

asio::awaitable<bool> write_response(beast::tcp_stream& stream, Response response, unsigned version, bool head,
                                     bool keep_alive, std::chrono::milliseconds timeout) {
    // One body type for every answer: each type Beast writes costs a whole set of write operations.
    http::response<http::span_body<const char>> message;
    message.result(response.status);
    message.version(version);
    if (!response.content_type.empty()) message.set(http::field::content_type, response.content_type);
    for (const auto& [name, value] : response.headers) message.set(name, value);
    message.keep_alive(keep_alive);
    // Static bytes stay where they are: the body only points at them.
    const std::string_view body = response.static_body.empty() ? std::string_view(response.body) : response.static_body;
    if (head) {
        // HEAD: the headers of the GET answer, its length included, and no body.
        message.content_length(body.size());
    } else {
        message.body() = http::span_body<const char>::value_type(body.data(), body.size());
        message.prepare_payload();
    }
    stream.expires_after(timeout);
    auto [ec, n] = co_await http::async_write(stream, message, use_tuple);
    co_return !ec;
}

// Closes after reading (and dropping) what the client still sends, so that the answer is not
// lost to the reset a close with unread data causes: a client still uploading a refused body has
// not read the answer yet. At most `linger` in all, however the client trickles.
asio::awaitable<void> linger_close(HttpConnection& connection, const WebTimings& timings) {
    beast::error_code ignored;
    connection.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    connection.stream.expires_after(timings.linger);
    std::array<char, 16 * 1024> sink;
    for (;;) {
        auto [ec, n] = co_await connection.stream.async_read_some(asio::buffer(sink), use_tuple);
        if (ec) break;
    }
    connection.close();
}

enum class BodyRead { Read, TooLarge, Failed };

// Reads the body of the request whose head was parsed, within the size limit and the body's
// time: one deadline for the whole body, so a client that trickles it cannot hold the slot. A
// body late at the deadline fails (the stream closes the connection, as for a late header).
asio::awaitable<BodyRead> read_body(HttpConnection& connection, beast::flat_buffer& buffer,
                                    http::request_parser<http::string_body>& parser, const WebState& state) {
    if (parser.is_done()) co_return BodyRead::Read;
    auto& stream = connection.stream;
    const auto limit = state.options.limits.body_bytes;
    if (auto length = parser.content_length(); length && *length > limit) co_return BodyRead::TooLarge;
    connection.reading_body = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{connection.reading_body};
    stream.expires_after(state.options.timings.body_timeout);
    auto& request = parser.get();
    if (auto expect = header(request, http::field::expect); expect && iequals(*expect, "100-continue")) {
        http::response<http::span_body<const char>> go_on{http::status::continue_, request.version()};
        if (auto [ec, n] = co_await http::async_write(stream, go_on, use_tuple); ec) co_return BodyRead::Failed;
    }
    parser.body_limit(limit);  // counts chunked bodies as they arrive
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (ec == http::error::body_limit) co_return BodyRead::TooLarge;
    co_return ec ? BodyRead::Failed : BodyRead::Read;
}

// An upgraded connection becomes a session task of its own.
void start_session(HttpConnection& connection, http::request<http::string_body> request,
                   const std::shared_ptr<WebState>& state, const std::shared_ptr<Connections>& connections,
                   std::uint64_t id, const std::shared_ptr<Fanout>& fanout) {
    auto socket = connection.stream.release_socket();
    auto executor = socket.get_executor();
    asio::co_spawn(executor,
                   ws::handle_ws(std::move(socket), std::move(request), state, connections, id, fanout, connection.peer),
                   log_failure("a WebSocket session"));
}

asio::awaitable<void> serve_connection(std::shared_ptr<WebState> state, std::shared_ptr<Connections> connections,
                                       std::shared_ptr<HttpConnection> connection, std::uint64_t id,
                                       std::weak_ptr<Fanout> fanout) {
    struct Leave {
        Connections& connections;
        std::uint64_t id;
        bool holds = true;  // the connection's slot, until a session takes it over
        ~Leave() {
            if (holds) connections.leave(id);
        }
    } leave{*connections, id};

    auto& stream = connection->stream;
    const auto idle = state->options.timings.idle_timeout;
    beast::flat_buffer buffer;
    for (bool answered = false;; answered = true) {
        if (connections->stopping()) break;
        http::request_parser<http::string_body> parser;
        parser.header_limit(header_limit);
        parser.body_limit(boost::none);  // the length is judged after the routing checks
        // One deadline for the whole header, so a client that trickles it cannot hold the slot.
        stream.expires_after(state->options.timings.header_timeout);
        // Waiting for a next request: this connection's slot may go to a newcomer.
        if (answered) connections->idle(id);
        connection->waiting = true;
        auto [read_error, read_bytes] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
        connection->waiting = false;
        bool holds_slot = connections->busy(id);
        if (auto ec = read_error) {
            if (!connection->cut && ec.category() == http::make_error_code(http::error::bad_target).category() &&
                ec != http::error::end_of_stream) {
                const unsigned status = ec == http::error::header_limit ? 431 : 400;
                if (co_await write_response(stream, Response::empty(status), 11, false, false,
                                            state->options.timings.linger))
                    co_await linger_close(*connection, state->options.timings);
            }
            break;
        }
        auto& head = parser.get();
        const auto method = to_method(head.method());
        Request request;
        std::tie(request.path, request.query) = split_target(std::string_view(head.target().data(), head.target().size()));
        request.method = method;
        request.content_type = header(head, http::field::content_type);
        request.origin = header(head, http::field::origin);
        request.host = header(head, http::field::host);
        request.peer = connection->peer;
        const unsigned version = head.version();
        const bool is_head = method == Method::Head;

        std::optional<Response> answer;
        RouteMatch match = NotFound{};
        if (method == Method::Options) {
            answer = preflight(request.path);  // answered by the cross-origin layer, not counted
        } else {
            state->request_count.fetch_add(1);
            match = match_route(method, request.path);
            if (std::holds_alternative<NotFound>(match)) {
                answer = Response::empty(404);
            } else if (const auto* wrong = std::get_if<WrongMethod>(&match)) {
                answer = Response::empty(405);
                answer->headers.emplace_back("allow", wrong->allow);
            } else if (std::get<Route>(match) == Route::WebSocket) {
                if (auto refusal = check_before_body(Route::WebSocket, request, state->local_names)) {
                    answer = std::move(refusal);
                } else if (method == Method::Get && beast::websocket::is_upgrade(head)) {
                    if (auto sessions = fanout.lock()) {
                        leave.holds = false;
                        start_session(*connection, parser.release(), state, connections, id, sessions);
                    }
                    co_return;
                } else {
                    answer = Response::text(400, "Expected a WebSocket upgrade request");
                }
            } else {
                const auto route = std::get<Route>(match);
                answer = check_before_body(route, request, state->local_names);
                if (!answer && route == Route::Mode && !state->rates.allow_mode_change(request.peer))
                    answer = routes::refuse_rate();
            }
        }

        // The body is read even for an answer already decided, so the answer reaches the client.
        // Until it is in, the slot may go to a newcomer: the connection is then closed, and a
        // request is carried out only once it is whole.
        const bool whole = parser.is_done();
        if (!whole) connections->reading_body(id);
        const auto body = co_await read_body(*connection, buffer, parser, *state);
        if (!whole) holds_slot = connections->busy(id) && holds_slot;
        if (body == BodyRead::Failed) break;
        // Closed to make room just as the rest of its body came in: with no way to answer, the
        // request is not carried out either.
        if (!stream.socket().is_open()) break;
        if (body == BodyRead::TooLarge) {
            if (!answer) answer = routes::refuse_body_size();
            if (method != Method::Options) add_cors_headers(*answer, match);
            if (co_await write_response(stream, std::move(*answer), version, is_head, false,
                                        state->options.timings.linger))
                co_await linger_close(*connection, state->options.timings);
            break;
        }
        auto& full = parser.get();
        const bool keep_alive = full.keep_alive();
        if (!answer) {
            request.body = std::move(full.body());
            const auto route = std::get<Route>(match);
            if (answers_at_once(route)) answer = answer_route(route, state, std::move(request));
            else answer = co_await handle_route(route, state, std::move(request));
        }
        if (method != Method::Options) add_cors_headers(*answer, match);
        // A client that was refused gets no second turn on this connection.
        const bool refused = answer->status >= 400;
        const bool keep = keep_alive && holds_slot && !refused && !connections->stopping();
        if (!co_await write_response(stream, std::move(*answer), version, is_head, keep, idle)) break;
        if (refused) {
            co_await linger_close(*connection, state->options.timings);
            co_return;
        }
        if (!keep) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.socket().close(ignored);
}

// --- The server task ---

asio::awaitable<bool> Server::bind() {
    const auto endpoint = to_endpoint(state_->bind);
    const auto bind_text = state_->bind.to_string();
    for (;;) {
        if (stopping_) co_return false;
        beast::error_code ec;
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) {
            log::info(log_target, "web server listening on {}", bind_text);
            emit_status(event::ActorStatus::Connected, *state_);
            co_return true;
        }
        beast::error_code ignored;
        acceptor_.close(ignored);
        const auto retry = state_->options.timings.bind_retry;
        log::warn(log_target, "web server: failed to bind {}: {}, retrying in {}", bind_text, os_error_text(ec),
                  duration_text(retry));
        emit_status(event::ActorStatus::Disconnected, *state_);
        retry_timer_.expires_after(retry);
        co_await retry_timer_.async_wait(use_tuple);
    }
}

asio::awaitable<void> Server::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
        if (stopping_) co_return;
        if (ec) {
            // Out of descriptors or a connection that died in the backlog: try again shortly.
            retry_timer_.expires_after(50ms);
            co_await retry_timer_.async_wait(use_tuple);
            continue;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto peer = peer_address(socket);
        auto connection = std::make_shared<HttpConnection>(std::move(socket), peer);
        const auto id = connections_->admit(std::move(peer), hooks_for(connection));
        if (!id) {
            refuse_at_once(*connection);
            continue;
        }
        asio::co_spawn(connection->stream.get_executor(),
                       serve_connection(state_, connections_, connection, *id, std::weak_ptr<Fanout>(fanout_)),
                       log_failure("a connection"));
    }
}

asio::awaitable<void> Server::drain() {
    asio::steady_timer timer(ioc_);
    const auto grace_ends = std::chrono::steady_clock::now() + state_->options.timings.shutdown_grace;
    bool closed = false;
    for (;;) {
        const auto open = connections_->http_connections();
        if (open == 0) break;
        if (release_ && open == state_->outcome_waits.load()) release_->reach(Release::Stage::Answering);
        // Whatever a client holds (a stalled write, a slow upload), the stop does not wait for it.
        if (!closed && std::chrono::steady_clock::now() >= grace_ends) {
            connections_->close_all();
            closed = true;
        }
        timer.expires_after(10ms);
        co_await timer.async_wait(use_tuple);
    }
}

asio::awaitable<void> Server::serve() {
    // One receiver for the state updater and the WebSocket fan-out, subscribed before
    // anything is published, so the table sees this server's own status; what the actors
    // reported earlier comes with the subscription.
    auto receiver = [&] {
        if (!state_->reports) return state_->bus.subscribe();
        auto [subscribed, reported] = state_->reports->subscribe(state_->bus);
        StateUpdater(*state_).seed(reported);  // before any client can ask
        return std::move(subscribed);
    }();
    fanout_ = std::make_shared<Fanout>(ioc_.get_executor(), *state_, std::move(receiver));
    asio::co_spawn(ioc_, [fanout = fanout_]() -> asio::awaitable<void> { co_await fanout->run(); },
                   log_failure("the state updater"));
    asio::co_spawn(ioc_, status_ticker(state_), log_failure("the status ticker"));
    if (!co_await bind()) co_return;
    co_await accept_loop();
    co_await drain();
}

void run_io(asio::io_context& ioc) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const std::exception& e) {
            log::error(log_target, "web server: a task failed: {}", e.what());
        }
    }
}

}  // namespace

void run(ServerInputs inputs, ShutdownReceiver shutdown) {
    // One thread: the HTTP connections, the WebSocket sessions and the fan-out share it, so a
    // message reaches every client without waking another thread.
    asio::io_context ioc(1);
    auto server = std::make_shared<Server>(ioc, std::move(inputs));
    shutdown.on_fire([weak = std::weak_ptr<Server>(server)] {
        if (auto s = weak.lock()) s->request_stop();
    });
    asio::co_spawn(ioc, server->serve(), [&ioc](std::exception_ptr failure) {
        log_failure("the server")(failure);
        ioc.stop();
    });
    run_io(ioc);
    shutdown.clear();
    server.reset();
    // Destroying the io_context ends whatever still runs on it: the updater, the ticker and the
    // WebSocket sessions.
}

}  // namespace wrenfold::actors::web
