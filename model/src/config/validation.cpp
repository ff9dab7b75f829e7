/*
 * Checks a configuration in two stages and reports problems as errors with a path. check_config
 * and check_section judge each value alone through the fields overload of its section kind, while
 * check_together compares sections with each other and skips listeners whose address does not
 * parse, so it relies on the first stage for those. Both stop at the first problem, and tables are
 * walked in key order to make that problem the same on every run. unusable_sections uses the same
 * field checks but goes on to collect one problem per section. Paths are built from the inside
 * out: a check names its field, and its caller appends the key and the kind.
 */
#include "model/src/config/validation.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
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

// path_rev holds the path innermost part first, so callers add the outer parts with emplace_back:
// "track_pct", then "0", then "mevo" reads as "mevo.0.track_pct".
Error at(std::string_view field, std::string message) {
    Error error = Error::data(std::move(message));
    error.path_rev.emplace_back(std::string(field));
    return error;
}

// A refusal quotes what it refuses, cut short: it goes into a log line and an HTTP answer.
std::string shown(std::string_view text) {
    constexpr std::size_t most = 40;
    if (text.size() <= most) return std::string(text);
    // text[n] is the first byte left out. If it continues a UTF-8 character, n steps back to that
    // character's first byte: with a two-byte character at 39 and 40, 39 bytes are kept.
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
    // Six significant digits with sign and exponent fit the buffer easily; 1e300 becomes "1e+300".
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
        // UTF-8 writes U+0080 to U+009F as C2 followed by 80 to 9F. Higher second bytes are
        // printable or spacing characters such as U+00A0 and pass.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
    }
    return false;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Groups of hex digits of the given lengths, separated by `separator`.
