#pragma once
// Value types the configuration shares with the running system.

#include <array>
#include <cstddef>
#include <string_view>

#include "json/src/enumeration.hpp"

namespace wrenfold::config {

enum class UnitSystem { Imperial, Metric };
enum class ShotDetectionMode { Full, Putting, Chipping };
enum class CameraMode { Standard, Fusion, RawFusion };

}  // namespace wrenfold::config

template <>
struct json::EnumWords<wrenfold::config::UnitSystem> {
    static constexpr std::string_view name = "enum UnitSystem";
    static constexpr std::array<std::string_view, 2> words{"imperial", "metric"};
};

template <>
struct json::EnumWords<wrenfold::config::ShotDetectionMode> {
    static constexpr std::string_view name = "enum ShotDetectionMode";
    static constexpr std::array<std::string_view, 3> words{"full", "putting", "chipping"};
};

template <>
struct json::EnumWords<wrenfold::config::CameraMode> {
    static constexpr std::string_view name = "enum CameraMode";
    static constexpr std::array<std::string_view, 3> words{"standard", "fusion", "raw_fusion"};
};

namespace wrenfold::config {

// Display forms: the same words as in TOML and JSON.
constexpr std::string_view to_string(UnitSystem u) { return json::word(u); }
constexpr std::string_view to_string(ShotDetectionMode m) { return json::word(m); }
constexpr std::string_view to_string(CameraMode m) { return json::word(m); }

// Debug form used in log lines: "Full", "Putting", "Chipping".
constexpr std::string_view debug_name(ShotDetectionMode m) {
    constexpr std::array<std::string_view, 3> names{"Full", "Putting", "Chipping"};
    return names[static_cast<std::size_t>(m)];
}

// Variant names, as shown in the debug text of configuration records.
constexpr std::string_view debug_name(UnitSystem u) {
    constexpr std::array<std::string_view, 2> names{"Imperial", "Metric"};
    return names[static_cast<std::size_t>(u)];
}
constexpr std::string_view debug_name(CameraMode m) {
    constexpr std::array<std::string_view, 3> names{"Standard", "Fusion", "RawFusion"};
    return names[static_cast<std::size_t>(m)];
}

}  // namespace wrenfold::config
