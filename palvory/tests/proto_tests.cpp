// The protocol-buffer schema and its wire codec. The byte strings marked "protoc" were made
// by protoc --encode from an equivalent .proto, so they check the codec against the
// reference implementation, not against itself.

#include <gtest/gtest.h>

#include "palvory/src/proto/enums.hpp"
#include "palvory/src/proto/smart.hpp"
#include "palvory/tests/hex.hpp"

namespace palvory::proto {
namespace {

using smart::Smart;
using test::Bytes;
using test::hex;
using test::to_hex;

// protoc: a shot alert with every ball, club and swing field and alert_type 8.
const Bytes kShotAlert = hex(
    "f2 01 52 1a 50 08 08 ca 3e 4b 12 49 08 2a 10 01 1a 1d 0d 00 00 48 41 15 00 00 10 c0 1d 00 00 8c 42"
    " 25 00 00 20 41 2d 00 80 3b 45 30 03 38 01 22 14 0d 00 00 3e 42 15 00 00 c0 3f 1d 00 00 40 c0 25"
    " 00 00 88 c0 2a 0e 08 64 10 84 07 18 b0 09 20 dc 0b 28 d0 0f");

Smart decoded(const Bytes& bytes) {
    auto s = Smart::decode(bytes);
    EXPECT_TRUE(s.has_value()) << s.error().text();
    return s ? *s : Smart{};
}

TEST(ProtoCodec, ShotAlertMatchesProtoc) {
    const Smart s = decoded(kShotAlert);
    ASSERT_TRUE(s.event_sharing && s.event_sharing->alert_notification);
    const auto& n = *s.event_sharing->alert_notification;
    EXPECT_EQ(n.alert_type, std::vector<std::int32_t>{8});
    ASSERT_TRUE(n.details && n.details->metrics);
    const auto& m = *n.details->metrics;
    EXPECT_EQ(m.shot_id, 42u);
    EXPECT_EQ(m.shot_type, 1);
    EXPECT_EQ(m.ball_metrics->launch_direction, -2.25f);
    EXPECT_EQ(m.ball_metrics->total_spin, 3000.0f);
    EXPECT_EQ(m.ball_metrics->golf_ball_type, 1);
    EXPECT_EQ(m.club_metrics->attack_angle, -4.25f);
    EXPECT_EQ(m.swing_metrics->end_recording_time, 2000u);
    EXPECT_FALSE(s.launch_monitor_service.has_value());

    // Written back in field order, with the two-byte key CA 3E for field 1001.
    EXPECT_EQ(to_hex(s.encode()), to_hex(kShotAlert));
}

TEST(ProtoCodec, OtherProtocVectorsRoundTrip) {
    const Bytes vectors[] = {
        // wake-up status -1: a negative enum number takes ten bytes
        hex("b2 02 0d 22 0b 08 ff ff ff ff ff ff ff ff ff 01"),
        // subscribe response: SUCCESS for LAUNCH_MONITOR, then FAIL
        hex("f2 01 0e 12 0c 0a 06 08 00 12 02 08 08 0a 02 08 01"),
        // error PlatformTilted, serious, roll 2.3, pitch -1.5
        hex("f2 01 17 1a 15 ca 3e 12 1a 10 08 03 10 01 1a 0a 0d 33 33 13 40 15 00 00 c0 bf"),
    };
    for (const auto& v : vectors) EXPECT_EQ(to_hex(decoded(v).encode()), to_hex(v));
    EXPECT_EQ(decoded(vectors[0]).launch_monitor_service->wake_up_response->status, -1);
    const Smart subscribed = decoded(vectors[1]);
    const auto& statuses = subscribed.event_sharing->subscribe_response->alert_status;
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1].subscribe_status, 1);
    EXPECT_FALSE(statuses[1].type.has_value());
}

TEST(ProtoCodec, PresenceUnknownFieldsAndBothServices) {
    const Smart empty = decoded({});
    EXPECT_FALSE(empty.event_sharing || empty.launch_monitor_service);
    EXPECT_TRUE(empty.encode().empty());

    // Both services, with unknown fields of every wire type around and inside them: field 31
    // (varint), 40 (fixed64), 41 (a group holding a varint), 13 in the service (fixed32).
    const Bytes both = hex("f8 01 05  f2 01 02 0a 00  c1 02 01 02 03 04 05 06 07 08  cb 02 08 01 cc 02"
                           "  b2 02 09 6d 01 02 03 04 22 02 08 07");
    const Smart s = decoded(both);
    ASSERT_TRUE(s.event_sharing && s.launch_monitor_service);
    EXPECT_TRUE(s.event_sharing->subscribe_request.has_value());
    EXPECT_EQ(s.launch_monitor_service->wake_up_response->status, 7);
    EXPECT_EQ(to_hex(s.encode()), "f2 01 02 0a 00 b2 02 04 22 02 08 07");

    // An empty message as a field: the key and length 0.
    Smart request;
    request.launch_monitor_service.emplace().status_request.emplace();
    EXPECT_EQ(to_hex(request.encode()), "b2 02 02 0a 00");
}

