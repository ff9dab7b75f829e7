#pragma once
// The shot protocol's enumerations: an alert's severity, the player's handedness and the
// shot detection mode.

#include <array>
#include <cstddef>
#include <string_view>

namespace orvane::message {

enum class Severity { Warn, Error, Critical };
enum class Handedness { RightHanded, LeftHanded };
enum class DetectionMode { Full, Putting, Chipping };

// Display forms: the same words as in JSON.
std::string_view to_string(Severity s);
std::string_view to_string(Handedness h);
std::string_view to_string(DetectionMode m);

// Debug form used in log lines: "Full", "Putting", "Chipping".
constexpr std::string_view debug_name(DetectionMode m) {
    constexpr std::array<std::string_view, 3> names{"Full", "Putting", "Chipping"};
    return names[static_cast<std::size_t>(m)];
}

}  // namespace orvane::message
