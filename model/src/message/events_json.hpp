/*
 * Tells the JSON layer how the application's own events are laid out and which kind word selects
 * which alternative of the event variant. The record tables pair a JSON key with a member and say
 * whether the key may be missing. The tag table holds the words and, beside them, the record
 * names, both in the variant's order, so a new alternative needs an entry at the same position in
 * both arrays.
 */
#pragma once
// The JSON form of bus events: one object whose "kind" word names the event, followed by
// the event's fields.

#include <array>
#include <string_view>
#include <tuple>

#include "json/src/record.hpp"
#include "json/src/tagged.hpp"
#include "model/src/event_json.hpp"
#include "model/src/game_state_json.hpp"
#include "model/src/message/config_action_codec.hpp"
#include "model/src/message/events.hpp"
#include "orvane/src/message_json.hpp"

template <>
struct json::RecordFields<wrenfold::message::PlayerInfo> {
    static constexpr std::string_view name = "struct variant WrenfoldEvent::PlayerInfo";
    static constexpr auto fields() {
        using R = wrenfold::message::PlayerInfo;
        // The inner record sits under its own key beside the kind word; its fields are not spread
        // into the event's object.
        return std::tuple{json::required("player_info", &R::player_info)};
    }
};

template <>
struct json::RecordFields<wrenfold::message::ClubInfo> {
    static constexpr std::string_view name = "struct variant WrenfoldEvent::ClubInfo";
    static constexpr auto fields() {
        using R = wrenfold::message::ClubInfo;
        return std::tuple{json::required("club_info", &R::club_info)};
    }
};

template <>
struct json::RecordFields<wrenfold::message::ConfigCommand> {
    static constexpr std::string_view name = "struct variant WrenfoldEvent::ConfigCommand";
    static constexpr auto fields() {
        using R = wrenfold::message::ConfigCommand;
        // A command may come without a request id, but not without an action, since there would be
        // nothing to carry out.
        return std::tuple{json::optional("request_id", &R::request_id), json::required("action", &R::action)};
    }
};

// Compiled once (events.cpp), beside the command's special members.
template <>
struct json::Codec<wrenfold::message::ConfigCommand> {
    // This specialization replaces the generic codec for the command, so it has to be visible
    // before the first use that would instantiate the generic one. The field table above still
    // supplies the keys.
    static bool read(Cursor& c, wrenfold::message::ConfigCommand& out);
    static void write(Writer& w, const wrenfold::message::ConfigCommand& v);
};

template <>
struct json::RecordFields<wrenfold::message::ConfigOutcome> {
    static constexpr std::string_view name = "struct variant WrenfoldEvent::ConfigOutcome";
    static constexpr auto fields() {
        using R = wrenfold::message::ConfigOutcome;
        // A missing list reads as empty, and an empty list is left out when writing. An outcome
        // that restarted one actor and did nothing else carries the restarted list and neither of
        // the other two.
        return std::tuple{json::optional("request_id", &R::request_id),
                          json::defaulted("restarted", &R::restarted).skip_when_empty(),
                          json::defaulted("stopped", &R::stopped).skip_when_empty(),
                          json::defaulted("started", &R::started).skip_when_empty()};
    }
};

template <>
struct json::RecordFields<wrenfold::message::ActorStatus> {
    static constexpr std::string_view name = "struct variant WrenfoldEvent::ActorStatus";
    static constexpr auto fields() {
        using R = wrenfold::message::ActorStatus;
        // The status must be given, while a missing telemetry key reads as an empty map. Unlike
        // the lists of an outcome, the map is not marked to be skipped when empty.
        return std::tuple{json::required("status", &R::status), json::defaulted("telemetry", &R::telemetry)};
    }
};

template <>
struct json::TaggedWords<wrenfold::message::WrenfoldEvent> {
    static constexpr std::string_view name = "internally tagged enum WrenfoldEvent";
    static constexpr std::string_view tag = "kind";
    // The position is the variant index: config_command stands at 10, as ConfigCommand does in
    // WrenfoldEvent. Two swapped words would each select the other's record. The size is written
    // out, so a fourteenth word would not compile, but a forgotten one would quietly leave an
    // empty word at the end.
    static constexpr std::array<std::string_view, 13> words{
        "shot_trigger", "ball_flight", "club_path", "face_impact", "shot_finished",
        "device_telemetry", "alert", "set_detection_mode", "player_info", "club_info",
        "config_command", "config_outcome", "actor_status"};
    // The device events are the shot protocol's records, named here after this variant.
    static constexpr std::array<std::string_view, 13> names{
        "struct variant WrenfoldEvent::ShotTrigger",      "struct variant WrenfoldEvent::BallFlight",
        "struct variant WrenfoldEvent::ClubPath",         "struct variant WrenfoldEvent::FaceImpact",
        "struct variant WrenfoldEvent::ShotFinished",     "struct variant WrenfoldEvent::DeviceTelemetry",
        "struct variant WrenfoldEvent::Alert",            "struct variant WrenfoldEvent::SetDetectionMode",
        "struct variant WrenfoldEvent::PlayerInfo",       "struct variant WrenfoldEvent::ClubInfo",
        "struct variant WrenfoldEvent::ConfigCommand",    "struct variant WrenfoldEvent::ConfigOutcome",
        "struct variant WrenfoldEvent::ActorStatus"};
};
