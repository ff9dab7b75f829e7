#include "model/src/game_state.hpp"

#include <array>
#include <utility>

#include "model/src/game_state_json.hpp"

namespace wrenfold::game_state {
namespace {

// Upper-cases the whole text. Only ASCII letters can form a club code, so other characters
// only need to keep their byte length for the length checks below; the few non-ASCII
// characters whose upper case is ASCII ("ı" -> "I", "ſ" -> "S") are mapped too.
std::string upper(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 'a' + 'A');
        } else if (c == 0xC4 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xB1) {
            out += 'I';
            ++i;
        } else if (c == 0xC5 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF) {
            out += 'S';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string_view code(Club club) { return json::word(club); }

std::optional<Club> from_code(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, Club>, 21> extra{{
        {"W3", Club::Wood3},         {"W5", Club::Wood5},         {"W7", Club::Wood7},
        {"H3", Club::Hybrid3},       {"H4", Club::Hybrid4},       {"H5", Club::Hybrid5},
        {"I3", Club::Iron3},         {"I4", Club::Iron4},         {"I5", Club::Iron5},
        {"I6", Club::Iron6},         {"I7", Club::Iron7},         {"I8", Club::Iron8},
        {"I9", Club::Iron9},         {"50", Club::GapWedge},      {"52", Club::GapWedge},
        {"54", Club::SandWedge},     {"56", Club::SandWedge},     {"58", Club::LobWedge},
        {"60", Club::LobWedge},      {"PT", Club::Putter},        {"DR", Club::Driver},
    }};
    const std::string up = upper(text);
    if (up.size() == 1) return up == "P" ? std::optional(Club::Putter) : std::nullopt;
    if (up.size() != 2) return std::nullopt;
    Club club;
    if (json::from_word(up, club)) return club;
    for (const auto& [t, c] : extra)
        if (t == up) return c;
    return std::nullopt;
}

}  // namespace wrenfold::game_state
