#include "app/src/open_connect/api.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "app/src/model/message/debug_text.hpp"
#include "json/src/number.hpp"

namespace wrenfold::open_connect::api {
namespace {

// Floats as in the JSON text (0.0, 152.0); a value JSON cannot hold as it is shown.
std::string float_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    return json::format_json_number(v);
}

std::string text(const std::string& s) { return message::debug_quoted(s); }
std::string flag(bool b) { return b ? "true" : "false"; }

template <class T, class F>
std::string option(const std::optional<T>& v, F&& show) {
    return v ? "Some(" + show(*v) + ")" : std::string("None");
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

GsProMessage GsProMessage::heartbeat_with_readiness(bool ready, bool ball_detected) {
    GsProMessage m;
    m.device_id = "Wrenfold";
    m.units = "Yards";
    m.shot_number = 0;
    m.api_version = "1";
    m.shot_data_options.launch_monitor_is_ready = ready;
    m.shot_data_options.launch_monitor_ball_detected = ball_detected;
    m.shot_data_options.is_heart_beat = true;
    return m;
}

GsProResponse GsProResponse::ok(std::string message) { return GsProResponse{200, std::move(message), std::nullopt}; }

std::string to_json(const GsProMessage& message) { return json::to_json(message); }
std::string to_json(const GsProResponse& response) { return json::to_json(response); }

std::string debug(const BallData& v) {
    return fmt::format(
        "BallData {{ speed: {}, spin_axis: {}, total_spin: {}, back_spin: {}, side_spin: {}, hla: {}, vla: {}, "
        "carry_distance: {} }}",
        float_text(v.speed), float_text(v.spin_axis), float_text(v.total_spin), float_text(v.back_spin),
        float_text(v.side_spin), float_text(v.hla), float_text(v.vla), option(v.carry_distance, float_text));
}

std::string debug(const ClubData& v) {
    return fmt::format(
        "ClubData {{ speed: {}, angle_of_attack: {}, face_to_target: {}, lie: {}, loft: {}, path: {}, "
        "speed_at_impact: {}, vertical_face_impact: {}, horizontal_face_impact: {}, closure_rate: {} }}",
        float_text(v.speed), float_text(v.angle_of_attack), float_text(v.face_to_target), float_text(v.lie),
        float_text(v.loft), float_text(v.path), float_text(v.speed_at_impact), float_text(v.vertical_face_impact),
        float_text(v.horizontal_face_impact), float_text(v.closure_rate));
}

std::string debug(const ShotDataOptions& v) {
    return fmt::format(
        "ShotDataOptions {{ contains_ball_data: {}, contains_club_data: {}, launch_monitor_is_ready: {}, "
        "launch_monitor_ball_detected: {}, is_heart_beat: {} }}",
        flag(v.contains_ball_data), flag(v.contains_club_data), flag(v.launch_monitor_is_ready),
        flag(v.launch_monitor_ball_detected), flag(v.is_heart_beat));
}

std::string debug(const GsProMessage& v) {
    return fmt::format(
        "GsProMessage {{ device_id: {}, units: {}, shot_number: {}, api_version: {}, ball_data: {}, club_data: {}, "
        "shot_data_options: {} }}",
        text(v.device_id), text(v.units), v.shot_number, text(v.api_version), debug(v.ball_data), debug(v.club_data),
        debug(v.shot_data_options));
}

std::string debug(const PlayerInfo& v) {
    return fmt::format("PlayerInfo {{ handed: {}, club: {} }}", option(v.handed, text), option(v.club, text));
}

std::string debug(const GsProResponse& v) {
    return fmt::format("GsProResponse {{ code: {}, message: {}, player: {} }}", v.code, text(v.message),
                       option(v.player, [](const PlayerInfo& p) { return debug(p); }));
}

ValueExtent first_value_extent(std::string_view bytes, std::size_t& end) {
    std::size_t i = 0;
    while (i < bytes.size() && is_ws(bytes[i])) ++i;
    if (i == bytes.size()) {
        end = i;
        return ValueExtent::Blank;
    }
    // Only containers have a visible end; a bare scalar is left to the reader, which refuses
    // it for a record anyway.
    if (bytes[i] != '{' && bytes[i] != '[') return ValueExtent::Incomplete;
    std::size_t depth = 0;
    bool in_string = false;
    for (; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (in_string) {
            if (c == '\\') ++i;  // the escaped character cannot end the string
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '{':
            case '[': ++depth; break;
            case '}':
            case ']':
                if (--depth == 0) {
                    end = i + 1;
                    return ValueExtent::Complete;
                }
                break;
            default: break;
        }
    }
    return ValueExtent::Incomplete;
}

}  // namespace wrenfold::open_connect::api
