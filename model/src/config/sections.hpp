#pragma once
// The eight section records, one per actor kind. Each declares its keys once; the JSON
// form, the TOML file form and the debug text all come from that one table.
//
// Every `name` reads as the empty text when absent. In JSON, the unset optional values of
// the Mevo, GSPro and Open Connect server sections are written as null (the Mevo's
// camera_mode excepted); the array form requires the positions marked in_array().

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/src/record.hpp"
#include "model/src/config/calibration.hpp"
#include "model/src/config/values.hpp"
#include "orvane/src/units.hpp"

namespace wrenfold::config {

using orvane::units::Distance;

struct WebserverSection {
    std::string name;
    std::string bind;

    static constexpr std::string_view json_name = "struct WebserverSection";
    static constexpr auto json_fields() {
        return std::tuple{json::defaulted("name", &WebserverSection::name),
                          json::required("bind", &WebserverSection::bind)};
    }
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

    static constexpr std::string_view json_name = "struct MevoSection";
    static constexpr auto json_fields() {
        return std::tuple{
            json::defaulted("name", &MevoSection::name),
            json::optional("address", &MevoSection::address).in_array().null_when_absent(),
            json::optional("ball_type", &MevoSection::ball_type).in_array().null_when_absent(),
            json::optional("tee_height", &MevoSection::tee_height).in_array().null_when_absent(),
            json::optional("range", &MevoSection::range).in_array().null_when_absent(),
            json::optional("surface_height", &MevoSection::surface_height).in_array().null_when_absent(),
            json::optional("track_pct", &MevoSection::track_pct).in_array().null_when_absent(),
            json::optional("use_estimated", &MevoSection::use_estimated).null_when_absent(),
            json::optional("camera_mode", &MevoSection::camera_mode)};
    }
    friend bool operator==(const MevoSection&, const MevoSection&) = default;
};

struct R10Section {
    std::string name;
    std::optional<Distance> range;

    static R10Section defaults();

    static constexpr std::string_view json_name = "struct R10Section";
    static constexpr auto json_fields() {
        return std::tuple{json::defaulted("name", &R10Section::name), json::optional("range", &R10Section::range)};
    }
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

    static constexpr std::string_view json_name = "struct SquareSection";
    static constexpr auto json_fields() {
        return std::tuple{
            json::defaulted("name", &SquareSection::name),
            json::optional("address", &SquareSection::address),
            json::optional("club", &SquareSection::club),
            json::optional("advanced_spin", &SquareSection::advanced_spin),
            json::optional("discard_non_putting_zero_spin", &SquareSection::discard_non_putting_zero_spin),
            json::Field<SquareSection, Calibration>{"dot_bottom_to_face_centre_mm",
                                                    &SquareSection::dot_bottom_to_face_centre_mm,
                                                    json::Presence::Optional, false, json::Emit::SkipEmpty}};
    }
    friend bool operator==(const SquareSection&, const SquareSection&) = default;
};

struct MockMonitorSection {
    std::string name;

    static constexpr std::string_view json_name = "struct MockMonitorSection";
    static constexpr auto json_fields() { return std::tuple{json::defaulted("name", &MockMonitorSection::name)}; }
    friend bool operator==(const MockMonitorSection&, const MockMonitorSection&) = default;
};

struct OpenConnectServerSection {
    std::string name;
    std::optional<std::string> bind;

    static OpenConnectServerSection defaults();

    static constexpr std::string_view json_name = "struct OpenConnectServerSection";
    static constexpr auto json_fields() {
        return std::tuple{json::defaulted("name", &OpenConnectServerSection::name),
                          json::optional("bind", &OpenConnectServerSection::bind).in_array().null_when_absent()};
    }
    friend bool operator==(const OpenConnectServerSection&, const OpenConnectServerSection&) = default;
};

struct GsProSection {
    std::string name;
    std::optional<std::string> address;
    std::optional<std::string> full_monitor;
    std::optional<std::string> chipping_monitor;
    std::optional<std::string> putting_monitor;

    static GsProSection defaults();

    static constexpr std::string_view json_name = "struct GsProSection";
    static constexpr auto json_fields() {
        return std::tuple{json::defaulted("name", &GsProSection::name),
                          json::optional("address", &GsProSection::address).in_array().null_when_absent(),
                          json::optional("full_monitor", &GsProSection::full_monitor).null_when_absent(),
                          json::optional("chipping_monitor", &GsProSection::chipping_monitor).null_when_absent(),
                          json::optional("putting_monitor", &GsProSection::putting_monitor).null_when_absent()};
    }
    friend bool operator==(const GsProSection&, const GsProSection&) = default;
};

struct RandomClubSection {
    std::string name;

    static constexpr std::string_view json_name = "struct RandomClubSection";
    static constexpr auto json_fields() { return std::tuple{json::defaulted("name", &RandomClubSection::name)}; }
    friend bool operator==(const RandomClubSection&, const RandomClubSection&) = default;
};

}  // namespace wrenfold::config
