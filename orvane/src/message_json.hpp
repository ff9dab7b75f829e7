/*
 * Tells the JSON library how events, protocol messages and the envelope map to objects. A
 * RecordFields specialisation pairs JSON keys with struct members, and a TaggedWords
 * specialisation links the tag word to an alternative of the variant. The order of a fields()
 * tuple matters: it sets the order of writing, the positions in the array form, and which of
 * several missing fields is reported first. The name strings end up in error texts after
 * "expected", so changing one changes those messages.
 */
#pragma once
// The JSON form of the shot protocol's messages: events and protocol messages are objects
// tagged by "kind", the enumerations their lower-case words.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "json/src/enumeration.hpp"
#include "json/src/record.hpp"
#include "json/src/tagged.hpp"
#include "orvane/src/box_json.hpp"
#include "orvane/src/enums_json.hpp"
#include "orvane/src/message.hpp"
#include "orvane/src/types_json.hpp"

// Device events. Each is named after the variant it stands in (TaggedWords::names).

template <>
struct json::RecordFields<orvane::message::event::ShotTrigger> {
    static constexpr std::string_view name = "struct variant VnpEvent::ShotTrigger";
    static constexpr auto fields() {
        using R = orvane::message::event::ShotTrigger;
        // The tag is not listed among the fields; TaggedWords supplies it, giving
        // {"kind":"shot_trigger","key":{...}}.
        return std::tuple{json::required("key", &R::key)};
    }
};

template <>
struct json::RecordFields<orvane::message::event::BallFlight> {
    static constexpr std::string_view name = "struct variant VnpEvent::BallFlight";
    static constexpr auto fields() {
        using R = orvane::message::event::BallFlight;
        // Two required fields also fix the length of the array form: ["ball_flight",["a",1]] holds
        // one element after the word and is refused, because 2 are expected.
        return std::tuple{json::required("key", &R::key), json::required("ball", &R::ball)};
    }
};

template <>
struct json::RecordFields<orvane::message::event::ClubPath> {
    static constexpr std::string_view name = "struct variant VnpEvent::ClubPath";
    static constexpr auto fields() {
        using R = orvane::message::event::ClubPath;
        // "club" must be present and must not be null, yet {} is accepted because each field of
        // ClubData is optional.
        return std::tuple{json::required("key", &R::key), json::required("club", &R::club)};
    }
};

template <>
struct json::RecordFields<orvane::message::event::FaceImpact> {
    static constexpr std::string_view name = "struct variant VnpEvent::FaceImpact";
    static constexpr auto fields() {
        using R = orvane::message::event::FaceImpact;
        // Leaving out "impact" is an error even when nothing was measured; the offsets inside it
        // are what may be absent.
        return std::tuple{json::required("key", &R::key), json::required("impact", &R::impact)};
    }
};

template <>
struct json::RecordFields<orvane::message::event::ShotFinished> {
    static constexpr std::string_view name = "struct variant VnpEvent::ShotFinished";
    static constexpr auto fields() {
        using R = orvane::message::event::ShotFinished;
        return std::tuple{json::required("key", &R::key)};
    }
};

template <>
struct json::RecordFields<orvane::message::event::DeviceTelemetry> {
    static constexpr std::string_view name = "struct variant VnpEvent::DeviceTelemetry";
    static constexpr auto fields() {
        using R = orvane::message::event::DeviceTelemetry;
        // With no required field, {"kind":"device_telemetry"} alone is valid. An empty telemetry
        // map is not the same as an absent one: "telemetry":{} is written back as {}.
        return std::tuple{json::optional("manufacturer", &R::manufacturer), json::optional("model", &R::model),
                          json::optional("firmware", &R::firmware), json::optional("telemetry", &R::telemetry)};
    }
};

template <>
struct json::RecordFields<orvane::message::event::Alert> {
    static constexpr std::string_view name = "struct variant VnpEvent::Alert";
    static constexpr auto fields() {
        using R = orvane::message::event::Alert;
        // Severity stands first, so an alert lacking both fields is reported as missing
        // `severity`.
        return std::tuple{json::required("severity", &R::severity), json::required("message", &R::message)};
    }
};

