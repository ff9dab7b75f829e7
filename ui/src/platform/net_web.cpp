/*
 * Carries the dashboard's HTTP requests and WebSocket traffic over the browser's own clients. A
 * request lives in a heap-allocated FetchCall that travels as the fetch's user data until
 * finished() hands the outcome to the caller's callback and frees it. A WebSocket works the other
 * way round: the browser's callbacks only append to a queue inside WebWs, and the dashboard
 * empties it with next(). The queue has no lock because callbacks and dashboard share one thread.
 */
#include "ui/src/platform/net_web.hpp"

#include <emscripten/fetch.h>
#include <emscripten/websocket.h>

#include <cstring>
#include <deque>
#include <string>

namespace wrenfold::ui::platform {

namespace {

// Keeps the strings of one request in place while the fetch runs, because the fetch attributes
// hold bare pointers into them. The header array has room for one name, one value and the null
// that ends the list.
struct FetchCall {
    HttpCallback done;
    std::string body;
    std::string content_type;
    const char* headers[3] = {nullptr, nullptr, nullptr};
};

void finished(emscripten_fetch_t* fetch, bool ok) {
    auto* call = static_cast<FetchCall*>(fetch->userData);
    // Only a failure without an HTTP status becomes an error. A 404 also comes in through onerror,
    // but with status 404, so the caller gets it as an ordinary HttpAnswer with its body.
    if (fetch->status == 0 && !ok) {
        call->done(tl::unexpected(std::string("network error")));
    } else {
        // With no data the length is taken as 0, whatever numBytes says.
        std::string body(fetch->data ? fetch->data : "", fetch->data ? static_cast<std::size_t>(fetch->numBytes) : 0);
        call->done(HttpAnswer{fetch->status, std::move(body)});
    }
    delete call;
    emscripten_fetch_close(fetch);
}

class WebWs : public WsConnection {
public:
    // The callbacks get this object's bare address, so it must stay where it is while they are
    // set; open_ws builds it in place with make_shared.
    explicit WebWs(EMSCRIPTEN_WEBSOCKET_T socket) : socket_(socket) {
        emscripten_websocket_set_onopen_callback(socket_, this, &WebWs::on_open);
        emscripten_websocket_set_onmessage_callback(socket_, this, &WebWs::on_message);
        emscripten_websocket_set_onerror_callback(socket_, this, &WebWs::on_error);
        emscripten_websocket_set_onclose_callback(socket_, this, &WebWs::on_close);
    }
    ~WebWs() override {
        // Unhook first: the browser may still report events for this socket.
        emscripten_websocket_set_onopen_callback(socket_, nullptr, nullptr);
        emscripten_websocket_set_onmessage_callback(socket_, nullptr, nullptr);
        emscripten_websocket_set_onerror_callback(socket_, nullptr, nullptr);
        emscripten_websocket_set_onclose_callback(socket_, nullptr, nullptr);
        emscripten_websocket_close(socket_, 1000, "");
        emscripten_websocket_delete(socket_);
    }

    void send_text(std::string text) override { emscripten_websocket_send_utf8_text(socket_, text.c_str()); }

    std::optional<WsEvent> next() override {
        if (events_.empty()) return std::nullopt;
        auto e = std::move(events_.front());
        events_.pop_front();
        return e;
    }

private:
    static EM_BOOL on_open(int, const EmscriptenWebSocketOpenEvent*, void* self) {
        static_cast<WebWs*>(self)->events_.push_back({WsEvent::Kind::Opened, {}});
        return EM_TRUE;
    }
    static EM_BOOL on_message(int, const EmscriptenWebSocketMessageEvent* e, void* self) {
        auto& events = static_cast<WebWs*>(self)->events_;
        if (e->isText) {
            // Text frames arrive with a terminating NUL counted in numBytes.
            std::size_t n = e->numBytes;
            // For "abc" numBytes is 4 and data[3] is 0, so n becomes 3. A frame without the extra
            // byte keeps its full length.
            if (n > 0 && e->data[n - 1] == 0) --n;
            events.push_back({WsEvent::Kind::Text, std::string(reinterpret_cast<const char*>(e->data), n)});
        } else {
            events.push_back({WsEvent::Kind::Binary, std::string(reinterpret_cast<const char*>(e->data), e->numBytes)});
        }
        return EM_TRUE;
    }
    static EM_BOOL on_error(int, const EmscriptenWebSocketErrorEvent*, void* self) {
        static_cast<WebWs*>(self)->events_.push_back({WsEvent::Kind::Error, "WebSocket error"});
        return EM_TRUE;
    }
    static EM_BOOL on_close(int, const EmscriptenWebSocketCloseEvent*, void* self) {
        static_cast<WebWs*>(self)->events_.push_back({WsEvent::Kind::Closed, {}});
        return EM_TRUE;
    }

    EMSCRIPTEN_WEBSOCKET_T socket_;
    std::deque<WsEvent> events_;
};

class WebTransport : public Transport {
public:
    void request(HttpRequest request, HttpCallback done) override {
        // The method and url stay behind in `request` because they are still read below.
        // finished() deletes this object on success and on failure alike.
        auto* call = new FetchCall{std::move(done), std::move(request.body), std::move(request.content_type), {}};
        emscripten_fetch_attr_t attr;
        emscripten_fetch_attr_init(&attr);
        // The init call zeroes attr, so leaving its last byte untouched keeps the method
        // terminated.
        std::strncpy(attr.requestMethod, request.method.c_str(), sizeof attr.requestMethod - 1);
        attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
        attr.userData = call;
        attr.onsuccess = [](emscripten_fetch_t* f) { finished(f, true); };
        attr.onerror = [](emscripten_fetch_t* f) { finished(f, false); };
        if (!call->content_type.empty()) {
            call->headers[0] = "Content-Type";
            call->headers[1] = call->content_type.c_str();
            attr.requestHeaders = call->headers;
        }
        if (request.method == "POST") {
            attr.requestData = call->body.data();
            attr.requestDataSize = call->body.size();
        }
        emscripten_fetch(&attr, request.url.c_str());
    }

    tl::expected<std::shared_ptr<WsConnection>, std::string> open_ws(const std::string& url) override {
        if (!emscripten_websocket_is_supported()) return tl::unexpected(std::string("WebSocket is not supported"));
        EmscriptenWebSocketCreateAttributes attr;
        emscripten_websocket_init_create_attributes(&attr);
        attr.url = url.c_str();
        attr.createOnMainThread = EM_TRUE;
        const auto socket = emscripten_websocket_new(&attr);
        // Failures come back as zero or negative codes; a result of -1 gives the text "error -1".
        if (socket <= 0) return tl::unexpected("error " + std::to_string(socket));
        return std::make_shared<WebWs>(socket);
    }
};

}  // namespace

std::shared_ptr<Transport> make_web_transport() { return std::make_shared<WebTransport>(); }

}  // namespace wrenfold::ui::platform
