#pragma once
// Value types the configuration shares with the running system.

#include <array>
#include <cstddef>
#include <string_view>

#include "orvane/src/enums.hpp"

namespace wrenfold::config {

enum class UnitSystem { Imperial, Metric };
// The shot protocol's mode: full, putting, chipping.
using ShotDetectionMode = orvane::message::DetectionMode;
enum class CameraMode { Standard, Fusion, RawFusion };

// Display forms: the same words as in TOML and JSON.
std::string_view to_string(UnitSystem u);
std::string_view to_string(CameraMode m);
using orvane::message::to_string;

// Debug form of the shot mode used in log lines: "Full", "Putting", "Chipping".
using orvane::message::debug_name;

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
