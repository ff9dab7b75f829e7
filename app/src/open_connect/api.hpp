#pragma once
// The Open Connect records (GSPro's API): what a launch monitor sends the simulator (a shot or a
// heartbeat) and what the simulator answers. Keys are the API's own capitalised names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <tl/expected.hpp>

#include "json/src/json.hpp"

namespace wrenfold::open_connect::api {

// Reads null as the record's default; the real clients send "BallData":null in heartbeats.
template <class T>
struct NullAsDefault {
    static bool read(json::Cursor& c, T& out) {
        json::Kind k;
        if (!c.peek(k)) return false;
        if (k == json::Kind::Null) {
            out = T{};
            return c.take_null();
        }
        return json::Codec<T>::read(c, out);
    }
    static void write(json::Writer& w, const T& v) { json::Codec<T>::write(w, v); }
};

struct BallData {
    double speed = 0;
    double spin_axis = 0;
    double total_spin = 0;
    double back_spin = 0;
    double side_spin = 0;
    double hla = 0;
    double vla = 0;
    std::optional<double> carry_distance;

    static constexpr std::string_view json_name = "struct BallData";
    static constexpr auto json_fields() {
        using B = BallData;
        return std::tuple{json::defaulted("Speed", &B::speed).debug_as("speed"),
                          json::defaulted("SpinAxis", &B::spin_axis).debug_as("spin_axis"),
                          json::defaulted("TotalSpin", &B::total_spin).debug_as("total_spin"),
                          json::defaulted("BackSpin", &B::back_spin).debug_as("back_spin"),
                          json::defaulted("SideSpin", &B::side_spin).debug_as("side_spin"),
                          json::defaulted("HLA", &B::hla).debug_as("hla"),
                          json::defaulted("VLA", &B::vla).debug_as("vla"),
                          json::optional("CarryDistance", &B::carry_distance).debug_as("carry_distance")};
    }
    friend bool operator==(const BallData&, const BallData&) = default;
};

struct ClubData {
    double speed = 0;
    double angle_of_attack = 0;
    double face_to_target = 0;
    double lie = 0;
    double loft = 0;
    double path = 0;
    double speed_at_impact = 0;
    double vertical_face_impact = 0;
    double horizontal_face_impact = 0;
    double closure_rate = 0;

    static constexpr std::string_view json_name = "struct ClubData";
    static constexpr auto json_fields() {
        using C = ClubData;
        return std::tuple{json::defaulted("Speed", &C::speed).debug_as("speed"),
                          json::defaulted("AngleOfAttack", &C::angle_of_attack).debug_as("angle_of_attack"),
                          json::defaulted("FaceToTarget", &C::face_to_target).debug_as("face_to_target"),
                          json::defaulted("Lie", &C::lie).debug_as("lie"),
                          json::defaulted("Loft", &C::loft).debug_as("loft"),
                          json::defaulted("Path", &C::path).debug_as("path"),
                          json::defaulted("SpeedAtImpact", &C::speed_at_impact).debug_as("speed_at_impact"),
                          json::defaulted("VerticalFaceImpact", &C::vertical_face_impact).debug_as("vertical_face_impact"),
                          json::defaulted("HorizontalFaceImpact", &C::horizontal_face_impact).debug_as("horizontal_face_impact"),
                          json::defaulted("ClosureRate", &C::closure_rate).debug_as("closure_rate")};
    }
    friend bool operator==(const ClubData&, const ClubData&) = default;
};

struct ShotDataOptions {
    bool contains_ball_data = false;
    bool contains_club_data = false;
    bool launch_monitor_is_ready = false;
    bool launch_monitor_ball_detected = false;
    bool is_heart_beat = false;

    static constexpr std::string_view json_name = "struct ShotDataOptions";
    static constexpr auto json_fields() {
        using O = ShotDataOptions;
        return std::tuple{json::defaulted("ContainsBallData", &O::contains_ball_data).debug_as("contains_ball_data"),
                          json::defaulted("ContainsClubData", &O::contains_club_data).debug_as("contains_club_data"),
                          json::defaulted("LaunchMonitorIsReady", &O::launch_monitor_is_ready).debug_as("launch_monitor_is_ready"),
                          json::defaulted("LaunchMonitorBallDetected", &O::launch_monitor_ball_detected).debug_as("launch_monitor_ball_detected"),
                          json::defaulted("IsHeartBeat", &O::is_heart_beat).debug_as("is_heart_beat")};
    }
    friend bool operator==(const ShotDataOptions&, const ShotDataOptions&) = default;
};

// A shot or a heartbeat, as a launch monitor sends it to the simulator.
struct GsProMessage {
    std::string device_id;
    std::string units;
    std::uint32_t shot_number = 0;
    std::string api_version;
    BallData ball_data;
    ClubData club_data;
    ShotDataOptions shot_data_options;

