#include "model/src/config/validation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "json/src/describe.hpp"
#include "json/src/number.hpp"
#include "model/src/config/section_kind.hpp"
#include "model/src/config/socket_address.hpp"

namespace wrenfold::config {

namespace {

using json::Error;
using json::Unexpected;
using orvane::units::DistanceUnit;

Error at(std::string_view field, std::string message) {
    Error error = Error::data(std::move(message));
    error.path_rev.emplace_back(std::string(field));
    return error;
}

// A refusal quotes what it refuses, cut short: it goes into a log line and an HTTP answer.
std::string shown(std::string_view text) {
    constexpr std::size_t most = 40;
    if (text.size() <= most) return std::string(text);
    std::size_t n = most;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // a whole character
    return std::string(text.substr(0, n)) + "...";
}

// A number as the JSON reader's errors write it, unless that runs to more digits than a
// reader can take in at a glance (1e300 written out has 301).
std::string number(double value, bool point) {
    std::string plain = point ? json::format_plain_with_point(value) : json::format_plain(value);
    if (plain.size() <= 24) return plain;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", value);
    return buf;
}

Unexpected floating(double value) { return Unexpected{"floating point `" + number(value, true) + "`"}; }

std::string distance_text(const Distance& d) { return number(d.value, false) + std::string(orvane::units::suffix(d.unit)); }

// C0 controls, DEL and the C1 controls (U+0080 to U+009F): a newline in a name would split
// the log line that shows it.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
    }
    return false;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Groups of hex digits of the given lengths, separated by `separator`.
bool hex_groups(std::string_view text, char separator, std::initializer_list<std::size_t> lengths) {
    std::size_t expected = lengths.size() - 1;
    for (const auto length : lengths) expected += length;
    if (text.size() != expected) return false;
    std::size_t i = 0;
    for (const auto length : lengths) {
        if (i > 0 && text[i++] != separator) return false;
        for (std::size_t k = 0; k < length; ++k)
            if (!is_hex(text[i++])) return false;
    }
    return true;
}

// How the Square link finds its device: a Bluetooth address (the all-zero placeholder some
// hosts report included; the actor ignores it), a platform UUID, or the advertised
// "SquareGolf ..." name, in any letter case.
bool is_square_device(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (hex_groups(text, ':', {2, 2, 2, 2, 2, 2}) || hex_groups(text, '-', {8, 4, 4, 4, 12})) return true;
    constexpr std::string_view prefix = "squaregolf";
    if (text.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != prefix[i]) return false;
    return true;
}

// Letters, digits, '-' and '_': a bare TOML key, and an actor id with one dot.
bool is_section_key(std::string_view key, std::size_t most) {
    if (key.empty() || key.size() > most) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

double meters(const Distance& d) {
    switch (d.unit) {
        case DistanceUnit::Meters: return d.value;
        case DistanceUnit::Feet: return d.value * 0.3048;
        case DistanceUnit::Inches: return d.value * 0.0254;
        case DistanceUnit::Centimeters: return d.value / 100;
        case DistanceUnit::Yards: return d.value * 0.9144;
        case DistanceUnit::Millimeters: return d.value / 1000;
    }
    return d.value;
}

using Found = std::optional<Error>;

Found name(const std::string& text, const ConfigLimits& limits) {
    if (text.size() > limits.name_bytes)
        return at("name", json::invalid_length(text.size(), "a name of at most " + std::to_string(limits.name_bytes) +
                                                                " bytes"));
    if (has_control(text))
        return at("name", json::invalid_value(Unexpected::string(shown(text)), "a name without control characters"));
    return std::nullopt;
}

// The address a refusal gives as an example: the kind's fallback.
template <class Section>
constexpr std::string_view example = SectionRow<Section>::address.fallback;

Found address(std::string_view field, const std::optional<std::string>& text, std::string_view example) {
    if (!text || parse_socket_address(*text)) return std::nullopt;
    return at(field, json::invalid_value(Unexpected::string(shown(*text)),
                                         "an IP address and port, such as " + std::string(example)));
}

Found distance(std::string_view field, const std::optional<Distance>& d, const Distance& most) {
    if (!d) return std::nullopt;
    if (std::isfinite(d->value) && d->value >= 0 && meters(*d) <= meters(most)) return std::nullopt;
    return at(field, json::invalid_value(Unexpected::string(distance_text(*d)), "a distance from 0 to " + distance_text(most)));
}

Found percentage(std::string_view field, const std::optional<double>& value, double most) {
    if (!value || (std::isfinite(*value) && *value >= 0 && *value <= most)) return std::nullopt;
    return at(field, json::invalid_value(floating(*value),
                                         "a percentage from 0 to " + json::format_plain(most)));
}

// The first problem found, in the order given.
template <class... Checks>
Found first(Checks&&... checks) {
    Found found;
    ((found ? void() : void(found = checks())), ...);
    return found;
}

Found fields(const WebserverSection& s, const ConfigLimits& l) {
    return first([&] { return name(s.name, l); },
                 [&] { return address("bind", std::optional<std::string>(s.bind), example<WebserverSection>); });
}

Found fields(const MevoSection& s, const ConfigLimits& l) {
    return first([&] { return name(s.name, l); },
                 [&] { return address("address", s.address, example<MevoSection>); },
                 [&] { return distance("tee_height", s.tee_height, l.tee_height); },
                 [&] { return distance("range", s.range, l.mevo_range); },
                 [&] { return distance("surface_height", s.surface_height, l.surface_height); },
                 [&] { return percentage("track_pct", s.track_pct, l.track_pct); });
}

Found fields(const R10Section& s, const ConfigLimits& l) {
    return first([&] { return name(s.name, l); }, [&] { return distance("range", s.range, l.r10_range); });
}

Found fields(const SquareSection& s, const ConfigLimits& l) {
    if (auto found = name(s.name, l)) return found;
    if (s.address && (s.address->size() > l.name_bytes || has_control(*s.address) || !is_square_device(*s.address)))
        return at("address",
                  json::invalid_value(Unexpected::string(shown(*s.address)),
                                      "a Bluetooth address, a UUID or a SquareGolf name"));
    if (s.dot_bottom_to_face_centre_mm) {
        for (const auto& [club, mm] : *s.dot_bottom_to_face_centre_mm) {
            // Checked before the value: the value's refusal puts the key in its path.
            if (club.empty() || has_control(club))
                return at("dot_bottom_to_face_centre_mm",
                          json::invalid_value(Unexpected::string(shown(club)),
                                              "a club code, not empty and without control characters"));
            if (std::isfinite(mm) && mm >= 0 && mm <= l.calibration_mm) continue;
            Error error = json::Error::data(json::invalid_value(
                floating(mm), "millimetres from 0 to " + json::format_plain(l.calibration_mm)));
            error.path_rev = {club, std::string("dot_bottom_to_face_centre_mm")};
            return error;
        }
    }
    return std::nullopt;
}

Found fields(const OpenConnectServerSection& s, const ConfigLimits& l) {
    return first([&] { return name(s.name, l); }, [&] { return address("bind", s.bind, example<OpenConnectServerSection>); });
}

Found fields(const GsProSection& s, const ConfigLimits& l) {
    return first([&] { return name(s.name, l); }, [&] { return address("address", s.address, example<GsProSection>); });
}

// A kind with nothing to check but its name.
template <class Section>
Found fields(const Section& s, const ConfigLimits& l) {
    return name(s.name, l);
}

Found key_problem(std::string_view key, const ConfigLimits& l) {
    if (is_section_key(key, l.key_bytes)) return std::nullopt;
    return json::Error::data(json::invalid_value(
        Unexpected::string(shown(key)),
        "a section key of 1 to " + std::to_string(l.key_bytes) + " letters, digits, '-' or '_'"));
}

Found club_list(std::string_view field, const std::vector<Club>& clubs, const ConfigLimits& l) {
    if (clubs.size() <= l.club_list) return std::nullopt;
    return at(field, json::invalid_length(clubs.size(), "at most " + std::to_string(l.club_list) + " clubs"));
}

// The table's keys in byte order: the first problem does not depend on hash order.
template <class Table>
std::vector<const typename Table::value_type*> in_key_order(const Table& table) {
    std::vector<const typename Table::value_type*> entries;
    entries.reserve(table.size());
    for (const auto& entry : table) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return entries;
}

}  // namespace

template <class Section>
std::optional<json::Error> check_section(std::string_view key, const Section& section, const ConfigLimits& limits) {
    const std::string_view kind = SectionKind<Section>::name;
    if (auto found = key_problem(key, limits)) {
        found->path_rev.emplace_back(std::string(kind));
        return found;
    }
    auto found = fields(section, limits);
    if (found) {
        found->path_rev.emplace_back(std::string(key));
        found->path_rev.emplace_back(std::string(kind));
    }
    return found;
}

#define WRENFOLD_CHECK_SECTION(table, record, ...) \
    template std::optional<json::Error> check_section<record>(std::string_view, const record&, const ConfigLimits&);
WRENFOLD_SECTION_KINDS(WRENFOLD_CHECK_SECTION)
#undef WRENFOLD_CHECK_SECTION

std::optional<json::Error> check_config(const WrenfoldConfig& config, const ConfigLimits& limits) {
    if (auto found = club_list("chipping_clubs", config.chipping_clubs, limits)) return found;
    if (auto found = club_list("putting_clubs", config.putting_clubs, limits)) return found;
    Found found;
    for_each_section_kind([&](auto kind) {
        if (found) return;
        for (const auto* entry : in_key_order(config.*decltype(kind)::table)) {
            found = check_section(entry->first, entry->second, limits);
            if (found) return;
        }
    });
    return found;
}

std::vector<UnusableSection> unusable_sections(const WrenfoldConfig& config, const ConfigLimits& limits) {
    std::vector<UnusableSection> out;
    for_each_section_kind([&](auto kind) {
        using Kind = decltype(kind);
        for (const auto* entry : in_key_order(config.*Kind::table)) {
            auto found = key_problem(entry->first, limits);
            if (!found) found = fields(entry->second, limits);
            if (found) out.push_back({std::string(Kind::name) + "." + entry->first, std::move(*found)});
        }
    });
    return out;
}

}  // namespace wrenfold::config
