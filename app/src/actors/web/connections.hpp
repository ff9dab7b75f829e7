#pragma once
// The open connections of one server. HTTP connections and WebSocket sessions have slots of
// their own, so sessions never lock the REST API out. A new HTTP connection that finds no
// free slot takes the one of the oldest connection still waiting for its first request, else
// of the keep-alive connection that has waited longest for its next one; only when every
// connection has a request in flight is it refused. So silent clients cannot hold the API,
// however many they open. A new session that finds none takes the slot of the oldest session
// still waiting for its start message. A graceful shutdown closes connections waiting for a
// request at once and waits for the others.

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
    // `close_if_waiting` (unless a request header has arrived meanwhile) and `close` are
    // called without the registry's lock and must only hand the request to the connection's
    // own executor.
    struct Hooks {
        std::function<void()> close_if_waiting;
        std::function<void()> close;
    };

    struct Limits {
        std::size_t http = 512;              // HTTP connections
        std::size_t sessions = 256;          // WebSocket sessions, started or not
        std::size_t pending_sessions = 64;   // sessions still waiting for their start message
    };

    explicit Connections(Limits limits) : limits_(limits) {}

    // A new HTTP connection, waiting for its first request; none when the server is stopping,
    // or full with every connection busy with a request.
    std::optional<std::uint64_t> admit(Hooks hooks);
    // The connection answered a request and waits for the next one: closed to make room once
    // no connection waits for its first request.
    void idle(std::uint64_t id);
    // The connection has a request header. False when it was closed to make room meanwhile:
    // it may answer the request it has, then must close.
    bool busy(std::uint64_t id);
    // The connection became a WebSocket session that has not started yet; `hooks` now close
    // the session. False, with the connection still an HTTP one, when every session slot is
    // held by a started session.
    bool to_pending_session(std::uint64_t id, Hooks hooks);
    // The session started: it no longer counts as pending.
    void to_open_session(std::uint64_t id);
    void leave(std::uint64_t id);

    // Stops admitting and closes every HTTP connection that has no request in flight.
    void begin_shutdown();
    bool stopping() const;
    std::size_t http_connections() const;
    std::size_t size() const;

private:
    // Evicted: closed to make room; it no longer holds a slot and leaves when its task ends.
    enum class Kind { Http, PendingSession, OpenSession, Evicted };
    struct Entry {
        Kind kind;
        Hooks hooks;
        std::list<std::uint64_t>* queue = nullptr;  // fresh_, idle_ or pending_; none when busy
        std::list<std::uint64_t>::iterator queue_pos;
    };

    void enqueue(std::uint64_t id, Entry& entry, std::list<std::uint64_t>& queue);
    void unqueue(Entry& entry);
    // The oldest entry of `queue`, evicted; its close hook (to call after the lock).
    std::function<void()> evict_oldest(std::list<std::uint64_t>& queue, bool only_if_waiting);

    const Limits limits_;
    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::uint64_t next_id_ = 0;
    std::size_t http_ = 0;
    std::size_t sessions_ = 0;
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::list<std::uint64_t> fresh_;    // connections waiting for their first request, oldest first
    std::list<std::uint64_t> idle_;     // idle keep-alive connections, longest waiting first
    std::list<std::uint64_t> pending_;  // sessions waiting for their start message, oldest first
};

}  // namespace wrenfold::actors::web