bool hex_groups(std::string_view text, char separator, std::initializer_list<std::size_t> lengths) {
    // One separator fewer than groups, plus all digits: 5 + 12 = 17 for a Bluetooth address, 4 +
    // 32 = 36 for a UUID. The size test that follows is what lets the loops index without bounds
    // checks. The list of lengths must not be empty, or the subtraction wraps.
    std::size_t expected = lengths.size() - 1;
    for (const auto length : lengths) expected += length;
    if (text.size() != expected) return false;
    std::size_t i = 0;
    for (const auto length : lengths) {
        // i is 0 only before the first group, so a separator is consumed before each later one.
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
    // The spaces are trimmed from this view only; the section keeps its text as written.
    if (hex_groups(text, ':', {2, 2, 2, 2, 2, 2}) || hex_groups(text, '-', {8, 4, 4, 4, 12})) return true;
    constexpr std::string_view prefix = "squaregolf";
    // Something must follow the prefix: "SquareGolf" alone is refused, and so is "SquareGolf "
    // since its space is trimmed. What follows may be anything, which is why fields looks for
    // control characters first.
    if (text.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != prefix[i]) return false;
    return true;
}

// Letters, digits, '-' and '_': a bare TOML key, and an actor id with one dot.
bool is_section_key(std::string_view key, std::size_t most) {
    // The dot must stay out of keys: is_monitor_of and check_together split an actor id at its
    // first dot.
    if (key.empty() || key.size() > most) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Brings both sides of a comparison to one unit, as a value and its limit may be written in
// different ones.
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
    // The limit counts bytes, not characters, so a name in a non-Latin script reaches it sooner.
    // An empty name passes.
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

// An IPv4 address, or the IPv4 address an IPv6 one maps (::ffff:a.b.c.d); none for the others.
std::optional<std::array<std::uint8_t, 4>> ipv4_of(const SocketAddressParts& p) {
    if (!p.v6) return std::array<std::uint8_t, 4>{p.bytes[0], p.bytes[1], p.bytes[2], p.bytes[3]};
    for (int i = 0; i < 10; ++i)
        if (p.bytes[i] != 0) return std::nullopt;
    if (p.bytes[10] != 0xff || p.bytes[11] != 0xff) return std::nullopt;
    return std::array<std::uint8_t, 4>{p.bytes[12], p.bytes[13], p.bytes[14], p.bytes[15]};
}

// Broadcast and multicast reach many hosts or none: nothing listens or answers there.
bool reaches_many(const SocketAddressParts& p) {
    if (const auto v4 = ipv4_of(p)) {
        const bool broadcast = std::all_of(v4->begin(), v4->end(), [](std::uint8_t b) { return b == 0xff; });
        return broadcast || ((*v4)[0] >= 224 && (*v4)[0] <= 239);
    }
    // IPv6 multicast is ff00::/8, so the first byte decides.
    return p.bytes[0] == 0xff;
}

Found address(std::string_view field, const std::optional<std::string>& text, std::string_view example) {
    // An address left out is no problem. The text must parse before its port and host can be
    // judged, and the first failing test picks the message.
    if (!text) return std::nullopt;
    const auto parts = parse_socket_address(*text);
    if (!parts)
        return at(field, json::invalid_value(Unexpected::string(shown(*text)),
                                             "an IP address and port, such as " + std::string(example)));
    // Port 0 is the system's pick: a listener on another port at every start, a connection to none.
    if (parts->port == 0)
        return at(field, json::invalid_value(Unexpected::string(shown(*text)),
                                             "a port from 1 to 65535, such as " + std::string(example)));
    if (reaches_many(*parts))
        return at(field, json::invalid_value(Unexpected::string(shown(*text)),
                                             "the address of one host, not a broadcast or multicast address"));
    return std::nullopt;
}

Found distance(std::string_view field, const std::optional<Distance>& d, const Distance& most) {
    if (!d) return std::nullopt;
    // Both ends of the range are allowed. With a limit of 1 m, 3 feet (0.9144 m) passes and 4 feet
    // (1.2192 m) does not. NaN and infinity are refused before the comparison.
    if (std::isfinite(d->value) && d->value >= 0 && meters(*d) <= meters(most)) return std::nullopt;
    // The refusal shows value and limit each in its own unit, not in the metres they were compared
    // in.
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
    // The fold over the comma operator runs the checks from left to right, and once found is set
    // the remaining ones are not called. The order of the arguments therefore decides which
    // problem is reported.
    Found found;
    ((found ? void() : void(found = checks())), ...);
    return found;
}

Found fields(const WebserverSection& s, const ConfigLimits& l) {
    // This bind is wrapped in an optional to fit address, which takes the optional fields of the
    // other kinds as they are.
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
    // The size and control character tests are needed beside is_square_device, which accepts any
    // ending after the name's prefix. All three failures give the same refusal.
    if (s.address && (s.address->size() > l.name_bytes || has_control(*s.address) || !is_square_device(*s.address)))
        return at("address",
                  json::invalid_value(Unexpected::string(shown(*s.address)),
                                      "a Bluetooth address, a UUID or a SquareGolf name"));
    if (s.dot_bottom_to_face_centre_mm) {
        for (const auto& [club, mm] : *s.dot_bottom_to_face_centre_mm) {
            // Checked before the value: the value's refusal puts the key in its path.
            if (l.saving && (club.empty() || has_control(club)))
                return at("dot_bottom_to_face_centre_mm",
                          json::invalid_value(Unexpected::string(shown(club)),
                                              "a club code, not empty and without control characters"));
            // A NaN fails std::isfinite and is refused along with negative and too large values.
            if (std::isfinite(mm) && mm >= 0 && mm <= l.calibration_mm) continue;
            Error error = json::Error::data(json::invalid_value(
                floating(mm), "millimetres from 0 to " + json::format_plain(l.calibration_mm)));
            // Innermost first again: the club comes before the field, so the path reads
            // "dot_bottom_to_face_centre_mm" and then the club code.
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
    // Overload resolution prefers the plain functions above for their own section types. A kind
    // without such an overload lands here without any compile error, so a new kind with addresses
    // or ranges needs its own fields.
    return name(s.name, l);
}

// The error has no path yet: check_section adds the kind, and unusable_sections leaves it empty to
// say that the key itself is wrong.
Found key_problem(std::string_view key, const ConfigLimits& l) {
    if (is_section_key(key, l.key_bytes)) return std::nullopt;
    return json::Error::data(json::invalid_value(
        Unexpected::string(shown(key)),
        "a section key of 1 to " + std::to_string(l.key_bytes) + " letters, digits, '-' or '_'"));
}

Found club_list(std::string_view field, const std::vector<Club>& clubs, const ConfigLimits& l) {
    // Only the length is judged; a club listed twice counts twice.
    if (clubs.size() <= l.club_list) return std::nullopt;
    return at(field, json::invalid_length(clubs.size(), "at most " + std::to_string(l.club_list) + " clubs"));
}

// The table's keys in byte order: the first problem does not depend on hash order.
template <class Table>
std::vector<const typename Table::value_type*> in_key_order(const Table& table) {
    // Pointers avoid copying the sections, and they hold only while the table is unchanged. The
    // order is that of text, so "10" comes before "2".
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
    // The key comes first, so a bad key hides any problem in the fields. Its path ends at the
    // kind, since a key that was refused would make a poor path.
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

// The header only declares check_section, so each record type needs an explicit instantiation here
// for other translation units to link against.
#define WRENFOLD_CHECK_SECTION(table, record, ...) \
    template std::optional<json::Error> check_section<record>(std::string_view, const record&, const ConfigLimits&);
WRENFOLD_SECTION_KINDS(WRENFOLD_CHECK_SECTION)
#undef WRENFOLD_CHECK_SECTION

std::optional<json::Error> check_config(const WrenfoldConfig& config, const ConfigLimits& limits) {
    if (auto found = club_list("chipping_clubs", config.chipping_clubs, limits)) return found;
    if (auto found = club_list("putting_clubs", config.putting_clubs, limits)) return found;
    Found found;
    for_each_section_kind([&](auto kind) {
        // A return leaves only the lambda, not the walk over the kinds, so this test turns the
        // remaining kinds into no-ops and keeps the first problem.
        if (found) return;
        for (const auto* entry : in_key_order(config.*decltype(kind)::table)) {
            found = check_section(entry->first, entry->second, limits);
            if (found) return;
        }
    });
    return found;
}

namespace {

// A listener of this program: its actor id, its path and its parsed bind.
struct Listener {
    std::string id;
    // The address as address_of gives it, kept beside the parsed form so that a refusal can quote
    // it.
    std::string text;
    SocketAddressParts bind;
};

// Whether two listeners would fight over one port: the same port, and the same address, or a
// wildcard that takes the other's (0.0.0.0 every IPv4 address, :: every address: it is bound
// for both families).
bool overlap(const SocketAddressParts& a, const SocketAddressParts& b) {
    if (a.port != b.port) return false;
    const auto wildcard = [](const SocketAddressParts& p) {
        // Only the first four bytes mean anything for IPv4; an IPv6 wildcard needs all sixteen to
        // be zero.
        return std::all_of(p.bytes.begin(), p.bytes.begin() + (p.v6 ? 16 : 4), [](std::uint8_t x) { return x == 0; });
    };
    const auto v4a = ipv4_of(a), v4b = ipv4_of(b);
    if ((a.v6 && wildcard(a)) || (b.v6 && wildcard(b))) return true;
    if (v4a && v4b) return *v4a == *v4b || (!a.v6 && wildcard(a)) || (!b.v6 && wildcard(b));
    if (v4a || v4b) return false;
    // The same link-local address on two interfaces is two addresses: fe80::1%1 and fe80::1%2 can
    // share a port.
    return a.bytes == b.bytes && a.scope == b.scope;
}

template <class Section>
void add_listeners(const SectionTable<Section>& table, std::vector<Listener>& out) {
    for (const auto* entry : in_key_order(table)) {
        auto text = address_of(entry->second);
        // An address that does not parse is left out, as it has no port to compare; reporting it
        // is up to check_config.
        if (auto parts = parse_socket_address(text))
            out.push_back({std::string(SectionKind<Section>::name) + "." + entry->first, std::move(text), *parts});
    }
}

Found at_path(std::initializer_list<std::string_view> path, std::string message) {
    Error error = Error::data(std::move(message));
    // Callers give the path outermost part first, and the reverse walk puts it in the order
    // path_rev needs.
    for (auto it = std::rbegin(path); it != std::rend(path); ++it) error.path_rev.emplace_back(std::string(*it));
    return error;
}

}  // namespace

bool listeners_overlap(std::string_view a, std::string_view b) {
    const auto pa = parse_socket_address(a);
    const auto pb = parse_socket_address(b);
    return pa && pb && overlap(*pa, *pb);
}

bool is_monitor_of(const WrenfoldConfig& config, std::string_view id) {
    const auto dot = id.find('.');
    if (dot == std::string_view::npos) return false;
    bool found = false;
    for_each_section_kind([&](auto kind) {
        using Kind = decltype(kind);
        // Sections of kinds that are not launch monitors are never looked up, so their ids give
        // false even when such a section exists.
        if constexpr (Kind::launch_monitor)
            if (Kind::name == id.substr(0, dot)) found = (config.*Kind::table).contains(std::string(id.substr(dot + 1)));
    });
    return found;
}

std::optional<json::Error> check_together(const WrenfoldConfig& config) {
    // Checked first, as a configuration without a web server could not be edited from the
    // dashboard afterwards.
    if (config.webserver.empty())
        return at("webserver", json::invalid_length(0, "at least one web server: the dashboard and its settings"));

    std::vector<Listener> listeners;
    add_listeners(config.webserver, listeners);
    add_listeners(config.openconnect_server, listeners);
    // Each pair is compared once, and the later listener takes the blame. Web servers were added
    // first, so in a clash between the two kinds the path names the Open Connect server and the
    // message names the web server.
    for (std::size_t i = 0; i < listeners.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            if (!overlap(listeners[i].bind, listeners[j].bind)) continue;
            // The parts are views into the listener's id; at_path copies them before listeners
            // goes away.
            const auto dot = listeners[i].id.find('.');
            return at_path({std::string_view(listeners[i].id).substr(0, dot), std::string_view(listeners[i].id).substr(dot + 1),
                            "bind"},
                           json::invalid_value(Unexpected::string(shown(listeners[i].text)),
                                               "a port that no other listener of this program takes (" + listeners[j].id +
                                                   " listens on " + listeners[j].text + ")"));
        }

    for (const auto* entry : in_key_order(config.gspro)) {
        const auto& section = entry->second;
        for (const auto& [field, value] : {std::pair{"full_monitor", &section.full_monitor},
                                           std::pair{"chipping_monitor", &section.chipping_monitor},
                                           std::pair{"putting_monitor", &section.putting_monitor}}) {
            // An unset value and an empty text both mean every monitor, so neither is looked up.
            if (!*value || (*value)->empty() || is_monitor_of(config, **value)) continue;
            return at_path({"gspro", entry->first, field},
                           json::invalid_value(Unexpected::string(shown(**value)),
                                               "the id of a launch monitor of this configuration (a mevo, r10, square, "
                                               "mock_monitor or openconnect_server section), or nothing for every monitor"));
        }
    }
    return std::nullopt;
}

std::vector<UnusableSection> unusable_sections(const WrenfoldConfig& config, const ConfigLimits& saving_limits) {
    // What a file may hold and the program tolerates does not keep a section from starting.
    auto limits = saving_limits;
    // With saving off, a bad calibration key is let through, while the value under it is still
    // checked.
    limits.saving = false;
    std::vector<UnusableSection> out;
    for_each_section_kind([&](auto kind) {
        using Kind = decltype(kind);
        for (const auto* entry : in_key_order(config.*Kind::table)) {
            // Calls key_problem and fields directly instead of check_section, which would put the
            // kind and key into the path; here the id carries them. The fields are checked only
            // when the key is good, so a section appears at most once.
            auto found = key_problem(entry->first, limits);
            if (!found) found = fields(entry->second, limits);
            if (found) out.push_back({std::string(Kind::name) + "." + entry->first, std::move(*found)});
        }
    });
    return out;
}

}  // namespace wrenfold::config
