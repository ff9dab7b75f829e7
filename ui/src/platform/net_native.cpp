/*
 * Carries the dashboard's HTTP requests and WebSocket traffic on one background thread that runs
 * an Asio context. HTTP results reach their callbacks on that thread, while socket events enter a
 * mutex-guarded queue that the GUI thread polls, with a wake callback after each one. Outgoing
 * text is posted to the socket's strand and queued there, so that one write runs at a time. URLs
 * are split before use, and the TLS schemes are recognised but refused.
 */
#include "ui/src/platform/net_native.hpp"

#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace wrenfold::ui::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto request_timeout = 15s;
// 64 MiB, or 67108864 bytes, applied both to an HTTP response body and to a single WebSocket
// message.
constexpr std::size_t max_body = 64u << 20;

// One client connection. The coroutine and the pending handlers hold shared pointers to it, so it
// stays alive until they finish even if the caller drops its own.
class NativeWs : public WsConnection, public std::enable_shared_from_this<NativeWs> {
public:
    NativeWs(asio::io_context& ioc, Url url, std::function<void()> wake)
        : ioc_(ioc), url_(std::move(url)), ws_(asio::make_strand(ioc)), wake_(std::move(wake)) {}

    // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
    // object.
    void start() {
        asio::co_spawn(ws_.get_executor(), [self = shared_from_this()] { return self->run(); }, asio::detached);
    }

    // Can be called from another thread, since the outbox is touched only inside the posted
    // handler. Text sent before the handshake completes waits there, and run sends it once the
    // connection opens.
    void send_text(std::string text) override {
        asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
            self->outbox_.push_back(std::move(text));
            if (self->open_ && !self->writing_) self->write_next();
        });
    }

    // Does not wait for an event: an empty queue gives nullopt. Events come out in the order they
    // were pushed.
    std::optional<WsEvent> next() override {
        std::lock_guard guard(mutex_);
        if (events_.empty()) return std::nullopt;
        auto e = std::move(events_.front());
        events_.pop_front();
        return e;
    }

private:
    void push(WsEvent::Kind kind, std::string data = {}) {
        {
            // The inner scope releases the mutex before the wake call, so the callback never runs
            // under the lock and the woken thread can take it at once.
            std::lock_guard guard(mutex_);
            events_.push_back(WsEvent{kind, std::move(data)});
        }
        if (wake_) wake_();
    }

    void write_next() {
        if (outbox_.empty()) {
            writing_ = false;
            return;
        }
        writing_ = true;
        ws_.text(true);
        // Beast allows one outstanding write per stream, so each completion starts the next. The
        // message stays at the front until then because the buffer only refers to its memory; a
        // deque keeps that reference valid when more text is appended.
        ws_.async_write(asio::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->outbox_.pop_front();
            if (ec) {
                self->writing_ = false;
                return;  // the read side reports the failure
            }
            self->write_next();
        });
    }

    // Connects, performs the handshake and then reads until an operation throws. The exception
    // ends the loop and becomes a final Closed or Error event; there is no retry here.
    asio::awaitable<void> run() {
        try {
            tcp::resolver resolver(ws_.get_executor());
            beast::get_lowest_layer(ws_).expires_after(request_timeout);
            auto results = co_await resolver.async_resolve(url_.host, url_.port, asio::use_awaitable);
            co_await beast::get_lowest_layer(ws_).async_connect(results, asio::use_awaitable);
            // The connect deadline has to be lifted before the WebSocket layer's own timeouts take
            // over, or it would cut an open connection after 15 seconds.
            beast::get_lowest_layer(ws_).expires_never();
            ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
            ws_.read_message_max(max_body);
            // An IPv6 host has lost its brackets in parse_url and needs them back: "::1" with port
            // 8080 becomes "[::1]:8080".
            const auto host = url_.host.find(':') != std::string::npos ? "[" + url_.host + "]:" + url_.port
                                                                        : url_.host + ":" + url_.port;
            co_await ws_.async_handshake(host, url_.target, asio::use_awaitable);
            open_ = true;
            push(WsEvent::Kind::Opened);
            // Sends whatever was queued while the connection was being set up.
            if (!outbox_.empty() && !writing_) write_next();
            for (;;) {
                beast::flat_buffer buffer;
                co_await ws_.async_read(buffer, asio::use_awaitable);
                push(ws_.got_text() ? WsEvent::Kind::Text : WsEvent::Kind::Binary, beast::buffers_to_string(buffer.data()));
            }
        } catch (const boost::system::system_error& e) {
            // A completed closing handshake is reported as Closed; other failures, including a
            // dropped connection, are reported as Error with their message.
            if (e.code() == websocket::error::closed) {
                push(WsEvent::Kind::Closed);
            } else {
                push(WsEvent::Kind::Error, e.code().message());
            }
        } catch (const std::exception& e) {
            push(WsEvent::Kind::Error, e.what());
        }
        open_ = false;
    }

    asio::io_context& ioc_;
    Url url_;
    websocket::stream<beast::tcp_stream> ws_;
    std::function<void()> wake_;
    // Touched on the strand only.
    std::deque<std::string> outbox_;
    bool writing_ = false;
    bool open_ = false;
    // Shared with the GUI thread.
    std::mutex mutex_;
    std::deque<WsEvent> events_;
};

