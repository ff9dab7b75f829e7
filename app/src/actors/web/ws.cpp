#include "app/src/actors/web/ws.hpp"

#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include "app/src/actors/web/backlog.hpp"
#include "app/src/actors/web/ws_messages.hpp"
#include "app/src/runtime/logging.hpp"
#include "app/src/runtime/state/mod.hpp"
#include "app/src/runtime/text/log_text.hpp"
// after mod.hpp: game.hpp names the wrenfold::config types from inside wrenfold::state
#include "app/src/runtime/ids.hpp"

namespace wrenfold::actors::web::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// One session's socket and what it still has to write: first the init message and the
// replay, then the bus messages the fan-out hands it, one frame in flight. A client that
// falls further behind than the backlog's count or bytes loses the oldest queued ones; the
// loss is logged at once, then at most once a second with the count since the last line (and
// no more often than the client's address may cause such lines). A client whose mode command
// was dropped has already shown that mode: it is told the mode in force.
class Session : public FanoutSink, public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<WebState> state, std::string peer)
        : ws(std::move(socket)),
          close_timer(ws.get_executor()),
          state_(std::move(state)),
          peer_(std::move(peer)),
          live_(state_->options.limits.session_backlog, state_->options.limits.session_backlog_bytes),
          mode_timer_(ws.get_executor()) {}

    websocket::stream<tcp::socket> ws;
    // After a close frame from the client the WebSocket layer waits for the client to end the
    // connection; this bounds that wait.
    asio::steady_timer close_timer;

    void close() {
        beast::error_code ignored;
        auto& socket = ws.next_layer();
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    // Goes out before anything the bus brings.
    void queue_first(SharedText text) {
        first_.push_back(std::move(text));
        write_next();
    }

    void deliver(const SharedText& text) override {
        if (failed_) return;
        if (const auto dropped = live_.push(text)) note_lost(dropped);
        write_next();
    }
    void lost(std::uint64_t count) override { note_lost(count); }
    void closed() override { close(); }

    // Its mode command was dropped. Told at once, then at most once per turn its address gets
    // to change the mode while more are dropped, and always after the last: a flood of them
    // costs one message per turn. The mode is read as the message goes out, the latest the
    // fan-out has seen, so the last mode the client is sent is the one in force.
    void mode_dropped() {
        if (failed_) return;
        mode_due_ = true;
        if (mode_timer_armed_) return;
        const auto turn = state_->options.limits.mode_changes.refill;
        const auto now = std::chrono::steady_clock::now();
        if (mode_told_at_ && now - *mode_told_at_ < turn) {
            mode_timer_armed_ = true;
            mode_timer_.expires_at(*mode_told_at_ + turn);
            mode_timer_.async_wait([weak = weak_from_this()](const beast::error_code& ec) {
                auto self = weak.lock();
                if (!self || ec) return;
                self->mode_timer_armed_ = false;
                if (self->mode_due_) self->tell_mode();
            });
            return;
        }
        tell_mode();
    }

    // A write failed before the init message and the replay were all out.
    bool failed_before_streaming() const { return failed_ && failed_in_first_; }

    // The loss not yet logged, at the session's end.
    void report_loss() {
        if (unreported_ > 0) state_->client_lines.line_from(peer_, log::Level::Warn, log_target, "ws: lagged {}", unreported_);
        unreported_ = 0;
    }

private:
    void tell_mode() {
        mode_due_ = false;
        mode_told_at_ = std::chrono::steady_clock::now();
        mode_queued_ = true;
        write_next();
    }

    void write_next() {
        if (writing_ || failed_) return;
        const bool first = !first_.empty();
        SharedText text;
        if (first) {
            text = std::move(first_.front());
            first_.pop_front();
        } else if (mode_queued_) {
            mode_queued_ = false;
            // None set yet: the devices work in full, which a new dashboard shows too.
            text = std::make_shared<const std::string>(mode_in_force_message(
                state_->mode_in_force().value_or(config::ShotDetectionMode::Full), state_->actor_id));
        } else {
            text = live_.pop();
            if (!text) return;
        }
        writing_ = true;
        const auto* data = text.get();
        ws.async_write(asio::buffer(*data), [self = shared_from_this(), text = std::move(text), first](
                                                const beast::error_code& ec, std::size_t) {
            self->writing_ = false;
            if (ec) {
                self->failed_ = true;
                self->failed_in_first_ = first;
                self->first_.clear();
                self->live_.clear();
                self->close();
                return;
            }
            self->write_next();
        });
    }

    void note_lost(std::uint64_t count) {
        unreported_ += count;
        const auto now = std::chrono::steady_clock::now();
        if (last_report_ && now - *last_report_ < 1s) return;
        last_report_ = now;
        report_loss();
    }

    const std::shared_ptr<WebState> state_;
    const std::string peer_;
    std::deque<SharedText> first_;
    Backlog live_;
    asio::steady_timer mode_timer_;
    bool mode_due_ = false;     // a command was dropped since the client was last told the mode
    bool mode_queued_ = false;  // the mode goes out with the next write
    bool mode_timer_armed_ = false;
    std::optional<std::chrono::steady_clock::time_point> mode_told_at_;
    bool writing_ = false;
    bool failed_ = false;
    bool failed_in_first_ = false;
    std::uint64_t unreported_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_report_;
};

