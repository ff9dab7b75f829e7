/*
 * Renders configuration records as debug text. Each debug() overload goes through text(), where
 * the json walker handles the structure and calls Leaf for the plain values. The overloads for the
 * sections are generated from the section-kind table, as their declarations are, so the two stay
 * in step.
 */
#include "model/src/config/debug.hpp"

#include <array>
#include <concepts>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "json/src/debug_walk.hpp"
#include "model/src/config/wrenfold_config_json.hpp"
#include "json/src/describe.hpp"
#include "json/src/number.hpp"

namespace wrenfold::config {
namespace {

// Indexed by the enumerator's value, so the names must keep the order of Club: 0 gives "Driver"
// and 18 "Putter". A missing name would still compile and leave an empty text at the end.
std::string_view club_name(Club club) {
    static constexpr std::array<std::string_view, game_state::club_count> names{
        "Driver", "Wood3", "Wood5", "Wood7", "Hybrid3", "Hybrid4", "Hybrid5", "Iron3", "Iron4", "Iron5",
        "Iron6", "Iron7", "Iron8", "Iron9", "PitchingWedge", "GapWedge", "SandWedge", "LobWedge", "Putter"};
    return names[static_cast<std::size_t>(club)];
}

// Plain values; records, optionals, lists and maps are walked by the codec.
struct Leaf {
    void operator()(std::string& out, const std::string& s) const { out += json::quoted(s); }
    void operator()(std::string& out, bool b) const { out += b ? "true" : "false"; }
    // Appending the byte itself would add a character: 87 must come out as "87", not "W".
    void operator()(std::string& out, std::uint8_t v) const { out += std::to_string(v); }
    void operator()(std::string& out, double d) const {
        // NaN and the infinities have no JSON form, so they are written here before the JSON
        // number formatter is reached.
        if (std::isnan(d)) out += "NaN";
        else if (std::isinf(d)) out += d < 0 ? "-inf" : "inf";
        else out += json::format_json_number(d);
    }
    void operator()(std::string& out, const Distance& d) const { out += d.debug(); }
    void operator()(std::string& out, UnitSystem u) const { out += debug_name(u); }
    void operator()(std::string& out, CameraMode m) const { out += debug_name(m); }
    void operator()(std::string& out, Club c) const { out += club_name(c); }
    // Exactly the calibration: its base converts to it, and must be walked as the optional it is.
    template <std::same_as<Calibration> T>
    void operator()(std::string& out, const T& v) const {
        // The cast changes the type, so the walk doesn't come back to this overload; passing *this
        // keeps the same rendering for the keys and numbers inside.
        json::put_debug(out, static_cast<const Calibration::Base&>(v), *this);
    }
};

template <class T>
std::string text(const T& v) {
    return json::debug_text(v, Leaf{});
}

}  // namespace

std::string debug(const WrenfoldConfig& config) { return text(config); }
#define WRENFOLD_SECTION_DEBUG(table, record, ...) \
    std::string debug(const record& section) { return text(section); }
WRENFOLD_SECTION_KINDS(WRENFOLD_SECTION_DEBUG)
#undef WRENFOLD_SECTION_DEBUG

}  // namespace wrenfold::config