// Performs one request on its own connection and returns failures as error values. The request is
// taken by value because the coroutine outlives the call that started it.
asio::awaitable<HttpResult> perform(HttpRequest req) {
    auto url = parse_url(req.url);
    if (!url) co_return tl::unexpected("unsupported URL: " + req.url);
    if (url->secure) co_return tl::unexpected(std::string("https is not supported"));
    try {
        auto executor = co_await asio::this_coro::executor;
        tcp::resolver resolver(executor);
        beast::tcp_stream stream(executor);
        // Set once and not renewed, so connecting, sending and reading share these 15 seconds, and
        // time spent resolving the name counts against them too.
        stream.expires_after(request_timeout);
        auto results = co_await resolver.async_resolve(url->host, url->port, asio::use_awaitable);
        co_await stream.async_connect(results, asio::use_awaitable);
        // A method other than "POST" is sent as GET. The 11 stands for HTTP/1.1.
        http::request<http::string_body> request{req.method == "POST" ? http::verb::post : http::verb::get,
                                                 url->target, 11};
        request.set(http::field::host, url->host + ":" + url->port);
        request.set(http::field::connection, "close");
        if (!req.content_type.empty()) request.set(http::field::content_type, req.content_type);
        request.body() = std::move(req.body);
        // Derives the length header from the body, so it has to follow the body assignment.
        request.prepare_payload();
        co_await http::async_write(stream, request, asio::use_awaitable);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(max_body);
        co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
        // The whole answer has been read by now, so an error from shutting down, such as the peer
        // having closed first, does not matter.
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        auto response = parser.release();
        co_return HttpAnswer{response.result_int(), std::move(response.body())};
    } catch (const boost::system::system_error& e) {
        co_return tl::unexpected(e.code().message());
    } catch (const std::exception& e) {
        co_return tl::unexpected(std::string(e.what()));
    }
}

class NativeTransport : public Transport {
public:
    // The work guard keeps run from returning while there is nothing to do; without it the thread
    // would end before the first request.
    explicit NativeTransport(std::function<void()> wake)
        : work_(asio::make_work_guard(ioc_)), wake_(std::move(wake)), thread_([this] { ioc_.run(); }) {}
    ~NativeTransport() override {
        work_.reset();
        // Stopping abandons unfinished work instead of waiting for it, so a request still pending
        // gets no callback. The join then ensures that no handler runs while the members are
        // destroyed. The destructor must not run on the transport's own thread, which cannot join
        // itself.
        ioc_.stop();
        thread_.join();
    }

    // The callback runs on the transport's thread, so what it shares with the GUI needs its own
    // protection.
    void request(HttpRequest request, HttpCallback done) override {
        asio::co_spawn(ioc_, perform(std::move(request)),
                       [done = std::move(done)](std::exception_ptr failure, HttpResult result) {
                           if (failure) {
                               done(tl::unexpected(std::string("request failed")));
                               return;
                           }
                           done(std::move(result));
                       });
    }

    // Only an unusable URL fails here. Connecting happens later, and its failures arrive as events
    // on the returned connection.
    tl::expected<std::shared_ptr<WsConnection>, std::string> open_ws(const std::string& text) override {
        auto url = parse_url(text);
        if (!url) return tl::unexpected("invalid WebSocket URL: " + text);
        if (url->secure) return tl::unexpected(std::string("wss is not supported"));
        auto conn = std::make_shared<NativeWs>(ioc_, std::move(*url), wake_);
        conn->start();
        return conn;
    }

private:
    asio::io_context ioc_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::function<void()> wake_;
    // Declared last because members are initialised in this order and the thread uses the context
    // as soon as it starts.
    std::thread thread_;
};

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
    Url url;
    std::string_view rest;
    if (text.starts_with("http://") || text.starts_with("ws://")) {
        rest = text.substr(text.find("://") + 3);
    } else if (text.starts_with("https://") || text.starts_with("wss://")) {
        url.secure = true;
        rest = text.substr(text.find("://") + 3);
    } else {
        return std::nullopt;
    }
    const auto slash = rest.find_first_of("/?");
    auto authority = rest.substr(0, slash);
    url.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (url.target.front() == '?') url.target.insert(0, "/");
    std::string_view host = authority;
    std::string_view port = url.secure ? "443" : "80";
    // Brackets keep an IPv6 address's colons apart from the port: "[::1]:8080" gives "::1" and
    // "8080". Only a colon may follow the closing bracket.
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            port = authority.substr(close + 2);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || port.empty()) return std::nullopt;
    url.host = std::string(host);
    url.port = std::string(port);
    return url;
}

std::shared_ptr<Transport> make_native_transport(std::function<void()> wake) {
    return std::make_shared<NativeTransport>(std::move(wake));
}

}  // namespace wrenfold::ui::platform
