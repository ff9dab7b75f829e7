#pragma once
// The seam between the dashboard and its platform's HTTP and WebSocket clients: the native
// build runs them on background threads, the browser build on the page's fetch and WebSocket.
// The dashboard only sees these few operations.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace wrenfold::ui::platform {

struct HttpRequest {
    std::string method;  // "GET" or "POST"
    std::string url;     // absolute: "http://127.0.0.1:5880/api/status"
    std::string body;
    std::string content_type;  // none when empty
};

struct HttpAnswer {
    unsigned status = 0;
    std::string body;
};

// The answer, or the transport's error text when none came.
using HttpResult = tl::expected<HttpAnswer, std::string>;
// Called exactly once, on any thread.
using HttpCallback = std::function<void(HttpResult)>;

struct WsEvent {
    enum class Kind { Opened, Text, Binary, Error, Closed };
    Kind kind = Kind::Opened;
    std::string data;  // the frame's text, or the error text
};

// One WebSocket: events are queued by the client and taken without waiting.
class WsConnection {
public:
    virtual ~WsConnection() = default;
    virtual void send_text(std::string text) = 0;
    virtual std::optional<WsEvent> next() = 0;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Returns at once; `done` runs when the request ends.
    virtual void request(HttpRequest request, HttpCallback done) = 0;
    // Starts a connection; an error only when the client cannot even start.
    virtual tl::expected<std::shared_ptr<WsConnection>, std::string> open_ws(const std::string& url) = 0;
};

}  // namespace wrenfold::ui::platform
