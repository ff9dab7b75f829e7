/*
 * Renders configuration records as debug text by overload recursion. Each debug function goes
 * through text, which starts an empty string and hands it to put; the record overload walks
 * json_fields() and calls put for each member, and the container overloads do the same for their
 * elements. Every overload only appends, so the text comes out in visiting order.
 */
#include "app/src/model/config/debug.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "json/src/describe.hpp"
#include "json/src/number.hpp"

namespace wrenfold::config {
namespace {

std::string_view club_name(Club club) {
    // Indexed by the enumerator's value, so the order must match Club exactly: Club::Wood3 is 1
    // and gives "Wood3", not its code "3W".
    static constexpr std::array<std::string_view, game_state::club_count> names{
        "Driver", "Wood3", "Wood5", "Wood7", "Hybrid3", "Hybrid4", "Hybrid5", "Iron3", "Iron4", "Iron5",
        "Iron6", "Iron7", "Iron8", "Iron9", "PitchingWedge", "GapWedge", "SandWedge", "LobWedge", "Putter"};
    return names[static_cast<std::size_t>(club)];
}

void put(std::string& out, const std::string& s) { out += json::quoted(s); }
void put(std::string& out, bool b) { out += b ? "true" : "false"; }
// Appending the value directly would add it as a character; to_string makes 7 the text "7".
void put(std::string& out, std::uint8_t v) { out += std::to_string(v); }
void put(std::string& out, double d) {
    // NaN and the infinities have no JSON number form, so they are written here before the JSON
    // formatter is reached.
    if (std::isnan(d)) out += "NaN";
    else if (std::isinf(d)) out += d < 0 ? "-inf" : "inf";
    else out += json::format_json_number(d);
}
void put(std::string& out, const Distance& d) { out += d.debug(); }
void put(std::string& out, UnitSystem u) { out += debug_name(u); }
void put(std::string& out, CameraMode m) { out += debug_name(m); }
void put(std::string& out, Club c) { out += club_name(c); }

// Declared ahead of the bodies because these overloads call one another: a container's put must
// already see the overload for whatever it holds, including containers and records defined further
// down.
template <class T>
void put(std::string& out, const std::optional<T>& v);
void put(std::string& out, const Calibration& v);
template <class T>
void put(std::string& out, const std::vector<T>& v);
template <class T>
void put(std::string& out, const std::unordered_map<std::string, T>& m);
template <class T>
void put(std::string& out, const std::map<std::string, T>& m);
template <json::RecordType T>
void put(std::string& out, const T& record);

template <class T>
void put(std::string& out, const std::optional<T>& v) {
    if (!v) {
        out += "None";
        return;
    }
    out += "Some(";
    put(out, *v);
    out += ')';
}

// The cast selects the overload for the base; without it this function would call itself without
// end.
void put(std::string& out, const Calibration& v) { put(out, static_cast<const Calibration::Base&>(v)); }

template <class T>
void put(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        put(out, v[i]);
    }
    out += ']';
}

template <class M>
void put_map(std::string& out, const M& m) {
    out += '{';
    bool first = true;
    // A std::map prints in key order, but an unordered_map in no fixed order, so equal tables can
    // give different texts.
    for (const auto& [k, v] : m) {
        if (!first) out += ", ";
        first = false;
        put(out, k);
        out += ": ";
        put(out, v);
    }
    out += '}';
}

template <class T>
void put(std::string& out, const std::unordered_map<std::string, T>& m) {
    put_map(out, m);
}

template <class T>
void put(std::string& out, const std::map<std::string, T>& m) {
    put_map(out, m);
}

template <json::RecordType T>
void put(std::string& out, const T& record) {
    std::string_view name = T::json_name;
    // Drops the 7 characters of "struct ", so "struct WsCmd" would print as "WsCmd"; a name
    // without that prefix stays whole.
    if (name.starts_with("struct ")) name.remove_prefix(7);
    out += name;
    out += " { ";
    bool first = true;
    // The comma fold runs left to right, so members print in json_fields() order and `first`
    // suppresses only the leading separator.
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    if (!first) out += ", ";
                    first = false;
                    out += f.name;
                    out += ": ";
                    put(out, record.*(f.member));
                }(),
                ...);
        },
        T::json_fields());
    out += " }";
}

template <class T>
std::string text(const T& v) {
    std::string out;
    put(out, v);
    return out;
}

}  // namespace

std::string debug(const WrenfoldConfig& config) { return text(config); }
#define WRENFOLD_SECTION_DEBUG(table, record, ...) \
    std::string debug(const record& section) { return text(section); }
// Expands to one debug overload per section kind in the list, each needing its declaration in the
// header.
WRENFOLD_SECTION_KINDS(WRENFOLD_SECTION_DEBUG)
#undef WRENFOLD_SECTION_DEBUG

}  // namespace wrenfold::config
