// decode_smart's rules, in the order they apply, and the three host requests.

#include <gtest/gtest.h>

#include "palvory/src/proto/requests.hpp"
#include "palvory/src/proto/smart.hpp"
#include "palvory/src/proto/smart_event.hpp"
#include "palvory/tests/hex.hpp"

namespace palvory::proto {
namespace {

using namespace smart_event;
using smart::Smart;
using test::hex;
using test::to_hex;

// Each case goes through encoded bytes, so it relies on encode keeping an empty submessage
// present; otherwise the empty service below would look like no service.
SmartEvent decode(const Smart& s) { return decode_smart(s.encode()); }

// The reference points into s and stays usable while s lives and its parents are not emplaced
// again; a second call on the same s would wipe the earlier details.
launch_monitor::AlertDetails& details(Smart& s) {
    return s.event_sharing.emplace().alert_notification.emplace().details.emplace();
}

TEST(DecodeSmart, EnvelopeLevelRules) {
    // No bytes at all is a valid message with no fields, hence ignored rather than failed.
    EXPECT_TRUE(std::holds_alternative<Ignored>(decode_smart({})));
    // These are the tee range bytes of HostRequests with 28 in place of 2d. Field 5 then announces
    // a varint, which takes one 00, and the next 00 would be a tag for field number 0, which
    // protobuf forbids.
    EXPECT_TRUE(std::holds_alternative<DecodeFailed>(decode_smart(hex("b2 02 07 5a 05 28 00 00 20 41"))));

    // Event sharing wins over the launch-monitor service, even when it carries nothing used.
    Smart both;
    // If the launch-monitor service were looked at first, this message would give a WakeUpResult
    // with status 1.
    both.event_sharing.emplace().subscribe_request.emplace();
    both.launch_monitor_service.emplace().wake_up_response.emplace().status = 1;
    EXPECT_TRUE(std::holds_alternative<Ignored>(decode(both)));

    // An alert notification without details (whatever its alert types) is ignored.
    Smart no_details;
    no_details.event_sharing.emplace().alert_notification.emplace().alert_type = {8};
    EXPECT_TRUE(std::holds_alternative<Ignored>(decode(no_details)));

    // A service that is present but has neither a wake-up nor a shot config response falls through
    // to OtherService, even when empty. Unused event sharing gives Ignored instead.
    Smart status_only;
    status_only.launch_monitor_service.emplace().status_response.emplace();
    EXPECT_TRUE(std::holds_alternative<OtherService>(decode(status_only)));
    Smart empty_service;
    empty_service.launch_monitor_service.emplace();
    EXPECT_TRUE(std::holds_alternative<OtherService>(decode(empty_service)));

    // The wake-up response is taken before the config response, whose success is then not
    // reported. std::get throws on another alternative, so a wrong order fails the test.
    Smart wake_and_config;
    auto& lm = wake_and_config.launch_monitor_service.emplace();
    lm.wake_up_response.emplace();
    lm.shot_config_response.emplace().success = true;
    EXPECT_EQ(std::get<WakeUpResult>(decode(wake_and_config)).status, 0);  // absent status: 0

    // An absent success flag reads as false, so a bare response never counts as an accepted
    // configuration.
    Smart config;
    config.launch_monitor_service.emplace().shot_config_response.emplace();
    EXPECT_FALSE(std::get<ShotConfigResult>(decode(config)).success);
    config.launch_monitor_service->shot_config_response->success = true;
    EXPECT_TRUE(std::get<ShotConfigResult>(decode(config)).success);
}

// A response without entries is a failure, but an entry with an unknown status is a success: the
// rule looks for known refusals in the first entry, such as 1, and does not ask for equality with
// 0.
TEST(DecodeSmart, SubscribeResults) {
    Smart s;
    auto& response = s.event_sharing.emplace().subscribe_response.emplace();
    EXPECT_FALSE(std::get<SubscribeResult>(decode(s)).ok);  // no entry
    response.alert_status.push_back({0, std::nullopt});
    response.alert_status.push_back({1, std::nullopt});
    EXPECT_TRUE(std::get<SubscribeResult>(decode(s)).ok);  // only the first entry counts
    response.alert_status.front().subscribe_status = 1;
    EXPECT_FALSE(std::get<SubscribeResult>(decode(s)).ok);
    response.alert_status.front().subscribe_status = 9;
    EXPECT_TRUE(std::get<SubscribeResult>(decode(s)).ok);  // unknown counts as success
}

// The same details are filled step by step, so later checks run with the earlier fields still set.
TEST(DecodeSmart, AlertDetailsRules) {
    Smart s;
    auto& d = details(s);
    EXPECT_TRUE(std::holds_alternative<Ignored>(decode(s)));

    // Neither an unknown number nor an absent one falls back to a default state; both give no
    // event.
    d.state.emplace().state = 6;  // not a state
    EXPECT_TRUE(std::holds_alternative<Ignored>(decode(s)));
    d.state->state.reset();  // a state without a value
    EXPECT_TRUE(std::holds_alternative<Ignored>(decode(s)));
    d.state->state = 3;
    EXPECT_EQ(std::get<StateChanged>(decode(s)).state, DeviceState::Recording);

    // The unusable state stays in place to show that it does not hide the error beside it.
    d.state->state = 6;
    d.error.emplace().code = 4;
    auto error = std::get<DeviceError>(decode(s));
    EXPECT_EQ(error.code, ErrorCode::Unknown);
    EXPECT_EQ(error.severity, 0);
    EXPECT_FALSE(error.tilt.has_value());

    d.metrics.emplace().shot_id = 7;  // metrics win over everything else
    // The error and the state are still set here, so this fails if either is looked at before the
    // metrics.
    auto shot = std::get<Shot>(decode(s)).report;
    EXPECT_EQ(shot.shot_id, 7u);
    EXPECT_FALSE(shot.normal);
    // Parts that were not sent stay absent instead of turning into reports full of zeros.
    EXPECT_FALSE(shot.ball || shot.club || shot.swing);

    Smart cal;
    auto& calibration = details(cal).tilt_calibration.emplace();
    calibration.result = 2;
    // The absent status becomes 0, so the result equals that of the explicit 0 below and a reader
    // cannot tell the two apart.
    EXPECT_EQ(std::get<TiltCalibration>(decode(cal)), (TiltCalibration{0, 2}));
    calibration.status = 0;  // not a value of StatusType: handed on unchanged
    EXPECT_EQ(std::get<TiltCalibration>(decode(cal)), (TiltCalibration{0, 2}));
}

TEST(DecodeSmart, DeviceErrors) {
    struct Case {
        std::optional<std::int32_t> code, severity;
        ErrorCode want_code;
        std::uint8_t want_severity;
    };
    // Codes 1 to 3 have names and the others, or none, become Unknown. Severities 0 to 2 pass; 5
    // becomes 0 and is not clamped to 2. The -1 row needs the range check before narrowing to
    // eight bits, which would turn it into 255.
    const Case cases[] = {
        {std::nullopt, std::nullopt, ErrorCode::Unknown, 0},
        {0, 5, ErrorCode::Unknown, 0},
        {1, 1, ErrorCode::Overheating, 1},
        {2, 2, ErrorCode::RadarSaturation, 2},
        {3, -1, ErrorCode::PlatformTilted, 0},
        {4, 0, ErrorCode::Unknown, 0},
    };
    for (const auto& c : cases) {
        Smart s;
        auto& e = details(s).error.emplace();
        e.code = c.code;
        e.severity = c.severity;
        auto got = std::get<DeviceError>(decode(s));
        EXPECT_EQ(got.code, c.want_code);
        EXPECT_EQ(got.severity, c.want_severity);
    }
    Smart tilted;
    // An error with neither code nor severity is still reported, and its tilt is kept with the
    // angle that was not sent read as 0.
    details(tilted).error.emplace().device_tilt.emplace().roll = 2.5f;
    EXPECT_EQ(std::get<DeviceError>(decode(tilted)).tilt, (Tilt{2.5f, 0.0f}));
    EXPECT_EQ(to_string(ErrorCode::PlatformTilted), "PlatformTilted");
    EXPECT_EQ(to_string(DeviceState::InterferenceTest), "InterferenceTest");
}

TEST(DecodeSmart, ShotReports) {
    Smart s;
    auto& m = details(s).metrics.emplace();
    m.shot_id = 12;
    m.shot_type = 1;
    auto& ball = m.ball_metrics.emplace();
    ball.spin_axis = 10;
    ball.total_spin = 3000;
    ball.ball_speed = 70;
    ball.spin_calculation_type = 3;
    m.club_metrics.emplace().club_head_speed = 45;
    auto& swing = m.swing_metrics.emplace();
    swing.impact_time = 1200;
    swing.end_recording_time = 99;

    auto r = std::get<Shot>(decode(s)).report;
    EXPECT_TRUE(r.normal);
    ASSERT_TRUE(r.ball.has_value());
    // The axis is in degrees and splits the total spin: 3000 * cos(10°) = 2954.42 back and 3000 *
    // sin(10°) = 520.94 side. The tolerance covers the rounding of these two figures.
    EXPECT_NEAR(r.ball->backspin, 2954.42, 0.005);
    EXPECT_NEAR(r.ball->sidespin, 520.94, 0.005);
    EXPECT_EQ(r.ball->spin_calculation, 3);
    EXPECT_EQ(r.ball->ball_speed, 70.0f);
    EXPECT_EQ(r.club, (ClubReport{45, 0, 0, 0}));
    // The end recording time of 99 was sent but appears nowhere in the report, while the impact
    // time of 1200 does.
    EXPECT_EQ(r.swing, (SwingReport{0, 0, 1200, 0}));

    ball.spin_axis = -10;  // a negative axis gives a negative side spin
    EXPECT_NEAR(std::get<Shot>(decode(s)).report.ball->sidespin, -520.94, 0.005);

    m.shot_type = 7;  // unknown type: not normal
    // Assigning an empty value clears the fields but leaves the ball metrics present, so a ball
    // report is still expected. With the axis read as 0, the cosine is 1 and the sine 0: 2500
    // back, 0 side.
    ball = {};
    ball.total_spin = 2500;  // no axis: all spin is back spin
    ball.spin_calculation_type = 9;
    m.club_metrics.reset();
    r = std::get<Shot>(decode(s)).report;
    EXPECT_FALSE(r.normal);
    EXPECT_EQ(r.ball, (BallReport{0, 0, 0, 0, 2500, 2500, 0, 2}));  // unknown calculation: OTHER
    EXPECT_FALSE(r.club.has_value());
    // Absent and unknown differ here: no calculation type gives 0, while the unknown 9 above gave
    // 2.
    ball.spin_calculation_type.reset();
    EXPECT_EQ(std::get<Shot>(decode(s)).report.ball->spin_calculation, 0);  // absent: RATIO
}

TEST(HostRequests, Bytes) {
    // b2 02 is the tag of field 38, length-delimited: 0x32 + (2 << 7) = 306 = 38 * 8 + 2. The
    // inner 1a 00 is field 3 with length 0, so the empty request must still be written.
    EXPECT_EQ(to_hex(build_wakeup_request()), "b2 02 02 1a 00");
    // Three nested messages, of 6, 4 and 2 bytes, end in 08 08: field 1 as a varint holding 8, the
    // alert type asked for.
    EXPECT_EQ(to_hex(build_subscribe_request()), "f2 01 06 0a 04 0a 02 08 08");
    launch_monitor::ShotConfigRequest config;
    config.tee_range = 10;
    // 2d is field 5 as a fixed 32-bit value, and 00 00 20 41 is 10.0f with its low byte first.
    EXPECT_EQ(to_hex(build_shot_config_request(config)), "b2 02 07 5a 05 2d 00 00 20 41");
    // Temperature is set last but written first, being field 1. Its five bytes raise both lengths,
    // from 7 to 12 and from 5 to 10.
    config.temperature = 1;  // present floats in field order
    EXPECT_EQ(to_hex(build_shot_config_request(config)), "b2 02 0c 5a 0a 0d 00 00 80 3f 2d 00 00 20 41");
}

}  // namespace
}  // namespace palvory::proto
