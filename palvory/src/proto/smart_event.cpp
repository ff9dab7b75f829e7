/*
 * Reduces one encoded envelope to a single SmartEvent. decode_smart decodes the bytes and tests
 * the branches in a fixed order where the first match wins: event sharing before the
 * launch-monitor service. Alert details go on to from_details, which hands metrics to shot_report.
 * Missing scalars become 0 or false, so a caller cannot tell an absent number from a sent zero,
 * while absent metric groups stay empty optionals.
 */
#include "palvory/src/proto/smart_event.hpp"

#include <cmath>

#include "palvory/src/proto/smart.hpp"

namespace palvory::proto {

std::string_view to_string(DeviceState s) {
    switch (s) {
        case DeviceState::Standby: return "Standby";
        case DeviceState::InterferenceTest: return "InterferenceTest";
        case DeviceState::Waiting: return "Waiting";
        case DeviceState::Recording: return "Recording";
        case DeviceState::Processing: return "Processing";
        case DeviceState::Error: return "Error";
    }
    // Reached only by a value cast from outside the enumerators.
    return "";
}

std::string_view to_string(ErrorCode c) {
    switch (c) {
        case ErrorCode::Unknown: return "Unknown";
        case ErrorCode::Overheating: return "Overheating";
        case ErrorCode::RadarSaturation: return "RadarSaturation";
        case ErrorCode::PlatformTilted: return "PlatformTilted";
    }
    return "";
}

namespace {

// The 32-bit float nearest pi/180.
constexpr float kDegreesToRadians = 0.017453292f;

ShotReport shot_report(const launch_monitor::Metrics& m) {
    ShotReport r;
    r.shot_id = m.shot_id.value_or(0);
    r.normal = m.shot_type == static_cast<std::int32_t>(launch_monitor::metrics::ShotType::Normal);
    if (const auto& b = m.ball_metrics) {
        BallReport ball;
        ball.launch_angle = b->launch_angle.value_or(0);
        ball.launch_direction = b->launch_direction.value_or(0);
        ball.ball_speed = b->ball_speed.value_or(0);
        ball.spin_axis = b->spin_axis.value_or(0);
        ball.total_spin = b->total_spin.value_or(0);
        // An absent type keeps the default 0, while a present number outside 0 to 3, such as 7,
        // becomes 2.
        if (b->spin_calculation_type) {
            const std::int32_t t = *b->spin_calculation_type;
            ball.spin_calculation = static_cast<std::uint8_t>(t >= 0 && t <= 3 ? t : 2);  // unknown: OTHER
        }
        // The axis splits total spin into two perpendicular parts: 3000 rpm at 30 degrees gives
        // about 2598 backspin and 1500 sidespin. A missing axis counts as 0 and leaves everything
        // as backspin.
        const float a = ball.spin_axis * kDegreesToRadians;
        ball.backspin = ball.total_spin * std::cos(a);
        ball.sidespin = ball.total_spin * std::sin(a);
        r.ball = ball;
    }
    if (const auto& c = m.club_metrics) {
        r.club = ClubReport{c->club_head_speed.value_or(0), c->club_angle_face.value_or(0),
                            c->club_angle_path.value_or(0), c->attack_angle.value_or(0)};
    }
    if (const auto& s = m.swing_metrics) {
        r.swing = SwingReport{s->back_swing_start_time.value_or(0), s->down_swing_start_time.value_or(0),
                              s->impact_time.value_or(0), s->follow_through_end_time.value_or(0)};
    }
    return r;
}

// The order of the tests decides the result when several details are set: metrics hide a state,
// and a usable state hides an error.
SmartEvent from_details(const launch_monitor::AlertDetails& d) {
    if (d.metrics) return smart_event::Shot{shot_report(*d.metrics)};
    // The range is checked before the cast because DeviceState names only 0 to 5. A state of 6
    // falls through to the tests below and ends as Ignored if neither matches.
    if (d.state && d.state->state && *d.state->state >= 0 && *d.state->state <= 5)
        return smart_event::StateChanged{static_cast<DeviceState>(*d.state->state)};
    if (const auto& e = d.error) {
        smart_event::DeviceError out;
        const std::int32_t code = e->code.value_or(0);
        out.code = code >= 1 && code <= 3 ? static_cast<ErrorCode>(code) : ErrorCode::Unknown;
        const std::int32_t severity = e->severity.value_or(0);
        out.severity = static_cast<std::uint8_t>(severity == 1 || severity == 2 ? severity : 0);
        if (e->device_tilt) out.tilt = Tilt{e->device_tilt->roll.value_or(0), e->device_tilt->pitch.value_or(0)};
        return out;
    }
    if (const auto& t = d.tilt_calibration) return smart_event::TiltCalibration{t->status.value_or(0), t->result.value_or(0)};
    return smart_event::Ignored{};
}

}  // namespace

SmartEvent decode_smart(std::span<const std::uint8_t> payload) {
    auto smart = smart::Smart::decode(payload);
    if (!smart) return smart_event::DecodeFailed{std::move(smart.error())};

    // An envelope with event sharing is settled inside this block, so a launch-monitor service in
    // the same payload is not looked at.
    if (const auto& es = smart->event_sharing) {
        if (const auto& sub = es->subscribe_response) {
            const auto fail = static_cast<std::int32_t>(event_sharing::subscribe_response::alert_status_message::Status::Fail);
            // Only the first status counts, in line with the single alert that
            // build_subscribe_request asks for; an empty list means failure.
            return smart_event::SubscribeResult{!sub->alert_status.empty() &&
                                                sub->alert_status.front().subscribe_status != fail};
        }
        if (!es->alert_notification || !es->alert_notification->details) return smart_event::Ignored{};
        return from_details(*es->alert_notification->details);
    }
    const auto& lm = smart->launch_monitor_service;
    if (!lm) return smart_event::Ignored{};
    if (lm->wake_up_response) return smart_event::WakeUpResult{lm->wake_up_response->status.value_or(0)};
    if (lm->shot_config_response) return smart_event::ShotConfigResult{lm->shot_config_response->success.value_or(false)};
    // The service was present but held neither response tested above, unlike Ignored, which here
    // means no service at all.
    return smart_event::OtherService{};
}

}  // namespace palvory::proto
