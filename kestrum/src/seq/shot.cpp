/*
 * Collects the results of one shot and then arms the device again. In step 0 feed() files each
 * result in data_ and remembers the latest flight, club or spin result. An idle text ends the
 * collecting with a result request, while check_drain_timeout() ends it by time; both ways lead to
 * rearm(), after which the sequence waits for the AVR's acknowledgement and an armed text.
 */
#include "kestrum/src/seq/shot.hpp"

#include "kestrum/src/debug.hpp"
#include "kestrum/src/seq/arm.hpp"

namespace kestrum::seq {

using namespace protocol;

std::string ShotData::debug() const {
    return debug::Struct("ShotData")
        .field("flight", flight)
        .field("club", club)
        .field("spin", spin)
        .field("speed_profile", speed_profile)
        .field("prc", prc)
        .field("club_prc", club_prc)
        .finish();
}

std::string ShotDatum::debug() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // The type is settled at compile time, and the last branch takes whatever is left, so
            // a new alternative would be labelled "Spin" unless it gets its own branch.
            if constexpr (std::is_same_v<T, FlightResult>) return debug::tuple("Flight", v.debug());
            else if constexpr (std::is_same_v<T, FlightResultV1>) return debug::tuple("FlightV1", v.debug());
            else if constexpr (std::is_same_v<T, ClubResult>) return debug::tuple("Club", v.debug());
            else return debug::tuple("Spin", v.debug());
        },
        value);
}

Started<ShotSequencer> ShotSequencer::start(Clock::duration drain, std::optional<Clock::time_point> results_by) {
    return {ShotSequencer(drain, results_by), {{ShotDataAck{}, BusAddr::Avr}, {ShotDataAck{}, BusAddr::Avr}}};
}

// Keep this list in step with the branches of step 0 in feed(): it decides which messages reopen
// the collecting, and each of them must then be handled there.
bool ShotSequencer::collects(const Message& m) {
    if (const auto* t = m.get_if<ShotText>()) return t->is_idle();
    return m.is<FlightResult>() || m.is<ClubResult>() || m.is<SpinResult>() || m.is<SpeedProfile>() ||
           m.is<PrcData>() || m.is<ClubPrc>();
}

Actions ShotSequencer::feed(const Envelope& env, Clock::time_point now) {
    const Message& m = env.message;
    // Re-armed for want of results, which come after all: the device was still busy with the
    // shot, and the shot is collected as any other.
    if ((step_ == 2 || step_ == 3) && !collected_ && collects(m)) step_ = 0;
    // The step is reset before this switch, so the late message that reopens the shot is itself
    // stored by step 0. That sets collected_, so it cannot reopen a second time.
    switch (step_) {
        case 0:
            if (const auto* f = m.get_if<FlightResult>()) {
                data_.flight = *f;
                latest_result_ = ShotDatum{*f};
                // Only the first flight result starts the drain. With a drain of 5 seconds and
                // flights at seconds 100 and 103, the deadline stays at 105, though the later
                // flight replaces the earlier one.
                if (!drain_deadline_) drain_deadline_ = now + drain_;
            } else if (const auto* c = m.get_if<ClubResult>()) {
                data_.club = *c;
                latest_result_ = ShotDatum{*c};
            } else if (const auto* s = m.get_if<SpinResult>()) {
                data_.spin = *s;
                latest_result_ = ShotDatum{*s};
            } else if (const auto* p = m.get_if<SpeedProfile>()) {
                data_.speed_profile = *p;
            } else if (const auto* prc = m.get_if<PrcData>()) {
                data_.prc.push_back(*prc);
            } else if (const auto* cp = m.get_if<ClubPrc>()) {
                data_.club_prc.push_back(*cp);
            } else if (const auto* t = m.get_if<ShotText>(); t && t->is_idle()) {
                step_ = 1;
                collected_ = true;
                return {{ShotResultReq{}, BusAddr::Avr}};
            } else {
                // Leaving here skips collected_ below, so an unrelated message does not count as a
                // result.
                break;
            }
            collected_ = true;
            break;
        case 1:
            if (m.is<ClubResult>()) return rearm();  // the answer to the result request; not kept
            break;
        case 2:
            if (env.src == BusAddr::Avr && m.is<ConfigAck>()) step_ = 3;
            break;
        case 3:
            if (confirms_armed(m)) step_ = 4;
            break;
        default: break;
    }
    return {};
}

Actions ShotSequencer::check_drain_timeout(Clock::time_point now) {
    if (step_ != 0) return {};
    // An unset deadline never passes; a set one passes at the exact moment it names.
    const auto passed = [&](std::optional<Clock::time_point> t) { return t && now >= *t; };
    // Whichever deadline comes first ends the collecting. rearm() leaves step 0, so further calls
    // return nothing and the arm command is not sent twice.
    return passed(drain_deadline_) || passed(results_deadline()) ? rearm() : Actions{};
}

Actions ShotSequencer::rearm() {
    step_ = 2;
    return {{AvrConfigCmd{true}, BusAddr::Avr}};
}

}  // namespace kestrum::seq
