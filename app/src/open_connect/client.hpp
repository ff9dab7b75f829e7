#pragma once
// A launch monitor's side of an Open Connect connection, without I/O: it takes the bytes the
// simulator sends and the time, and gives back what to write (shots and heartbeats) and what
// the simulator answered. Whoever owns the socket reads, writes and waits; this decides.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/open_connect/api.hpp"
#include "app/src/open_connect/response_reader.hpp"

namespace wrenfold::open_connect {

struct ClientTimings {
    // The first heartbeat of a connection goes out this long after connecting...
    std::chrono::milliseconds first_heartbeat{1000};
    // ...and the next ones once this long has passed since the previous one.
    std::chrono::milliseconds heartbeat_period{10000};
};

// One message to write whole, in its compact JSON text.
struct Outgoing {
    enum class Kind { Shot, Heartbeat };
    Kind kind = Kind::Heartbeat;
    api::GsProMessage message;
    std::string bytes;

    std::string_view what() const { return kind == Kind::Shot ? "shot" : "heartbeat"; }
};

// A shot by the id of the monitor it came from and its number (each monitor numbers its own).
struct ShotRef {
    std::string monitor;
    std::uint32_t number = 0;
    friend bool operator==(const ShotRef&, const ShotRef&) = default;
};

// GSPro's player message, sent when the golfer changes club or player: it answers no shot.
inline constexpr std::int32_t kPlayerMessageCode = 201;

class Client {
public:
    using Clock = std::chrono::steady_clock;

    Client(ClientTimings timings, Clock::time_point connected_at);

    // The answers these bytes complete, and a parse failure to report. Any answer but a
    // player message means the simulator has read everything written before it.
    ResponseReader::Outcome receive(std::string_view bytes);

    // The shot to write, from `monitor`. It stays unanswered until the simulator next answers.
    Outgoing shot(api::GsProMessage message, std::string monitor);

    // The monitor's readiness was re-evaluated: a heartbeat when it differs from the last
    // heartbeat's.
    std::optional<Outgoing> readiness(bool ready, Clock::time_point now);

    // The periodic heartbeat, carrying `ready`, once `heartbeat_period` has passed since the
    // last heartbeat.
    std::optional<Outgoing> tick(bool ready, Clock::time_point now);

    // When tick() will next have a heartbeat to send.
    Clock::time_point next_heartbeat() const { return last_heartbeat_ + timings_.heartbeat_period; }

    // Shots written after the simulator's last answer: a connection that ends now may have
    // lost them.
    const std::vector<ShotRef>& unanswered() const { return unanswered_; }

private:
    Outgoing heartbeat(bool ready, Clock::time_point now);

    ClientTimings timings_;
    ResponseReader reader_;
    Clock::time_point last_heartbeat_;
    bool last_ready_ = false;
    std::vector<ShotRef> unanswered_;
};

}  // namespace wrenfold::open_connect