TEST(ProtoCodec, EnumNumbersSurviveAndTexts) {
    using launch_monitor::wake_up_response::ResponseStatus;
    const Smart s = decoded(hex("b2 02 04 22 02 08 07"));
    EXPECT_EQ(s.launch_monitor_service->wake_up_response->status, 7);
    EXPECT_EQ(text_of<ResponseStatus>(7), "7");
    EXPECT_EQ(text_of<ResponseStatus>(1), "AlreadyAwake");
    EXPECT_EQ(name(event_sharing::AlertType::BluetoothClassicStateChange), "BluetoothClassicStateChange");
    EXPECT_EQ(from_schema_name<event_sharing::AlertType>("LAUNCH_MONITOR"), event_sharing::AlertType::LaunchMonitor);
    EXPECT_FALSE(from_schema_name<event_sharing::AlertType>("LaunchMonitor").has_value());
    EXPECT_FALSE(from_number<launch_monitor::calibration_status::StatusType>(0).has_value());
    EXPECT_FALSE(from_number<launch_monitor::reset_tilt_calibration_response::Status>(0).has_value());
    EXPECT_EQ(text_of<launch_monitor::calibration_status::StatusType>(0), "0");
    EXPECT_EQ(text_of<launch_monitor::state::StateType>(-3), "-3");
}

TEST(ProtoCodec, RequiredFieldsAlwaysWrittenAndReadAsZero) {
    event_sharing::ActivityAlertDetails details;
    details.sport_type.emplace();  // both required fields 0
    EXPECT_EQ(to_hex(codec::encode(details)), "2a 04 08 00 10 00");

    auto partial = codec::decode<event_sharing::ActivityAlertDetails>(hex("2a 02 10 05"));
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->sport_type->sport_fit_type, 0u);
    EXPECT_EQ(partial->sport_type->sport_fit_sub_type, 5u);

    // A subscribe status entry without its required status reads as SUCCESS (0).
    const Smart s = decoded(hex("f2 01 06 12 04 0a 02 12 00"));
    EXPECT_EQ(s.event_sharing->subscribe_response->alert_status.at(0).subscribe_status, 0);
}

TEST(ProtoCodec, PackedAndUnpackedRepeatedFields) {
    const Bytes unpacked = hex("f2 01 06 1a 04 08 08 08 0d");
    const Bytes packed = hex("f2 01 06 1a 04 0a 02 08 0d");
    EXPECT_EQ(decoded(packed), decoded(unpacked));
    EXPECT_EQ(decoded(packed).event_sharing->alert_notification->alert_type, (std::vector<std::int32_t>{8, 13}));
    EXPECT_EQ(to_hex(decoded(packed).encode()), to_hex(unpacked));
    // Both forms in one message append in order.
    EXPECT_EQ(decoded(hex("f2 01 07 1a 05 08 01 0a 01 02")).event_sharing->alert_notification->alert_type,
              (std::vector<std::int32_t>{1, 2}));
}

TEST(ProtoCodec, RepeatedOccurrencesMergeOrOverwrite) {
    // wake_up_response twice: the nested message is merged; status twice: the last wins.
    const Smart s = decoded(hex("b2 02 08 22 02 08 01 22 02 08 02"));
    EXPECT_EQ(s.launch_monitor_service->wake_up_response->status, 2);
    // The service itself twice: fields from both occurrences survive.
    const Smart t = decoded(hex("b2 02 04 22 02 08 01  b2 02 04 62 02 08 01"));
    EXPECT_EQ(t.launch_monitor_service->wake_up_response->status, 1);
    EXPECT_EQ(t.launch_monitor_service->shot_config_response->success, true);
}

TEST(ProtoCodec, MalformedInputFails) {
    Bytes deep;  // 101 nested unknown groups
    for (int i = 0; i < 101; ++i) deep.push_back(0x0b);
    for (int i = 0; i < 101; ++i) deep.push_back(0x0c);
    Bytes deep_ok(deep.begin() + 1, deep.end() - 1);  // 100 levels are allowed

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"truncated varint", hex("b2")},
        {"varint longer than ten bytes", hex("f8 01 ff ff ff ff ff ff ff ff ff ff 01")},
        {"key beyond 32 bits", hex("f8 ff ff ff ff 01 00")},
        {"field number 0", hex("00 00")},
        {"wire type 6", hex("0e")},
        {"wire type 7", hex("0f 00")},
        {"length past the end", hex("b2 02 05 22 02 08")},
        {"unexpected end-group key", hex("0c")},
        {"mismatched end-group key", hex("0b 14")},
        {"group without end", hex("0b 08 01")},
        {"float as varint", hex("b2 02 07 5a 05 28 00 00 20 41")},
        {"message field as varint", hex("f0 01 01")},
        {"enum as fixed32", hex("b2 02 07 22 05 0d 00 00 00 00")},
        {"packed element truncated", hex("f2 01 06 1a 04 0a 02 08 88")},
        {"truncated fixed32", hex("b2 02 05 5a 03 2d 00 00")},
        {"nesting deeper than 100", deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Smart::decode(c.bytes).has_value());
    }
    EXPECT_TRUE(Smart::decode(deep_ok).has_value());
    EXPECT_TRUE(Smart::decode(hex("f8 01 ff ff ff ff ff ff ff ff ff 01")).has_value());  // ten bytes

    // The failure names the chain of messages and fields it happened in.
    auto e = Smart::decode(hex("f2 01 09 1a 07 ca 3e 04 12 02 08 ff"));
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().text(),
              "Smart.event_sharing: EventSharingService.alert_notification: AlertNotification.details: "
              "AlertDetails.metrics: Metrics.shot_id: truncated varint");
    e = Smart::decode(hex("b2 02 07 5a 05 28 00 00 20 41"));
    EXPECT_EQ(e.error().text(),
              "Smart.launch_monitor_service: Service.shot_config_request: ShotConfigRequest.tee_range: "
              "invalid wire type varint for this field");
}

}  // namespace
}  // namespace palvory::proto
