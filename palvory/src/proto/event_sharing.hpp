/*
 * Describes the event-sharing messages as plain structs, each with a kName and a fields() tuple
 * that binds protobuf field numbers and names to members. EventSharingService is the outer message
 * and holds the requests, responses and notifications as optional parts. A subscription goes out
 * as a list of AlertMessage entries, and the response carries a status for alerts in the same
 * form. Launch-monitor data is reached through alert_notification and then its details, which come
 * from launch_monitor.hpp. Optional members keep an absent field distinct from one sent as zero.
 */
#pragma once
// The event-sharing service: the alert subscription, the alert notifications that carry the
// launch monitor's alert details, and the alert-support messages.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "palvory/src/proto/codec.hpp"
#include "palvory/src/proto/enums.hpp"
#include "palvory/src/proto/launch_monitor.hpp"

namespace palvory::proto::event_sharing {

using codec::field;

// Used in both directions: as an entry in SubscribeRequest and inside AlertStatusMessage. A
// launch-monitor subscription sets type to 8, which protobuf encodes as 08 08: the key for field 1
// as a varint, then the value.
struct AlertMessage {
    static constexpr std::string_view kName = "AlertMessage";
    std::optional<std::int32_t> type;  // AlertType
    std::optional<std::uint32_t> interval;
    static constexpr auto fields() {
        // The numbers are the wire contract and must stay as they are; the order in the tuple is
        // not what identifies a field. The name strings are written by hand, so the compiler will
        // not notice if one no longer matches its member.
        return std::tuple{field(1, "type", &AlertMessage::type), field(2, "interval", &AlertMessage::interval)};
    }
    friend bool operator==(const AlertMessage&, const AlertMessage&) = default;
};

struct SubscribeRequest {
    static constexpr std::string_view kName = "SubscribeRequest";
    // An empty vector is the only form of "no alerts", since a repeated field has no separate
    // presence flag. Order counts in operator==.
    std::vector<AlertMessage> alerts;
    std::optional<std::uint32_t> target_distance;
    static constexpr auto fields() {
        return std::tuple{field(1, "alerts", &SubscribeRequest::alerts),
                          field(2, "target_distance", &SubscribeRequest::target_distance)};
    }
    friend bool operator==(const SubscribeRequest&, const SubscribeRequest&) = default;
};

namespace subscribe_response {
struct AlertStatusMessage {
    static constexpr std::string_view kName = "AlertStatusMessage";
    // Being a plain integer, this cannot show absence, and its initial 0 equals Status::Success. A
    // failure has to be set explicitly to 1.
    std::int32_t subscribe_status = 0;  // required; alert_status_message::Status
    // Holds a whole AlertMessage, not a number; the alert type itself is at type->type, and both
    // levels may be absent.
    std::optional<AlertMessage> type;
    static constexpr auto fields() {
        return std::tuple{field(1, "subscribe_status", &AlertStatusMessage::subscribe_status),
                          field(2, "type", &AlertStatusMessage::type)};
    }
    friend bool operator==(const AlertStatusMessage&, const AlertStatusMessage&) = default;
};
}  // namespace subscribe_response

struct SubscribeResponse {
    static constexpr std::string_view kName = "SubscribeResponse";
    std::vector<subscribe_response::AlertStatusMessage> alert_status;
    static constexpr auto fields() { return std::tuple{field(1, "alert_status", &SubscribeResponse::alert_status)}; }
    friend bool operator==(const SubscribeResponse&, const SubscribeResponse&) = default;
};

// Both members are plain integers, so presence is expressed one level up, by the optional<Sport>
// in ActivityAlertDetails.
struct Sport {
    static constexpr std::string_view kName = "Sport";
    std::uint32_t sport_fit_type = 0;      // required
    std::uint32_t sport_fit_sub_type = 0;  // required
    static constexpr auto fields() {
        return std::tuple{field(1, "sport_fit_type", &Sport::sport_fit_type),
                          field(2, "sport_fit_sub_type", &Sport::sport_fit_sub_type)};
    }
    friend bool operator==(const Sport&, const Sport&) = default;
};

struct ActivityAlertDetails {
    static constexpr std::string_view kName = "ActivityAlertDetails";
    std::optional<std::uint32_t> total_distance;
    std::optional<std::uint32_t> total_time;
    std::optional<std::uint32_t> lap_time;
    std::optional<std::uint32_t> average_pace;
    std::optional<Sport> sport_type;
    std::optional<std::uint32_t> est_finish_time;
    std::optional<std::uint32_t> lap_number;
    std::optional<std::uint32_t> session_dist;
    std::optional<std::uint32_t> session_time;
    std::optional<std::uint32_t> local_time;
    std::optional<Sport> last_sport_type;
    std::optional<std::uint32_t> interval_dist;
    std::optional<std::uint32_t> interval_time;
    static constexpr auto fields() {
        using A = ActivityAlertDetails;
        // The two Sport members share a type but not a number: 5 is sport_type and 11 is
        // last_sport_type. Swapping their pointers would still compile.
        return std::tuple{field(1, "total_distance", &A::total_distance), field(2, "total_time", &A::total_time),
                          field(3, "lap_time", &A::lap_time), field(4, "average_pace", &A::average_pace),
                          field(5, "sport_type", &A::sport_type), field(6, "est_finish_time", &A::est_finish_time),
                          field(7, "lap_number", &A::lap_number), field(8, "session_dist", &A::session_dist),
                          field(9, "session_time", &A::session_time), field(10, "local_time", &A::local_time),
                          field(11, "last_sport_type", &A::last_sport_type),
                          field(12, "interval_dist", &A::interval_dist), field(13, "interval_time", &A::interval_time)};
    }
    friend bool operator==(const ActivityAlertDetails&, const ActivityAlertDetails&) = default;
};

struct AlertNotification {
    static constexpr std::string_view kName = "AlertNotification";
    // One notification can list several alert types, so look for LaunchMonitor (8) among the
    // elements and do not assume it comes first.
    std::vector<std::int32_t> alert_type;  // AlertType, repeated
    std::optional<ActivityAlertDetails> activity_details;
    // The key is (1001 << 3) | 2 = 8010. Its low seven bits, 4A, gain the continuation bit and
    // become CA; the remaining 62 is 3E.
    std::optional<launch_monitor::AlertDetails> details;  // field 1001, key CA 3E
    static constexpr auto fields() {
        return std::tuple{field(1, "alert_type", &AlertNotification::alert_type),
                          field(2, "activity_details", &AlertNotification::activity_details),
                          field(1001, "details", &AlertNotification::details)};
    }
    friend bool operator==(const AlertNotification&, const AlertNotification&) = default;
};

// Carries no data, so its presence in EventSharingService is the whole request, and two instances
// always compare equal.
struct AlertSupportRequest {
    static constexpr std::string_view kName = "AlertSupportRequest";
    static constexpr auto fields() { return std::tuple<>{}; }
    friend bool operator==(const AlertSupportRequest&, const AlertSupportRequest&) = default;
};

// Nothing in the struct ties the lengths of the two vectors together, so compare their sizes
// before pairing elements by index.
struct AlertSupportResponse {
    static constexpr std::string_view kName = "AlertSupportResponse";
    std::vector<std::int32_t> supported_alerts;  // AlertType
    std::vector<std::uint32_t> version_num;
    static constexpr auto fields() {
        return std::tuple{field(1, "supported_alerts", &AlertSupportResponse::supported_alerts),
                          field(2, "version_num", &AlertSupportResponse::version_num)};
    }
    friend bool operator==(const AlertSupportResponse&, const AlertSupportResponse&) = default;
};

// Nothing here makes the members exclusive, so a reader should test each one and not stop at the
// first that is set. Each level below is optional too: reaching a ball speed means checking
// alert_notification, details, metrics, ball_metrics and ball_speed in turn.
struct EventSharingService {
    static constexpr std::string_view kName = "EventSharingService";
    std::optional<SubscribeRequest> subscribe_request;
    std::optional<SubscribeResponse> subscribe_response;
    std::optional<AlertNotification> alert_notification;
    std::optional<AlertSupportRequest> support_request;
    std::optional<AlertSupportResponse> support_response;
    static constexpr auto fields() {
        using E = EventSharingService;
        return std::tuple{field(1, "subscribe_request", &E::subscribe_request),
                          field(2, "subscribe_response", &E::subscribe_response),
                          field(3, "alert_notification", &E::alert_notification),
                          field(4, "support_request", &E::support_request),
                          field(5, "support_response", &E::support_response)};
    }
    friend bool operator==(const EventSharingService&, const EventSharingService&) = default;
};

}  // namespace palvory::proto::event_sharing
