#pragma once
// The shot protocol's message layer.

#include <array>
#include <string_view>

#include "json/src/enumeration.hpp"

namespace orvane::message {

enum class Severity { Warn, Error, Critical };
enum class Handedness { RightHanded, LeftHanded };

}  // namespace orvane::message

template <>
struct json::EnumWords<orvane::message::Severity> {
    static constexpr std::string_view name = "enum Severity";
    static constexpr std::array<std::string_view, 3> words{"warn", "error", "critical"};
};

template <>
struct json::EnumWords<orvane::message::Handedness> {
    static constexpr std::string_view name = "enum Handedness";
    static constexpr std::array<std::string_view, 2> words{"rh", "lh"};
};
