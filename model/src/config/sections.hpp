#pragma once
// The eight section records, one per actor kind. Each declares its keys once, in
// sections_json.hpp; the JSON form, the TOML file form and the debug text all come from that
// one table.
//
// Every `name` reads as the empty text when absent. In JSON, the unset optional values of
// the Mevo, GSPro and Open Connect server sections are written as null (the Mevo's
// camera_mode excepted); the array form requires the positions marked in_array().

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/src/config/calibration.hpp"
#include "model/src/config/values.hpp"
#include "orvane/src/units.hpp"

namespace wrenfold::config {

using orvane::units::Distance;

struct WebserverSection {
    std::string name;
    std::string bind;

    friend bool operator==(const WebserverSection&, const WebserverSection&) = default;
};

struct MevoSection {
    std::string name;
    std::optional<std::string> address;
    std::optional<std::uint8_t> ball_type;
    std::optional<Distance> tee_height;
    std::optional<Distance> range;
    std::optional<Distance> surface_height;
    std::optional<double> track_pct;
    std::optional<bool> use_estimated;
    std::optional<CameraMode> camera_mode;

    // What the dashboard fills into a new Mevo section.
    static MevoSection defaults();

    friend bool operator==(const MevoSection&, const MevoSection&) = default;
};

struct R10Section {
    std::string name;
    std::optional<Distance> range;

    static R10Section defaults();

    friend bool operator==(const R10Section&, const R10Section&) = default;
};

struct SquareSection {
    std::string name;
    std::optional<std::string> address;
    std::optional<std::string> club;
    std::optional<bool> advanced_spin;
    std::optional<bool> discard_non_putting_zero_spin;
    Calibration dot_bottom_to_face_centre_mm;

    static SquareSection defaults();

    friend bool operator==(const SquareSection&, const SquareSection&) = default;
};

struct MockMonitorSection {
    std::string name;

    friend bool operator==(const MockMonitorSection&, const MockMonitorSection&) = default;
};

struct OpenConnectServerSection {
    std::string name;
    std::optional<std::string> bind;

    static OpenConnectServerSection defaults();

    friend bool operator==(const OpenConnectServerSection&, const OpenConnectServerSection&) = default;
};

struct GsProSection {
    std::string name;
    std::optional<std::string> address;
    std::optional<std::string> full_monitor;
    std::optional<std::string> chipping_monitor;
    std::optional<std::string> putting_monitor;

    static GsProSection defaults();

    friend bool operator==(const GsProSection&, const GsProSection&) = default;
};

struct RandomClubSection {
    std::string name;

    friend bool operator==(const RandomClubSection&, const RandomClubSection&) = default;
};

}  // namespace wrenfold::config
