/*
 * Specializes json::EnumWords for the two configuration enums. Each word stands at the index of
 * its enumerator, such as "raw_fusion" at 2 for RawFusion, so a change to an enum must be repeated
 * here.
 */
#pragma once
// The words of the configuration's value types in TOML and JSON.

#include <array>
#include <string_view>

#include "json/src/enumeration.hpp"
#include "model/src/config/values.hpp"
#include "orvane/src/enums_json.hpp"

template <>
struct json::EnumWords<wrenfold::config::UnitSystem> {
    static constexpr std::string_view name = "enum UnitSystem";
    static constexpr std::array<std::string_view, 2> words{"imperial", "metric"};
};

template <>
struct json::EnumWords<wrenfold::config::CameraMode> {
    static constexpr std::string_view name = "enum CameraMode";
    static constexpr std::array<std::string_view, 3> words{"standard", "fusion", "raw_fusion"};
};
