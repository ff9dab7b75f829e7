#include "app/src/open_connect/client.hpp"

#include <algorithm>
#include <utility>

namespace wrenfold::open_connect {

Client::Client(ClientTimings timings, Clock::time_point connected_at)
    : timings_(timings),
      // Backdated so that the first heartbeat goes out `first_heartbeat` after connecting.
      last_heartbeat_(connected_at - (timings.heartbeat_period - timings.first_heartbeat)) {}

ResponseReader::Outcome Client::receive(std::string_view bytes) {
    auto outcome = reader_.feed(bytes);
    if (std::any_of(outcome.responses.begin(), outcome.responses.end(),
                    [](const api::GsProResponse& r) { return r.code != kPlayerMessageCode; }))
        unanswered_.clear();
    return outcome;
}

Outgoing Client::shot(api::GsProMessage message, std::string monitor) {
    unanswered_.push_back(ShotRef{std::move(monitor), message.shot_number});
    auto bytes = api::to_json(message);
    return Outgoing{Outgoing::Kind::Shot, std::move(message), std::move(bytes)};
}

Outgoing Client::heartbeat(bool ready, Clock::time_point now) {
    last_heartbeat_ = now;
    last_ready_ = ready;
    auto message = api::GsProMessage::heartbeat_with_readiness(ready, ready);
    auto bytes = api::to_json(message);
    return Outgoing{Outgoing::Kind::Heartbeat, std::move(message), std::move(bytes)};
}

std::optional<Outgoing> Client::readiness(bool ready, Clock::time_point now) {
    if (ready == last_ready_) return std::nullopt;
    return heartbeat(ready, now);
}

std::optional<Outgoing> Client::tick(bool ready, Clock::time_point now) {
    if (now - last_heartbeat_ < timings_.heartbeat_period) return std::nullopt;
    return heartbeat(ready, now);
}

}  // namespace wrenfold::open_connect
