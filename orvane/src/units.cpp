/*
 * Reads and writes lengths and speeds as a number followed by a unit suffix. Reading trims Unicode
 * white space, finds the suffix, trims again between number and suffix, and hands the rest to the
 * decimal parser. Writing appends the suffix to the plain decimal form, without converting the
 * value. Trimming works on views and decodes UTF-8 by hand from both ends.
 */
#include "orvane/src/units.hpp"

#include <array>
#include <utility>

#include "json/src/describe.hpp"
#include "json/src/number.hpp"

namespace orvane::units {
namespace {

// Decodes the code point that ends just before `end`; returns its byte length.
std::size_t last_code_point(std::string_view s, std::size_t end, char32_t& cp) {
    // Needs end > 0. The walk back over continuation bytes (10xxxxxx) stops at a lead byte, at the
    // start of the text, or once four bytes are covered.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const auto b0 = static_cast<unsigned char>(s[start]);
    const std::size_t len = end - start;
    if (len == 1) {
        cp = b0;
    } else if (len == 2 && (b0 & 0xE0) == 0xC0) {
        // The no-break space C2 A0 gives (0x02 << 6) | 0x20 = 0xA0.
        cp = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[start + 1]) & 0x3Fu);
    } else if (len == 3 && (b0 & 0xF0) == 0xE0) {
        cp = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[start + 1]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(s[start + 2]) & 0x3Fu);
    } else {
        // Four-byte sequences land here too. They need no decoding, since the highest white space
        // code point is U+3000; the replacement character is not white space, so trimming stops at
        // it.
        cp = 0xFFFD;
        return 1;
    }
    return len;
}

