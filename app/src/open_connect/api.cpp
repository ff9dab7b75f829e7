/*
 * Builds heartbeat and answer records, turns records into JSON or debug text, and finds where the
 * first value of a byte stream ends. Leaf prints the plain values inside the debug texts. When
 * first_value_extent finds a whole value, read_next parses just the bytes up to its end; the scan
 * only decides where to cut and leaves judging the text to the reader.
 */
#include "app/src/open_connect/api.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "json/src/debug_walk.hpp"
#include "json/src/number.hpp"
#include "model/src/message/debug_text.hpp"

namespace wrenfold::open_connect::api {
namespace {

// Plain values: floats as in the JSON text (0.0, 152.0), a value JSON cannot hold as it is
// shown; texts quoted with their control characters escaped.
struct Leaf {
    void operator()(std::string& out, double v) const {
        // Both tests come before the JSON formatter because JSON has no number for NaN or
        // infinity.
        if (std::isnan(v)) out += "NaN";
        else if (std::isinf(v)) out += v < 0 ? "-inf" : "inf";
        else out += json::format_json_number(v);
    }
    void operator()(std::string& out, const std::string& s) const { out += message::debug_quoted(s); }
    void operator()(std::string& out, bool b) const { out += b ? "true" : "false"; }
    void operator()(std::string& out, std::uint32_t n) const { out += std::to_string(n); }
    void operator()(std::string& out, std::int32_t n) const { out += std::to_string(n); }
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// The ball and club records keep their zero defaults and both "contains" flags stay false, so
// nothing here reads as shot data.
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

std::string debug(const BallData& v) { return json::debug_text(v, Leaf{}); }
std::string debug(const ClubData& v) { return json::debug_text(v, Leaf{}); }
std::string debug(const ShotDataOptions& v) { return json::debug_text(v, Leaf{}); }
std::string debug(const GsProMessage& v) { return json::debug_text(v, Leaf{}); }
std::string debug(const PlayerInfo& v) { return json::debug_text(v, Leaf{}); }
std::string debug(const GsProResponse& v) { return json::debug_text(v, Leaf{}); }

// `end` is set for Blank and Complete only; on Incomplete it keeps the caller's value. For `
// {"a":"}"}{` the brace inside the string is passed over and `end` becomes 10, leaving the second
// `{` for the next call.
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
            // If the backslash is the last byte, this steps past the end, the loop stops and the
            // value counts as Incomplete.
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
                // Depth cannot wrap below zero: the scan starts on an opening bracket and returns
                // as soon as the count is back at 0. Braces and brackets share one count, so `{]`
                // also passes as Complete.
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
