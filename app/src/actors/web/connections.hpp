#pragma once
// The open connections of one server: the bound on their number, the bound on WebSocket
// sessions still waiting for their start message (the oldest is closed to make room), and
// what a graceful shutdown closes at once (connections with no request in flight) and what
// it waits for (HTTP connections with one).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace wrenfold::actors::web {

class Connections {
public:
    // `close_if_idle` and `close` are called without the registry's lock and must only hand
    // the request to the connection's own executor.
    struct Hooks {
        std::function<void()> close_if_idle;
        std::function<void()> close;
    };

    Connections(std::size_t max_connections, std::size_t max_pending_sessions)
        : max_connections_(max_connections), max_pending_(max_pending_sessions) {}

    // A new HTTP connection; none when the server is full or stopping.
    std::optional<std::uint64_t> admit(Hooks hooks);
    // The connection became a WebSocket session that has not started yet; `hooks` now close
    // the session.
    void to_pending_session(std::uint64_t id, Hooks hooks);
    // The session started: it no longer counts as pending.
    void to_open_session(std::uint64_t id);
    void leave(std::uint64_t id);

    // Stops admitting and closes every HTTP connection that has no request in flight.
    void begin_shutdown();
    bool stopping() const;
    std::size_t http_connections() const;
    std::size_t size() const;

private:
    enum class Kind { Http, PendingSession, OpenSession };
    struct Entry {
        Kind kind;
        Hooks hooks;
        std::list<std::uint64_t>::iterator pending_pos;
    };

    const std::size_t max_connections_;
    const std::size_t max_pending_;
    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::uint64_t next_id_ = 0;
    std::size_t http_ = 0;
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::list<std::uint64_t> pending_;  // oldest first
};

}  // namespace wrenfold::actors::web
