/*
 * Gives the JSON layer, through one trait specialization per enum, a type name and the table of
 * words that stand for its values.
 */
#pragma once
// The words of the shot protocol's enumerations in JSON.

#include <array>
#include <string_view>

#include "json/src/enumeration.hpp"
#include "orvane/src/enums.hpp"

template <>
struct json::EnumWords<orvane::message::Severity> {
    static constexpr std::string_view name = "enum Severity";
    // Order must match the enumerators' declaration: Critical has value 2, and words[2] is
    // "critical".
    static constexpr std::array<std::string_view, 3> words{"warn", "error", "critical"};
};

template <>
struct json::EnumWords<orvane::message::Handedness> {
    static constexpr std::string_view name = "enum Handedness";
    static constexpr std::array<std::string_view, 2> words{"rh", "lh"};
};

template <>
struct json::EnumWords<orvane::message::DetectionMode> {
    static constexpr std::string_view name = "enum DetectionMode";
    static constexpr std::array<std::string_view, 3> words{"full", "putting", "chipping"};
};
