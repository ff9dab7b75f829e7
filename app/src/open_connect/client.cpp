/*
 * Pairs each message handed out with an entry in the ledger and feeds the simulator's answers back
 * to it. The ledger matches by count, so messages must be written in the order shot() and
 * heartbeat() return them.
 */
#include "app/src/open_connect/client.hpp"

#include <utility>

namespace wrenfold::open_connect {

Client::Client(ClientTimings timings, Clock::time_point connected_at)
    : timings_(timings),
      ledger_(timings.answers),
      // Backdated so that the first heartbeat goes out `first_heartbeat` after connecting.
      last_heartbeat_(connected_at - (timings.heartbeat_period - timings.first_heartbeat)) {}

ResponseReader::Outcome Client::receive(std::string_view bytes, Clock::time_point now) {
    auto outcome = reader_.feed(bytes);
    // Counting a player message would shift every later answer by one and mark a shot answered too
    // early.
    for (const auto& response : outcome.responses)
        if (response.code != kPlayerMessageCode) ledger_.answered(now);
    return outcome;
}

Outgoing Client::shot(api::GsProMessage message, std::string monitor, Clock::time_point now) {
    ledger_.wrote_shot(ShotRef{std::move(monitor), message.shot_number}, now);
    auto bytes = api::to_json(message);
    return Outgoing{Outgoing::Kind::Shot, std::move(message), std::move(bytes)};
}

std::optional<Outgoing> Client::heartbeat(bool ready, bool reevaluated, Clock::time_point now) {
    // `last_ready_` starts false, so a re-evaluation to ready sends at once, even before
    // `first_heartbeat` has passed. Such an early heartbeat also restarts the period.
    if (!(reevaluated && ready != last_ready_) && now - last_heartbeat_ < timings_.heartbeat_period)
        return std::nullopt;
    last_heartbeat_ = now;
    last_ready_ = ready;
    ledger_.wrote_heartbeat(now);
    auto message = api::GsProMessage::heartbeat_with_readiness(ready, ready);
    auto bytes = api::to_json(message);
    return Outgoing{Outgoing::Kind::Heartbeat, std::move(message), std::move(bytes)};
}

}  // namespace wrenfold::open_connect
