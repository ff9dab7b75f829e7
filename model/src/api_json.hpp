/*
 * Lists, for each REST record, its JSON keys, the members they fill and what happens when a key is
 * absent. Code that has the codec read or write one of these records must include this first,
 * since a template specialisation has to be declared before its first use.
 */
#pragma once
// The JSON form of the REST records.

#include <string_view>
#include <tuple>

#include "json/src/record.hpp"
#include "model/src/api.hpp"
#include "model/src/config/values_json.hpp"
#include "model/src/event_json.hpp"

template <>
struct json::RecordFields<wrenfold::api::ActorStatusResponse> {
    static constexpr std::string_view name = "struct ActorStatusResponse";
    static constexpr auto fields() {
        using R = wrenfold::api::ActorStatusResponse;
        // Only the status must be present: without a name or telemetry the record still reads,
        // with those left empty.
        return std::tuple{json::defaulted("name", &R::name),
                          json::required("status", &R::status),
                          json::defaulted("telemetry", &R::telemetry)};
    }
};

template <>
struct json::RecordFields<wrenfold::api::StatusResponse> {
    static constexpr std::string_view name = "struct StatusResponse";
    static constexpr auto fields() {
        using R = wrenfold::api::StatusResponse;
        return std::tuple{json::defaulted("actors", &R::actors),
                          json::optional("mode", &R::mode).null_when_absent()};
    }
};

template <>
struct json::RecordFields<wrenfold::api::PostSettingsResponse> {
    static constexpr std::string_view name = "struct PostSettingsResponse";
    static constexpr auto fields() {
        using R = wrenfold::api::PostSettingsResponse;
        // Leaving a key out when writing works only because it is defaulted when reading: "{}"
        // reads back as two empty lists.
        return std::tuple{json::defaulted("restarted", &R::restarted).skip_when_empty(),
                          json::defaulted("stopped", &R::stopped).skip_when_empty()};
    }
};

template <>
struct json::RecordFields<wrenfold::api::ModeRequest> {
    static constexpr std::string_view name = "struct ModeRequest";
    static constexpr auto fields() {
        using R = wrenfold::api::ModeRequest;
        // Required although the member has a default, so a body of "{}" is an error and not a
        // silent choice of Full.
        return std::tuple{json::required("mode", &R::mode)};
    }
};
