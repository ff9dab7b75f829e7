#pragma once
// The open connections of one server. HTTP connections and WebSocket sessions have slots of
// their own, so sessions never lock the REST API out, and every remote address has a share of
// each that is well below the whole, so no single host can take the API or the dashboard.
// A new HTTP connection whose address's share is full takes the slot of that address's oldest
// connection still waiting for its first request, else of its keep-alive connection that has
// waited longest for its next one; when every slot of the whole is taken, it takes one from
// the address that holds the most, if that is more than its own address holds: that address's
// oldest connection that has not sent a whole request yet (waiting for a request, or for the
// rest of a body). Failing that, the slot of the oldest connection waiting for its first
// request, else of the longest waiting keep-alive one, from any address; only when none can
// give way is it refused. So silent clients cannot hold the API, however many they open, and
// a few hosts together cannot hold it against one that holds less. A connection closed in the
// middle of its body has had nothing of its request carried out. Sessions alike: a new one
// takes the slot of its address's oldest session still waiting for its start message when
// its share is full; when the whole is full, the oldest session (waiting ones first) of the
// address that holds the most, if more than its own, else the oldest waiting session. A
// graceful shutdown closes connections without a whole request at once and waits for the
// others.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace wrenfold::actors::web {

class Connections {
public:
    // `close_if_waiting` (unless a whole request has arrived meanwhile) and `close` are called
    // without the registry's lock and must only hand the request to the connection's own
    // executor.
    struct Hooks {
        std::function<void()> close_if_waiting;
        std::function<void()> close;
    };

    struct Limits {
        std::size_t http = 512;                // HTTP connections
        std::size_t sessions = 256;            // WebSocket sessions, started or not
        std::size_t pending_sessions = 64;     // sessions still waiting for their start message
        std::size_t http_per_address = 64;     // HTTP connections from one remote address
        std::size_t sessions_per_address = 16;  // sessions from one remote address
    };

    enum class SessionSlot {
        Taken,
        Full,         // every session slot is held by a started session
        AddressFull,  // every slot of the client's address is held by a started session
    };

    explicit Connections(Limits limits) : limits_(limits) {}

    // A new HTTP connection from `address`, waiting for its first request; none when the
    // server is stopping, or full with every connection that could give way busy.
    std::optional<std::uint64_t> admit(std::string address, Hooks hooks);
    // The connection answered a request and waits for the next one: closed to make room once
    // no connection waits for its first request.
    void idle(std::uint64_t id);
    // The connection has a request header, or a whole request. False when it was closed to
    // make room meanwhile: it may answer the request it has, then must close.
    bool busy(std::uint64_t id);
    // The connection has a request header and reads its body: until busy() again, its slot may
    // go to a newcomer from an address that holds fewer.
    void reading_body(std::uint64_t id);
    // The connection becomes a WebSocket session that has not started yet; `hooks` now close
    // the session. Unless taken, the connection stays an HTTP one.
    SessionSlot to_pending_session(std::uint64_t id, Hooks hooks);
    // The session started: it no longer counts as pending.
    void to_open_session(std::uint64_t id);
    void leave(std::uint64_t id);

    // Stops admitting and closes every HTTP connection that has no whole request in flight.
    void begin_shutdown();
    // Closes every HTTP connection left (at the end of a shutdown's grace).
    void close_all();
    bool stopping() const;
    std::size_t http_connections() const;
    std::size_t size() const;

private:
    // Evicted: closed to make room; it no longer holds a slot and leaves when its task ends.
    enum class Kind { Http, PendingSession, OpenSession, Evicted };
    struct Entry {
        Kind kind;
        Hooks hooks;
        std::string address;
        std::list<std::uint64_t>* queue = nullptr;  // the entry's place below; none when busy
        std::list<std::uint64_t>::iterator queue_pos;
    };
    struct Share {
        std::size_t http = 0;
        std::size_t sessions = 0;
    };

    void enqueue(std::uint64_t id, Entry& entry, std::list<std::uint64_t>& queue);
    void unqueue(Entry& entry);
    // The oldest entry of `queue` (from `address` when given), evicted; its close hook (to
    // call after the lock), none when there is no such entry.
    std::function<void()> evict_oldest(std::list<std::uint64_t>& queue, bool only_if_waiting,
                                       const std::string* address = nullptr);
    // For a newcomer from an address that holds `holds` slots of its kind (HTTP when `http`,
    // else sessions): the oldest entry in `queues` (searched in order) of the address that
    // holds the most slots of that kind, more than `holds`, evicted; its close hook, none when
    // there is no such entry.
    std::function<void()> evict_from_largest(std::size_t holds, bool http,
                                             std::initializer_list<std::list<std::uint64_t>*> queues);
    // Takes the entry's slot away from its kind's counts.
    void release_slot(const Entry& entry);

    const Limits limits_;
    mutable std::mutex mutex_;
    bool stopping_ = false;
    std::uint64_t next_id_ = 0;
    std::size_t http_ = 0;
    std::size_t sessions_ = 0;
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::unordered_map<std::string, Share> shares_;  // per remote address, while it holds a slot
    std::list<std::uint64_t> fresh_;    // connections waiting for their first request, oldest first
    std::list<std::uint64_t> idle_;     // idle keep-alive connections, longest waiting first
    std::list<std::uint64_t> body_;     // connections reading a request body, oldest header first
    std::list<std::uint64_t> pending_;  // sessions waiting for their start message, oldest first
    std::list<std::uint64_t> open_;     // started sessions, oldest first
};

}  // namespace wrenfold::actors::web
