/*
 * Describes the shot and the actor states to the JSON library as tables of words and fields, which
 * its generic reader and writer work from.
 */
#pragma once
// The JSON form of the assembled shot and of the actors' connection states.

#include <array>
#include <string_view>
#include <tuple>

#include "json/src/enumeration.hpp"
#include "json/src/record.hpp"
#include "model/src/event.hpp"
#include "orvane/src/types_json.hpp"

template <>
struct json::EnumWords<wrenfold::event::ActorStatus> {
    static constexpr std::string_view name = "enum ActorStatus";
    // The words stand in the order of the enumerators, so both lists must change together.
    static constexpr std::array<std::string_view, 4> words{"starting", "disconnected", "connected", "reconnecting"};
};

template <>
struct json::RecordFields<wrenfold::event::ShotData> {
    static constexpr std::string_view name = "struct ShotData";
    static constexpr auto fields() {
        using R = wrenfold::event::ShotData;
        // Only the shot number is required; the actor has a default and each part may be missing.
        return std::tuple{json::defaulted("actor", &R::actor),
                          json::required("shot_number", &R::shot_number),
                          json::optional("ball", &R::ball),
                          json::optional("club", &R::club),
                          json::optional("impact", &R::impact)};
    }
};