    // What every heartbeat of the GSPro link carries, with the given flags.
    static GsProMessage heartbeat_with_readiness(bool ready, bool ball_detected);

    static constexpr std::string_view json_name = "struct GsProMessage";
    static constexpr auto json_fields() {
        using M = GsProMessage;
        return std::tuple{json::required("DeviceID", &M::device_id).debug_as("device_id"),
                          json::defaulted("Units", &M::units).debug_as("units"),
                          json::required("ShotNumber", &M::shot_number).debug_as("shot_number"),
                          json::defaulted("APIversion", &M::api_version).debug_as("api_version"),
                          json::defaulted("BallData", &M::ball_data).debug_as("ball_data").coded<NullAsDefault<BallData>>(),
                          json::defaulted("ClubData", &M::club_data).debug_as("club_data").coded<NullAsDefault<ClubData>>(),
                          json::defaulted("ShotDataOptions", &M::shot_data_options).debug_as("shot_data_options")
                              .coded<NullAsDefault<ShotDataOptions>>()};
    }
    friend bool operator==(const GsProMessage&, const GsProMessage&) = default;
};

struct PlayerInfo {
    std::optional<std::string> handed;
    std::optional<std::string> club;

    static constexpr std::string_view json_name = "struct PlayerInfo";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("Handed", &PlayerInfo::handed).debug_as("handed"),
                          json::optional("Club", &PlayerInfo::club).debug_as("club")};
    }
    friend bool operator==(const PlayerInfo&, const PlayerInfo&) = default;
};

// The simulator's answer to one message.
struct GsProResponse {
    std::int32_t code = 0;
    std::string message;
    std::optional<PlayerInfo> player;

    // Code 200 with the given text and no player.
    static GsProResponse ok(std::string message);

    static constexpr std::string_view json_name = "struct GsProResponse";
    static constexpr auto json_fields() {
        return std::tuple{json::required("Code", &GsProResponse::code).debug_as("code"),
                          json::required("Message", &GsProResponse::message).debug_as("message"),
                          json::optional("Player", &GsProResponse::player).debug_as("player")};
    }
    friend bool operator==(const GsProResponse&, const GsProResponse&) = default;
};

// Compact JSON text.
std::string to_json(const GsProMessage& message);
std::string to_json(const GsProResponse& response);

// Debug texts for log lines: GsProResponse { code: 200, message: "Shot received", player: None }.
std::string debug(const BallData& v);
std::string debug(const ClubData& v);
std::string debug(const ShotDataOptions& v);
std::string debug(const GsProMessage& v);
std::string debug(const PlayerInfo& v);
std::string debug(const GsProResponse& v);

// The first record of a stream of JSON objects written back to back.
template <class T>
struct Next {
    T value;
    std::size_t end = 0;  // bytes consumed: leading white space and the value
};

enum class ValueExtent {
    Blank,       // nothing but white space
    Complete,    // a whole value ends at `end`
    Incomplete,  // the input ends inside the value (or the value is a bare scalar)
};

// Where the first JSON value of `bytes` ends, without checking that it is well formed.
ValueExtent first_value_extent(std::string_view bytes, std::size_t& end);

// Reads the record from the first JSON value of `bytes`. Absent: only white space. An input
// that ends inside the value fails with an end-of-input error (error.is_eof()).
template <class T>
tl::expected<std::optional<Next<T>>, json::Error> read_next(std::string_view bytes) {
    std::size_t end = 0;
    switch (first_value_extent(bytes, end)) {
        case ValueExtent::Blank: return std::optional<Next<T>>{};
        case ValueExtent::Complete: {
            auto value = json::from_text<T>(bytes.substr(0, end));
            if (!value) return tl::unexpected(std::move(value.error()));
            return std::optional<Next<T>>(Next<T>{std::move(*value), end});
        }
        case ValueExtent::Incomplete: break;
    }
    // The reader meets either the end of the input or an earlier fault; both are errors.
    auto value = json::from_text<T>(bytes);
    if (!value) return tl::unexpected(std::move(value.error()));
    return std::optional<Next<T>>(Next<T>{std::move(*value), bytes.size()});
}

}  // namespace wrenfold::open_connect::api