// Forward counterpart of last_code_point; needs begin < s.size(). The size checks keep a sequence
// cut off at the end of the text from being read past it.
std::size_t first_code_point(std::string_view s, std::size_t begin, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[begin]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if ((b0 & 0xE0) == 0xC0 && begin + 1 < s.size()) {
        cp = ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[begin + 1]) & 0x3Fu);
        return 2;
    }
    if ((b0 & 0xF0) == 0xE0 && begin + 2 < s.size()) {
        // The ideographic space E3 80 80 gives 0x03 << 12 = 0x3000.
        cp = ((b0 & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[begin + 1]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(s[begin + 2]) & 0x3Fu);
        return 3;
    }
    cp = 0xFFFD;
    return 1;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string distance_suffix_error(std::string_view trimmed) {
    return "invalid distance " + json::quoted(trimmed) + ": expected number with suffix (ft, in, m, cm, yd, mm)";
}

std::string velocity_suffix_error(std::string_view trimmed) {
    return "invalid velocity " + json::quoted(trimmed) + ": expected number with suffix (mph, mps, kph, fps)";
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Text made only of white space is used up here, so the second loop does not run and the
    // result is empty.
    while (begin < end) {
        char32_t cp;
        const std::size_t len = first_code_point(text, begin, cp);
        if (!is_white_space(cp)) break;
        begin += len;
    }
    while (end > begin) {
        char32_t cp;
        const std::size_t len = last_code_point(text, end, cp);
        if (!is_white_space(cp)) break;
        end -= len;
    }
    // The result is a view into the caller's text and is valid only as long as that text is.
    return text.substr(begin, end - begin);
}

std::string_view suffix(DistanceUnit u) {
    // Indexed by the enumerator's value, so the order must follow DistanceUnit; the names table in
    // debug() depends on the same order.
    static constexpr std::array<std::string_view, 6> s{"ft", "in", "m", "cm", "yd", "mm"};
    return s[static_cast<std::size_t>(u)];
}

std::string_view suffix(VelocityUnit u) {
    // Follows the order of VelocityUnit, which differs from the order of the suffix table in
    // from_str.
    static constexpr std::array<std::string_view, 4> s{"mph", "fps", "mps", "kph"};
    return s[static_cast<std::size_t>(u)];
}

std::string Distance::to_string() const {
    std::string out;
    json::append_plain(out, value);
    out += suffix(unit);
    return out;
}

std::string Distance::debug() const {
    static constexpr std::array<std::string_view, 6> names{"Feet", "Inches", "Meters",
                                                           "Centimeters", "Yards", "Millimeters"};
    return std::string(names[static_cast<std::size_t>(unit)]) + "(" + json::format_plain_with_point(value) + ")";
}

std::string Velocity::to_string() const {
    std::string out;
    json::append_plain(out, value);
    out += suffix(unit);
    return out;
}

tl::expected<Distance, std::string> Distance::from_str(std::string_view text) {
    // Metres are left out because "mm" and "cm" end in 'm' as well. Trying the two-letter suffixes
    // first keeps "5mm" from being taken as metres with "5m" for a number.
    static constexpr std::array<std::pair<std::string_view, DistanceUnit>, 5> two_letter{{
        {"mm", DistanceUnit::Millimeters},
        {"cm", DistanceUnit::Centimeters},
        {"ft", DistanceUnit::Feet},
        {"in", DistanceUnit::Inches},
        {"yd", DistanceUnit::Yards},
    }};
    const std::string_view trimmed = trim_unicode(text);
    std::size_t suffix_len = 0;
    DistanceUnit unit = DistanceUnit::Meters;
    if (trimmed.size() >= 2) {
        for (const auto& [s, u] : two_letter) {
            if (ends_with(trimmed, s)) {
                suffix_len = 2;
                unit = u;
                break;
            }
        }
    }
    if (suffix_len == 0) {
        // "8 meters" ends in 's' and fails here with the suffix error, which quotes the trimmed
        // text.
        if (trimmed.empty() || trimmed.back() != 'm') return tl::unexpected(distance_suffix_error(trimmed));
        suffix_len = 1;
        unit = DistanceUnit::Meters;
    }
    // The second trim allows a gap before the suffix: "8 ft" leaves "8 ", then "8".
    const auto number = json::parse_decimal(trim_unicode(trimmed.substr(0, trimmed.size() - suffix_len)));
    if (!number) return tl::unexpected("invalid number in distance: " + json::quoted(trimmed));
    return Distance{unit, *number};
}

tl::expected<Velocity, std::string> Velocity::from_str(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, VelocityUnit>, 4> suffixes{{
        {"mph", VelocityUnit::Mph},
        {"mps", VelocityUnit::Mps},
        {"kph", VelocityUnit::Kph},
        {"fps", VelocityUnit::Fps},
    }};
    const std::string_view trimmed = trim_unicode(text);
    // Each suffix has three letters, which is also why a fixed 3 is cut off below.
    if (trimmed.size() < 3) return tl::unexpected(velocity_suffix_error(trimmed));
    for (const auto& [s, u] : suffixes) {
        if (!ends_with(trimmed, s)) continue;
        const auto number = json::parse_decimal(trim_unicode(trimmed.substr(0, trimmed.size() - 3)));
        // Once a suffix has matched, a bad number is final and gets its own message instead of the
        // suffix error.
        if (!number) return tl::unexpected("invalid number in velocity: " + json::quoted(trimmed));
        return Velocity{u, *number};
    }
    return tl::unexpected(velocity_suffix_error(trimmed));
}

Distance DistanceExt::from_value_and_unit(double value, std::string_view unit) {
    if (unit == "feet") return Distance::Feet(value);
    if (unit == "yards") return Distance::Yards(value);
    if (unit == "meters") return Distance::Meters(value);
    if (unit == "centimeters") return Distance::Centimeters(value);
    if (unit == "millimeters") return Distance::Millimeters(value);
    // "inches" has no test of its own and arrives here like an unknown word. The comparisons are
    // exact, so "Feet" becomes inches too.
    return Distance::Inches(value);
}

Velocity VelocityExt::from_value_and_unit(double value, std::string_view unit) {
    if (unit == "mph") return Velocity::Mph(value);
    if (unit == "fps") return Velocity::Fps(value);
    if (unit == "kph") return Velocity::Kph(value);
    // "mps" likewise reaches its unit through the fallback.
    return Velocity::Mps(value);
}

}  // namespace orvane::units