template <>
struct json::RecordFields<orvane::message::event::Unknown> {
    static constexpr std::string_view name = "unit variant VnpEvent::Unknown";
    // With no fields to hold them, the members of an unrecognised event are dropped:
    // {"kind":"club_info","club":"7i"} is written back as {"kind":"unknown"}.
    static constexpr auto fields() { return std::tuple<>{}; }
};

// Protocol messages.

template <>
struct json::RecordFields<orvane::message::protocol::Start> {
    static constexpr std::string_view name = "struct variant VnpProtocolMessage::Start";
    static constexpr auto fields() {
        using R = orvane::message::protocol::Start;
        // "version" is a list here and may be empty, but a bare string is refused. A null "name"
        // reads as absent and is then left out on writing.
        return std::tuple{json::required("version", &R::version), json::optional("name", &R::name)};
    }
};

template <>
struct json::RecordFields<orvane::message::protocol::Init> {
    static constexpr std::string_view name = "struct variant VnpProtocolMessage::Init";
    static constexpr auto fields() {
        using R = orvane::message::protocol::Init;
        // Same key as in Start but a single string, so the two records cannot share one
        // description.
        return std::tuple{json::required("version", &R::version)};
    }
};

template <>
struct json::RecordFields<orvane::message::protocol::Alert> {
    static constexpr std::string_view name = "struct variant VnpProtocolMessage::Alert";
    static constexpr auto fields() {
        using R = orvane::message::protocol::Alert;
        // Same keys and tag word as the device event's alert; the presence of the envelope around
        // it decides which of the two is read.
        return std::tuple{json::required("severity", &R::severity), json::required("message", &R::message)};
    }
};

template <>
struct json::RecordFields<orvane::message::protocol::SetDetectionMode> {
    static constexpr std::string_view name = "struct variant VnpProtocolMessage::SetDetectionMode";
    static constexpr auto fields() {
        using R = orvane::message::protocol::SetDetectionMode;
        // Both may be missing or null, and {"kind":"set_detection_mode"} is still a valid message
        // that changes nothing.
        return std::tuple{json::optional("mode", &R::mode), json::optional("handed", &R::handed)};
    }
};

template <>
struct json::RecordFields<orvane::message::protocol::Unknown> {
    static constexpr std::string_view name = "unit variant VnpProtocolMessage::Unknown";
    static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct json::RecordFields<orvane::message::VnpEnvelope> {
    static constexpr std::string_view name = "struct VnpEnvelope";
    static constexpr auto fields() {
        using R = orvane::message::VnpEnvelope;
        // Writing puts "device" first whatever order the input had. The event is itself a tagged
        // object, read through the TaggedWords of VnpEvent.
        return std::tuple{json::required("device", &R::device), json::required("event", &R::event)};
    }
};

template <>
struct json::TaggedWords<orvane::message::VnpEvent> {
    static constexpr std::string_view name = "internally tagged enum VnpEvent";
    static constexpr std::string_view tag = "kind";
    // Must stay in the order of the alternatives of VnpEvent: "ball_flight" at index 1 stands for
    // event::BallFlight, the alternative at index 1. Swapping two words would compile and mislabel
    // events.
    static constexpr std::array<std::string_view, 8> words{"shot_trigger",  "ball_flight",      "club_path", "face_impact",
                                                           "shot_finished", "device_telemetry", "alert",     "unknown"};
    // Index of event::Unknown in the variant, chosen for a word that is not in the list. It has to
    // move if an alternative is inserted before Unknown.
    static constexpr std::size_t fallback = 7;
    static constexpr std::string_view fallback_word = "unknown";
};

template <>
struct json::TaggedWords<orvane::message::VnpProtocolMessage> {
    static constexpr std::string_view name = "internally tagged enum VnpProtocolMessage";
    static constexpr std::string_view tag = "kind";
    // Parallel to the alternatives of VnpProtocolMessage, index by index. Matching is exact, so
    // "Start" is not "start" and falls back to unknown.
    static constexpr std::array<std::string_view, 5> words{"start", "init", "alert", "set_detection_mode", "unknown"};
    // Position of protocol::Unknown; a tag that is missing or not a string is still an error and
    // does not land here.
    static constexpr std::size_t fallback = 4;
    static constexpr std::string_view fallback_word = "unknown";
};
