/*
 * Stands in for the network in tests: requests pile up unanswered until the test completes one by
 * its path, which runs the stored callback inside that call, and sockets deliver nothing but the
 * events the test pushed. Opening a socket gives the same object to the code under test and to
 * last_ws, so both work on one event queue. Nothing here takes a lock, so the test and the code it
 * drives belong on one thread.
 */
#pragma once
// A transport that keeps every request for the test to answer, and WebSockets whose events the
// test queues: the frame step runs against it without a network or a window.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/src/net.hpp"
#include "ui/src/platform/transport.hpp"

namespace wrenfold::ui::testing {

class FakeWs : public platform::WsConnection {
public:
    void send_text(std::string text) override { sent.push_back(std::move(text)); }
    // An empty queue gives nullopt, which only means no news: a close has to be pushed as an event
    // of its own.
    std::optional<platform::WsEvent> next() override {
        if (events.empty()) return std::nullopt;
        auto e = events.front();
        events.pop_front();
        return e;
    }
    void push(platform::WsEvent::Kind kind, std::string data = {}) { events.push_back({kind, std::move(data)}); }

    std::deque<platform::WsEvent> events;
    std::vector<std::string> sent;
};

class FakeTransport : public platform::Transport {
public:
    struct Call {
        platform::HttpRequest request;
        platform::HttpCallback done;
    };

    void request(platform::HttpRequest request, platform::HttpCallback done) override {
        calls.push_back({std::move(request), std::move(done)});
    }
    tl::expected<std::shared_ptr<platform::WsConnection>, std::string> open_ws(const std::string& url) override {
        // Recorded before the refusal, so refused attempts can be checked too. A refusal leaves
        // last_ws as it was.
        ws_urls.push_back(url);
        if (refuse_ws) return tl::unexpected(std::string("refused"));
        last_ws = std::make_shared<FakeWs>();
        return last_ws;
    }

    // Paths of the requests not yet answered, e.g. "GET /api/status".
    std::vector<std::string> open_requests() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.request.method + " " + path_of(c.request.url));
        return out;
    }
    // Answers (and forgets) the first open request whose path starts with `path`.
    bool answer(const std::string& path, unsigned status, const std::string& body) {
        return finish(path, platform::HttpAnswer{status, body});
    }
    bool fail(const std::string& path, const std::string& error = "connection refused") {
        return finish(path, tl::unexpected(error));
    }
    std::size_t count(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& c : calls)
            if (path_of(c.request.url).starts_with(path)) ++n;
        return n;
    }
    std::optional<platform::HttpRequest> find(const std::string& path) const {
        for (const auto& c : calls)
            if (path_of(c.request.url).starts_with(path)) return c.request;
        return std::nullopt;
    }

    std::vector<Call> calls;
    std::vector<std::string> ws_urls;
    std::shared_ptr<FakeWs> last_ws;
    bool refuse_ws = false;

private:
    static std::string path_of(const std::string& url) {
        const auto scheme = url.find("://");
        const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        return slash == std::string::npos ? "/" : url.substr(slash);
    }
    bool finish(const std::string& path, platform::HttpResult result) {
        for (auto it = calls.begin(); it != calls.end(); ++it) {
            if (!path_of(it->request.url).starts_with(path)) continue;
            // The call leaves the list before its callback runs, because a callback that makes a
            // new request grows `calls` and would invalidate `it`.
            auto call = std::move(*it);
            calls.erase(it);
            call.done(std::move(result));
            return true;
        }
        return false;
    }
};

}  // namespace wrenfold::ui::testing