void session_ended(WebState& state) {
    state.websocket_count.fetch_sub(1);
    emit_status(event::ActorStatus::Connected, state);
}

}  // namespace

asio::awaitable<void> handle_ws(tcp::socket socket, http::request<http::string_body> request,
                                std::shared_ptr<WebState> state, std::shared_ptr<Connections> connections,
                                std::uint64_t connection_id, std::shared_ptr<Fanout> fanout, std::string peer) {
    struct Leave {
        Connections& connections;
        std::uint64_t id;
        ~Leave() { connections.leave(id); }
    } leave{*connections, connection_id};

    auto session = std::make_shared<Session>(std::move(socket), state, peer);
    const auto executor = session->ws.get_executor();
    auto close = [weak = std::weak_ptr<Session>(session), executor] {
        asio::post(executor, [weak] {
            if (auto s = weak.lock()) s->close();
        });
    };
    auto& ws = session->ws;
    if (const auto slot = connections->to_pending_session(connection_id, {close, close});
        slot != Connections::SessionSlot::Taken) {
        // Every session slot (of the client's address, or of all) is held by a started session.
        http::response<http::string_body> full{http::status::service_unavailable, request.version()};
        full.set(http::field::content_type, "text/plain; charset=utf-8");
        full.body() = slot == Connections::SessionSlot::AddressFull ? "too many WebSocket sessions from this address"
                                                                    : "too many WebSocket sessions";
        full.keep_alive(false);
        full.prepare_payload();
        session->close_timer.expires_after(state->options.timings.idle_timeout);
        session->close_timer.async_wait([weak = std::weak_ptr<Session>(session)](const beast::error_code& ec) {
            if (auto s = weak.lock(); s && !ec) s->close();
        });
        co_await http::async_write(ws.next_layer(), full, use_tuple);
        session->close();
        co_return;
    }

    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = state->options.timings.idle_timeout;  // the upgrade and the close
    // A peer that stops answering (pings included) is closed, so it frees its slot.
    timeout.idle_timeout = state->options.timings.ws_idle_timeout;
    timeout.keep_alive_pings = true;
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
    beast::flat_buffer buffer;
    while (!start) {
        auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
        if (ec) co_return;  // close frame, end of stream, or a read that left the stream unusable
        if (ws.got_text()) start = parse_start_message(beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
    }
    const auto client = text::escape_for_log(start->client_name, text::kLogNameBytes);
    if (!start->version) {
        state->client_lines.line_from(peer, log::Level::Warn, log_target, "ws: client '{}' has no compatible VNP version",
                                      client);
        const auto alert = refusal_alert();
        co_await ws.async_write(asio::buffer(alert), use_tuple);
        co_await ws.async_close(websocket::close_reason(websocket::close_code::none), use_tuple);
        co_return;
    }

    connections->to_open_session(connection_id);
    const std::string actor_id = "ws." + ids::generate_id();
    state->websocket_count.fetch_add(1);
    emit_status(event::ActorStatus::Connected, *state);
    state->client_lines.line_from(peer, log::Level::Info, log_target, "ws: client '{}' connected (actor_id={}, version={})",
                                  client, actor_id, *start->version);

    // Follows the bus from before init goes out, so nothing published while the client reads
    // init and the replay is lost (a status may then arrive twice, which is harmless). The
    // stored messages are copied out first: a client that stops reading never holds the
    // updater's locks.
    fanout->add(session);
    session->queue_first(std::make_shared<const std::string>(
        init_message(actor_id, state->system_state->game().snapshot(), *start->version)));
    for (const auto& message : state->replay()) session->queue_first(state->texts.text_of(message));

    // The client's commands, until it closes, its stream breaks, or a write to it fails (the
    // socket is closed then, which ends this read too).
    for (;;) {
        auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
        if (ec) break;
        // Mode changes past the address's rate are dropped, as unreadable commands are; the
        // client, which shows what it asked for, is told the mode in force.
        if (ws.got_text())
            if (auto mode = read_mode_command(beast::buffers_to_string(buffer.data()))) {
                if (state->rates.allow_mode_change(peer)) publish_mode(*mode, actor_id, state->bus);
                else session->mode_dropped();
            }
        buffer.consume(buffer.size());
    }
    fanout->remove(session.get());
    session->report_loss();
    session_ended(*state);
    if (!session->failed_before_streaming())
        state->client_lines.line_from(peer, log::Level::Info, log_target, "ws: client '{}' disconnected (actor_id={})",
                                      client, actor_id);
}

}  // namespace wrenfold::actors::web::ws
