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

#include "app/src/open_connect/answer_ledger.hpp"
#include "app/src/open_connect/api.hpp"
#include "app/src/open_connect/response_reader.hpp"

namespace wrenfold::open_connect {

struct ClientTimings {
    // The first heartbeat of a connection goes out this long after connecting...
    std::chrono::milliseconds first_heartbeat{1000};
    // ...and the next ones once this long has passed since the previous one.
    std::chrono::milliseconds heartbeat_period{10000};
    // Telling which shots the simulator answered.
    LedgerSettings answers;
};

// One message to write whole, in its compact JSON text.
struct Outgoing {
    enum class Kind { Shot, Heartbeat };
    Kind kind = Kind::Heartbeat;
    api::GsProMessage message;
    std::string bytes;

    std::string_view what() const { return kind == Kind::Shot ? "shot" : "heartbeat"; }
};

// GSPro's player message, sent when the golfer changes club or player: it answers no shot.
inline constexpr std::int32_t kPlayerMessageCode = 201;

class Client {
public:
    using Clock = std::chrono::steady_clock;

    Client(ClientTimings timings, Clock::time_point connected_at);

    // The answers these bytes complete, and a parse failure to report. Each answer but a
    // player message answers one message written before it, in order.
    ResponseReader::Outcome receive(std::string_view bytes, Clock::time_point now);

    // The shot to write, from `monitor`. It stays unanswered until its own answer comes.
    Outgoing shot(api::GsProMessage message, std::string monitor, Clock::time_point now);

    // The heartbeat to write now, carrying `ready`, if one is due: when the readiness was
    // re-evaluated (`reevaluated`) and differs from the last heartbeat's, or once
    // `heartbeat_period` has passed since that.
    std::optional<Outgoing> heartbeat(bool ready, bool reevaluated, Clock::time_point now);

    // When heartbeat() next has one to write, nothing being re-evaluated.
    Clock::time_point next_heartbeat() const { return last_heartbeat_ + timings_.heartbeat_period; }

    // Shots written and not answered: a connection that ends now may have lost them.
    std::vector<ShotRef> unanswered(Clock::time_point now) { return ledger_.unanswered(now); }
    bool all_answered(Clock::time_point now) { return ledger_.all_answered(now); }
    // Shots given up beyond the ledger's bound since the last call: never answered.
    std::vector<ShotRef> take_given_up() { return ledger_.take_given_up(); }
    const AnswerLedger& ledger() const { return ledger_; }

private:
    ClientTimings timings_;
    ResponseReader reader_;
    AnswerLedger ledger_;
    Clock::time_point last_heartbeat_;
    bool last_ready_ = false;
};

}  // namespace wrenfold::open_connect
