/*
 * Maps each section record to its keys through a RecordFields specialisation, whose fields()
 * returns a tuple of key, member pointer and rules for absent values. Generic code walks that
 * tuple to read and write, so a record needs no parsing code of its own. Keys are spelt like their
 * members, but they are separate strings: renaming a member leaves the stored form alone, while
 * changing a key breaks existing data. The calibration table is the exception and gets a Codec
 * that hands over to its base type.
 */
#pragma once
// The JSON form of the section records, which the TOML file form and the debug text also
// walk.

#include <string_view>
#include <tuple>

#include "json/src/codec.hpp"
#include "json/src/record.hpp"
#include "model/src/config/sections.hpp"
#include "model/src/config/values_json.hpp"
#include "orvane/src/units_json.hpp"

// The calibration table travels as the optional map it is.
template <>
struct json::Codec<wrenfold::config::Calibration> {
    using Base = wrenfold::config::Calibration::Base;
    // Reads straight into the base part of out, so the result is whatever the base type's codec
    // reports. A specialisation matches only its exact type, so a codec for the base is not chosen
    // for Calibration by itself.
    static bool read(Cursor& c, wrenfold::config::Calibration& out) {
        return Codec<Base>::read(c, static_cast<Base&>(out));
    }
    // Mirrors read() through the same base codec, which keeps both directions on one format.
    static void write(Writer& w, const wrenfold::config::Calibration& v) {
        Codec<Base>::write(w, static_cast<const Base&>(v));
    }
};

template <>
struct json::RecordFields<wrenfold::config::WebserverSection> {
    static constexpr std::string_view name = "struct WebserverSection";
    static constexpr auto fields() {
        using R = wrenfold::config::WebserverSection;
        // bind is the only required key among the section records; a missing name is tolerated.
        return std::tuple{json::defaulted("name", &R::name),
                          json::required("bind", &R::bind)};
    }
};

template <>
struct json::RecordFields<wrenfold::config::MevoSection> {
    static constexpr std::string_view name = "struct MevoSection";
    static constexpr auto fields() {
        using R = wrenfold::config::MevoSection;
        // Order is part of the format, because the array form goes by position: inserting a field
        // in the middle would shift the later values. The positions from address to track_pct must
        // be present there, while use_estimated and camera_mode come last and may be missing.
        // camera_mode alone is not written as null when unset.
        return std::tuple{
            json::defaulted("name", &R::name),
            json::optional("address", &R::address).in_array().null_when_absent(),
            json::optional("ball_type", &R::ball_type).in_array().null_when_absent(),
            json::optional("tee_height", &R::tee_height).in_array().null_when_absent(),
            json::optional("range", &R::range).in_array().null_when_absent(),
            json::optional("surface_height", &R::surface_height).in_array().null_when_absent(),
            json::optional("track_pct", &R::track_pct).in_array().null_when_absent(),
            json::optional("use_estimated", &R::use_estimated).null_when_absent(),
            json::optional("camera_mode", &R::camera_mode)};
    }
};

template <>
struct json::RecordFields<wrenfold::config::R10Section> {
    static constexpr std::string_view name = "struct R10Section";
    static constexpr auto fields() {
        using R = wrenfold::config::R10Section;
        // Without null_when_absent(), an unset range is not written as null, unlike the Mevo's
        // range.
        return std::tuple{json::defaulted("name", &R::name), json::optional("range", &R::range)};
    }
};

template <>
struct json::RecordFields<wrenfold::config::SquareSection> {
    static constexpr std::string_view name = "struct SquareSection";
    static constexpr auto fields() {
        using R = wrenfold::config::SquareSection;
        // The calibration is spelled out as a Field because its member is a Calibration rather
        // than a plain optional. It may be missing on reading, and SkipEmpty leaves an empty table
        // out on writing.
        return std::tuple{
            json::defaulted("name", &R::name),
            json::optional("address", &R::address),
            json::optional("club", &R::club),
            json::optional("advanced_spin", &R::advanced_spin),
            json::optional("discard_non_putting_zero_spin", &R::discard_non_putting_zero_spin),
            json::Field<R, wrenfold::config::Calibration>{"dot_bottom_to_face_centre_mm",
                                                          &R::dot_bottom_to_face_centre_mm,
                                                          json::Presence::Optional, false, json::Emit::SkipEmpty}};
    }
};

template <>
struct json::RecordFields<wrenfold::config::MockMonitorSection> {
    static constexpr std::string_view name = "struct MockMonitorSection";
    static constexpr auto fields() {
        using R = wrenfold::config::MockMonitorSection;
        return std::tuple{json::defaulted("name", &R::name)};
    }
};

template <>
struct json::RecordFields<wrenfold::config::OpenConnectServerSection> {
    static constexpr std::string_view name = "struct OpenConnectServerSection";
    static constexpr auto fields() {
        using R = wrenfold::config::OpenConnectServerSection;
        // An unset bind is written as null and read back as absent, so address_of() still supplies
        // the fallback.
        return std::tuple{json::defaulted("name", &R::name),
                          json::optional("bind", &R::bind).in_array().null_when_absent()};
    }
};

template <>
struct json::RecordFields<wrenfold::config::GsProSection> {
    static constexpr std::string_view name = "struct GsProSection";
    static constexpr auto fields() {
        using R = wrenfold::config::GsProSection;
        // Only the address is marked for the array form; the monitors after it may be missing
        // there. An unset monitor is written as null, which keeps it apart from a stored actor id.
        return std::tuple{json::defaulted("name", &R::name),
                          json::optional("address", &R::address).in_array().null_when_absent(),
                          json::optional("full_monitor", &R::full_monitor).null_when_absent(),
                          json::optional("chipping_monitor", &R::chipping_monitor).null_when_absent(),
                          json::optional("putting_monitor", &R::putting_monitor).null_when_absent()};
    }
};

template <>
struct json::RecordFields<wrenfold::config::RandomClubSection> {
    static constexpr std::string_view name = "struct RandomClubSection";
    static constexpr auto fields() {
        using R = wrenfold::config::RandomClubSection;
        // The name is the only key, and even that may be missing, in which case it reads as empty.
        return std::tuple{json::defaulted("name", &R::name)};
    }
};
