#pragma once
// Collecting one shot: acknowledge it, keep every result, hand each flight, club and spin
// result over as it arrives, then re-arm once the device reports "IDLE" (after asking for
// the shot result) or 3 s after the first flight result. A shot of which nothing comes by its
// results' deadline is re-armed too; its results, should they come before the re-arm is
// confirmed, are collected as any shot's (the device was busy with the shot and the re-arm is
// sent again at its end).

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
    // `results_by`: when nothing of the shot has come by then, there is none (a "PROCESSED"
    // that no results follow).
    static Started<ShotSequencer> start(Clock::duration drain = std::chrono::seconds(3),
                                        std::optional<Clock::time_point> results_by = std::nullopt);
    // A shot whose "PROCESSED" was acknowledged long before, its results coming now: collects
    // from the first of them on, without acknowledging again.
    static ShotSequencer resume(Clock::duration drain) { return ShotSequencer(drain, std::nullopt); }
    // A result of a shot or its "IDLE": what a collecting shot keeps.
    static bool collects(const protocol::Message& m);
    Actions feed(const Envelope& env, Clock::time_point now);
    // Re-arms without the result request once the drain time after the first flight result
    // has passed, or the results' deadline with nothing of the shot come.
    Actions check_drain_timeout(Clock::time_point now);
    bool is_complete() const { return step_ == 4; }
    int step() const { return step_; }
    std::optional<Clock::time_point> drain_deadline() const { return drain_deadline_; }
    // Something of the shot has come: a result, or "IDLE".
    bool collected() const { return collected_; }
    std::optional<Clock::time_point> results_deadline() const {
        return collected_ ? std::nullopt : results_by_;
    }

    std::optional<ShotDatum> take_latest_result() { return std::exchange(latest_result_, std::nullopt); }
    ShotData take_data() && { return std::move(data_); }

private:
    ShotSequencer(Clock::duration drain, std::optional<Clock::time_point> results_by)
        : drain_(drain), results_by_(results_by) {}
    // Step 2: the arm command, whose acknowledgement and "ARMED" end the shot.
    Actions rearm();

    Clock::duration drain_;
    std::optional<Clock::time_point> results_by_;
    ShotData data_;
    std::optional<ShotDatum> latest_result_;
    std::optional<Clock::time_point> drain_deadline_;
    int step_ = 0;
    bool collected_ = false;
};

}  // namespace kestrum::seq
