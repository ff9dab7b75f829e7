#pragma once
// The Square's per-club calibration table: an optional map from key text to millimetres,
// held in ascending byte order of the key.

#include <map>
#include <optional>
#include <string>
#include <utility>


namespace wrenfold::config {

using CalibrationMap = std::map<std::string, double>;

// An optional map that counts as empty, and so is left out when written, both when it is
// absent and when it is present without entries. Reading still tells the two apart: {} is
// a present, empty table.
struct Calibration : std::optional<CalibrationMap> {
    using Base = std::optional<CalibrationMap>;
    using Base::Base;
    using Base::operator=;
    Calibration() = default;
    Calibration(Base b) : Base(std::move(b)) {}

    bool empty() const { return !has_value() || (**this).empty(); }

    friend bool operator==(const Calibration& a, const Calibration& b) {
        return static_cast<const Base&>(a) == static_cast<const Base&>(b);
    }
};

}  // namespace wrenfold::config
