#pragma once
// Collecting one shot: acknowledge it, keep every result, hand each flight, club and spin
// result over as it arrives, then re-arm once the device reports "IDLE" (after asking for
// the shot result) or 3 s after the first flight result.

#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <variant>
#include <vector>

#include "kestrum/src/protocol/club.hpp"
#include "kestrum/src/protocol/shot.hpp"
#include "kestrum/src/seq/action.hpp"

namespace kestrum::seq {

// One shot's device results.
struct ShotData {
    std::optional<protocol::FlightResult> flight;
    std::optional<protocol::ClubResult> club;
    std::optional<protocol::SpinResult> spin;
    std::optional<protocol::SpeedProfile> speed_profile;
    std::vector<protocol::PrcData> prc;
    std::vector<protocol::ClubPrc> club_prc;
    std::string debug() const;
};

// One result as soon as it arrives.
struct ShotDatum {
    std::variant<protocol::FlightResult, protocol::FlightResultV1, protocol::ClubResult, protocol::SpinResult> value;
    // "Flight(...)", "FlightV1(...)", "Club(...)", "Spin(...)".
    std::string debug() const;
};

class ShotSequencer {
public:
    static Started<ShotSequencer> start(Clock::duration drain = std::chrono::seconds(3));
    Actions feed(const Envelope& env, Clock::time_point now);
    // Re-arms without the result request once the drain time after the first flight result
    // has passed.
    Actions check_drain_timeout(Clock::time_point now);
    bool is_complete() const { return step_ == 4; }
    int step() const { return step_; }
    std::optional<Clock::time_point> drain_deadline() const { return drain_deadline_; }

    std::optional<ShotDatum> take_latest_result() { return std::exchange(latest_result_, std::nullopt); }
    ShotData take_data() && { return std::move(data_); }

private:
    explicit ShotSequencer(Clock::duration drain) : drain_(drain) {}

    Clock::duration drain_;
    ShotData data_;
    std::optional<ShotDatum> latest_result_;
    std::optional<Clock::time_point> drain_deadline_;
    int step_ = 0;
};

}  // namespace kestrum::seq
