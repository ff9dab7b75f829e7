#include "ui/src/panels/settings_form.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "json/src/number.hpp"

namespace wrenfold::ui::panels {

namespace {

template <class F>
decltype(auto) visit_common(ActorFormEntry& e, F f) {
    return std::visit([&](auto& v) -> decltype(auto) { return f(v); }, e);
}
template <class F>
decltype(auto) visit_common(const ActorFormEntry& e, F f) {
    return std::visit([&](const auto& v) -> decltype(auto) { return f(v); }, e);
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto b = text.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    const auto e = text.find_last_not_of(blanks);
    return text.substr(b, e - b + 1);
}

std::string unit_word(orvane::units::DistanceUnit unit) {
    using U = orvane::units::DistanceUnit;
    switch (unit) {
        case U::Feet: return "feet";
        case U::Inches: return "inches";
        case U::Meters: return "meters";
        case U::Centimeters: return "centimeters";
        case U::Yards: return "yards";
        case U::Millimeters: return "millimeters";
    }
    return "inches";
}

void load_distance(const std::optional<config::Distance>& d, std::string& value, std::string& unit) {
    if (!d) return;
    value = format_distance_value(d->value);
    unit = unit_word(d->unit);
}

std::optional<config::Distance> distance_of(const std::string& value, const std::string& unit) {
    auto number = parse_number(value);
    if (!number) return std::nullopt;
    return orvane::units::DistanceExt::from_value_and_unit(*number, unit);
}

std::optional<std::string> unless_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}
std::string or_empty(const std::optional<std::string>& text) { return text ? *text : std::string(); }

DeviceFormEntry device(std::string index, std::string_view kind, std::string name) {
    DeviceFormEntry e;
    e.index = std::move(index);
    e.type_key = std::string(kind);
    e.name = std::move(name);
    return e;
}

IntegrationFormEntry integration(std::string index, std::string_view kind, std::string name, std::string address) {
    IntegrationFormEntry e;
    e.index = std::move(index);
    e.type_key = std::string(kind);
    e.name = std::move(name);
    e.address = std::move(address);
    return e;
}

bool is_ipv4(std::string_view text) {
    int parts = 0;
    while (true) {
        std::size_t n = 0;
        unsigned value = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[n] - '0');
            if (++n > 3) return false;
        }
        if (n == 0 || value > 255 || (n > 1 && text[0] == '0')) return false;
        ++parts;
        text.remove_prefix(n);
        if (parts == 4) return text.empty();
        if (text.empty() || text[0] != '.') return false;
        text.remove_prefix(1);
    }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_ipv6(std::string_view text) {
    // Groups of 1-4 hex digits, at most one "::", optionally ending in an IPv4 address.
    int groups = 0;
    bool compressed = false;
    if (text.starts_with("::")) {
        compressed = true;
        text.remove_prefix(2);
        if (text.empty()) return true;
    }
    while (true) {
        const auto colon = text.find(':');
        const auto part = text.substr(0, colon);
        if (colon == std::string_view::npos && part.find('.') != std::string_view::npos) {
            if (!is_ipv4(part)) return false;
            groups += 2;
            break;
        }
        if (part.empty() || part.size() > 4 || !std::all_of(part.begin(), part.end(), is_hex)) return false;
        ++groups;
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
        if (text.starts_with(":")) {
            if (compressed) return false;
            compressed = true;
            text.remove_prefix(1);
            if (text.empty()) break;
        } else if (text.empty()) {
            return false;
        }
    }
    return compressed ? groups < 8 : groups == 8;
}

bool is_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

}  // namespace

const std::string& entry_index(const ActorFormEntry& e) {
    return visit_common(e, [](const auto& v) -> const std::string& { return v.index; });
}
const std::string& entry_type_key(const ActorFormEntry& e) {
    return visit_common(e, [](const auto& v) -> const std::string& { return v.type_key; });
}
const std::string& entry_name(const ActorFormEntry& e) {
    return visit_common(e, [](const auto& v) -> const std::string& { return v.name; });
}
bool entry_dirty(const ActorFormEntry& e) {
    return visit_common(e, [](const auto& v) { return v.dirty; });
}
void set_entry_dirty(ActorFormEntry& e, bool dirty) {
    visit_common(e, [&](auto& v) { v.dirty = dirty; });
}
std::string entry_actor_id(const ActorFormEntry& e) { return entry_type_key(e) + "." + entry_index(e); }

std::string_view type_label(std::string_view k) {
    if (k == "mevo") return "Mevo";
    if (k == "r10") return "R10";
    if (k == "square") return "Square Golf Omni";
    if (k == "mock_monitor") return "Mock";
    if (k == "openconnect_server") return "OpenConnect Server";
    if (k == "gspro") return "GSPro";
    if (k == "webserver") return "Web";
    if (k == "random_club") return "Random Club";
    return k;
}

std::string_view type_tooltip(std::string_view k) {
    if (k == "mevo") return "FlightScope Mevo / Mevo+ \u2014 connects via WiFi (TCP)";
    if (k == "r10") return "Garmin R10 \u2014 auto-detects from system connected Bluetooth devices";
    if (k == "square") return "Square Golf Omni \u2014 BLE, no pairing required; leave address blank to auto-discover";
    if (k == "mock_monitor") return "Mock launch monitor \u2014 generates random shots for testing";
    if (k == "openconnect_server")
        return "Accepts inbound shots from any launch monitor that speaks GSPro Open Connect (Uneekor, Foresight, "
               "SkyTrak). Bind address, default 0.0.0.0:921 \u2014 to share a host with GSPro, move GSPConnect to "
               "922 via OpenAPIUseAltPort";
    if (k == "gspro") return "GSPro simulator \u2014 connects via TCP (Open Connect API)";
    if (k == "webserver") return "HTTP/WebSocket server for the dashboard UI and API";
    if (k == "random_club") return "Cycles through clubs automatically on each shot";
    return "";
}

std::string format_distance_value(double value) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.4f", value);
    std::string out(buf);
    if (out.find('.') != std::string::npos) {
        while (!out.empty() && out.back() == '0') out.pop_back();
        while (!out.empty() && out.back() == '.') out.pop_back();
    }
    return out;
}

std::string next_index(const std::vector<std::string>& keys) {
    for (unsigned long long i = 0;; ++i) {
        auto text = std::to_string(i);
        if (std::find(keys.begin(), keys.end(), text) == keys.end()) return text;
    }
}

std::string_view unit_suffix(std::string_view word) {
    if (word == "feet") return "ft";
    if (word == "yards") return "yd";
    if (word == "meters") return "m";
    if (word == "centimeters") return "cm";
    return "in";
}

bool hex_groups(std::string_view text, char separator, std::initializer_list<std::size_t> lengths) {
    auto length = lengths.begin();
    while (true) {
        const auto end = text.find(separator);
        const auto group = text.substr(0, end);
        if (length == lengths.end() || group.size() != *length) return false;
        if (!std::all_of(group.begin(), group.end(), is_hex)) return false;
        ++length;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return length == lengths.end();
}

bool is_ble_address(std::string_view text) {
    text = trim(text);
    if (text.size() > 10) {
        constexpr std::string_view prefix = "squaregolf";
        bool same = true;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = same && c == prefix[i];
        }
        if (same) return true;
    }
    if (hex_groups(text, ':', {2, 2, 2, 2, 2, 2}) && text != "00:00:00:00:00:00") return true;
    return hex_groups(text, '-', {8, 4, 4, 4, 12});
}

std::optional<double> parse_number(std::string_view text) { return json::parse_decimal(text); }

bool is_valid_impact_mm(std::string_view text) {
    text = trim(text);
    if (text.empty()) return true;
    auto number = parse_number(text);
    return number && std::isfinite(*number) && *number >= 0;
}

bool is_socket_address(std::string_view text) {
    if (text.starts_with("[")) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return false;
        return is_ipv6(text.substr(1, close - 1)) && is_port(text.substr(close + 2));
    }
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    return is_ipv4(text.substr(0, colon)) && is_port(text.substr(colon + 1));
}

config::Calibration impact_mm_to_config(const std::map<Club, std::string>& impact_mm) {
    config::CalibrationMap out;
    for (const auto& [club, text] : impact_mm) {
        const auto trimmed = trim(text);
        if (trimmed.empty()) continue;
        if (auto number = parse_number(trimmed)) out[std::string(game_state::code(club))] = *number;
    }
    if (out.empty()) return config::Calibration();
    return config::Calibration(std::move(out));
}

std::string apply_actor_to_config(config::WrenfoldConfig& c, const ActorFormEntry& entry) {
    const auto& key = entry_type_key(entry);
    const auto& index = entry_index(entry);
    if (const auto* d = std::get_if<DeviceFormEntry>(&entry)) {
        if (key == "mevo") {
            config::MevoSection s;
            s.name = d->name;
            s.address = unless_empty(d->address);
            s.ball_type = d->ball_type;
            s.tee_height = distance_of(d->tee_height, d->tee_unit);
            s.range = distance_of(d->range, d->range_unit);
            s.surface_height = distance_of(d->surface_height, d->surface_unit);
            s.track_pct = parse_number(d->track_pct);
            s.use_estimated = d->use_estimated;
            s.camera_mode = d->camera_mode;
            c.mevo[index] = std::move(s);
        } else if (key == "r10") {
            c.r10[index] = config::R10Section{d->name, distance_of(d->range, d->range_unit)};
        } else if (key == "square") {
            config::SquareSection s;
            s.name = d->name;
            if (const auto t = trim(d->address); !t.empty()) s.address = std::string(t);
            s.club = d->club;
            s.advanced_spin = d->advanced_spin;
            s.discard_non_putting_zero_spin = d->discard_zero_spin;
            s.dot_bottom_to_face_centre_mm = impact_mm_to_config(d->impact_mm);
            c.square[index] = std::move(s);
        } else if (key == "mock_monitor") {
            c.mock_monitor[index] = config::MockMonitorSection{d->name};
        } else if (key == "openconnect_server") {
            c.openconnect_server[index] = config::OpenConnectServerSection{d->name, unless_empty(d->address)};
        }
    } else {
        const auto& i = std::get<IntegrationFormEntry>(entry);
        if (key == "gspro") {
            c.gspro[index] = config::GsProSection{i.name, unless_empty(i.address), unless_empty(i.full_monitor),
                                                  unless_empty(i.chipping_monitor), unless_empty(i.putting_monitor)};
        } else if (key == "webserver") {
            c.webserver[index] = config::WebserverSection{i.name, i.address};
        } else if (key == "random_club") {
            c.random_club[index] = config::RandomClubSection{i.name};
        }
    }
    return key + "." + index;
}

void SettingsForm::load_from(const config::WrenfoldConfig& c) {
    baseline = c;
    default_units = c.default_units;
    chipping_clubs = c.chipping_clubs;
    putting_clubs = c.putting_clubs;
    global_dirty = false;
    entries.clear();
    for (const auto& [key, s] : c.mevo) {
        auto e = device(key, "mevo", s.name);
        e.address = or_empty(s.address);
        load_distance(s.tee_height, e.tee_height, e.tee_unit);
        load_distance(s.range, e.range, e.range_unit);
        load_distance(s.surface_height, e.surface_height, e.surface_unit);
        if (s.track_pct) e.track_pct = json::format_plain(*s.track_pct);
        e.ball_type = s.ball_type.value_or(1);
        e.use_estimated = s.use_estimated.value_or(true);
        e.camera_mode = s.camera_mode.value_or(config::CameraMode::Standard);
        entries.emplace_back(std::move(e));
    }
    for (const auto& [key, s] : c.r10) {
        auto e = device(key, "r10", s.name);
        e.range.clear();
        e.range_unit = "feet";
        load_distance(s.range, e.range, e.range_unit);
        entries.emplace_back(std::move(e));
    }
    for (const auto& [key, s] : c.square) {
        auto e = device(key, "square", s.name);
        e.address = or_empty(s.address);
        e.club = s.club;
        e.advanced_spin = s.advanced_spin;
        e.discard_zero_spin = s.discard_non_putting_zero_spin.value_or(true);
        if (s.dot_bottom_to_face_centre_mm) {
            for (const auto& [code, mm] : *s.dot_bottom_to_face_centre_mm) {
                auto club = game_state::from_code(code);
                if (!club || *club == Club::Putter) continue;
                e.impact_mm[*club] = format_distance_value(mm);
            }
        }
        entries.emplace_back(std::move(e));
    }
    for (const auto& [key, s] : c.mock_monitor) entries.emplace_back(device(key, "mock_monitor", s.name));
    for (const auto& [key, s] : c.openconnect_server) {
        auto e = device(key, "openconnect_server", s.name);
        e.address = or_empty(s.bind);
        entries.emplace_back(std::move(e));
    }
    for (const auto& [key, s] : c.gspro) {
        auto e = integration(key, "gspro", s.name, or_empty(s.address));
        e.full_monitor = or_empty(s.full_monitor);
        e.chipping_monitor = or_empty(s.chipping_monitor);
        e.putting_monitor = or_empty(s.putting_monitor);
        entries.emplace_back(std::move(e));
    }
    for (const auto& [key, s] : c.random_club) entries.emplace_back(integration(key, "random_club", s.name, {}));
    for (const auto& [key, s] : c.webserver) entries.emplace_back(integration(key, "webserver", s.name, s.bind));
    std::stable_sort(entries.begin(), entries.end(), [](const ActorFormEntry& a, const ActorFormEntry& b) {
        return std::forward_as_tuple(entry_name(a), type_label(entry_type_key(a)), entry_index(a)) <
               std::forward_as_tuple(entry_name(b), type_label(entry_type_key(b)), entry_index(b));
    });
    loaded = true;
    has_changes = false;
}

config::WrenfoldConfig SettingsForm::to_request() const {
    config::WrenfoldConfig c;
    c.default_units = default_units;
    c.chipping_clubs = chipping_clubs;
    c.putting_clubs = putting_clubs;
    for (const auto& e : entries) apply_actor_to_config(c, e);
    return c;
}

config::WrenfoldConfig SettingsForm::build_global_request() const {
    auto c = baseline ? *baseline : to_request();
    c.default_units = default_units;
    c.chipping_clubs = chipping_clubs;
    c.putting_clubs = putting_clubs;
    return c;
}

std::pair<config::WrenfoldConfig, std::string> SettingsForm::build_actor_request(std::size_t position) const {
    auto c = baseline ? *baseline : to_request();
    auto id = apply_actor_to_config(c, entries.at(position));
    return {std::move(c), std::move(id)};
}

void SettingsForm::update_original_after_save(const SaveKind& kind) {
    switch (kind.scope) {
        case SaveKind::Scope::Global:
            if (baseline) {
                baseline->default_units = default_units;
                baseline->chipping_clubs = chipping_clubs;
                baseline->putting_clubs = putting_clubs;
            }
            break;
        case SaveKind::Scope::Entry:
            if (baseline && kind.position < entries.size()) apply_actor_to_config(*baseline, entries[kind.position]);
            break;
        case SaveKind::Scope::All: baseline = to_request(); break;
    }
}

bool SettingsForm::is_valid() const {
    for (const auto& e : entries) {
        if (entry_name(e).empty()) return false;
        const auto& key = entry_type_key(e);
        if (const auto* i = std::get_if<IntegrationFormEntry>(&e)) {
            if (key != "random_club" && !is_socket_address(i->address)) return false;
            continue;
        }
        const auto& d = std::get<DeviceFormEntry>(e);
        if (key == "mevo" && !is_socket_address(d.address)) return false;
        if (key == "square") {
            const auto address = trim(d.address);
            if (!address.empty() && !is_ble_address(address)) return false;
            for (const auto& [club, text] : d.impact_mm)
                if (!is_valid_impact_mm(text)) return false;
        }
    }
    return true;
}

void SettingsForm::recompute_has_changes() {
    has_changes = global_dirty || std::any_of(entries.begin(), entries.end(), entry_dirty);
}

std::vector<std::string> SettingsForm::indexes_of(std::string_view type_key) const {
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (entry_type_key(e) == type_key) out.push_back(entry_index(e));
    return out;
}

void SettingsForm::add_entry(std::string_view type_key) {
    auto e = new_entry(type_key, next_index(indexes_of(type_key)));
    set_entry_dirty(e, true);
    entries.push_back(std::move(e));
    has_changes = true;
}

std::vector<std::pair<std::string, std::string>> SettingsForm::monitor_choices() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : entries)
        if (std::holds_alternative<DeviceFormEntry>(e)) out.emplace_back(entry_actor_id(e), entry_name(e));
    return out;
}

std::optional<std::size_t> SettingsForm::find(std::string_view actor_id) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entry_actor_id(entries[i]) == actor_id) return i;
    return std::nullopt;
}

void click_club(std::vector<Club>& row, std::vector<Club>& other, Club club) {
    if (std::find(row.begin(), row.end(), club) != row.end()) {
        std::erase(row, club);
        return;
    }
    std::erase(other, club);
    row.push_back(club);
}

ActorFormEntry new_entry(std::string_view kind, std::string index) {
    if (kind == "mevo") {
        auto e = device(std::move(index), kind, "Mevo WiFi");
        e.address = "192.168.2.1:5100";
        e.ball_type = 1;
        return e;
    }
    if (kind == "square") return device(std::move(index), kind, "Square Golf Omni");
    if (kind == "r10") return device(std::move(index), kind, "Garmin R10");
    if (kind == "openconnect_server") {
        auto e = device(std::move(index), kind, "OpenConnect Server");
        e.address = "0.0.0.0:921";
        return e;
    }
    if (kind == "gspro") return integration(std::move(index), kind, "Local GSPro", "127.0.0.1:921");
    if (kind == "webserver") return integration(std::move(index), kind, "Web Server", "0.0.0.0:5880");
    if (kind == "mock_monitor") return device(std::move(index), kind, "Mock");
    return integration(std::move(index), kind, "Random Club", {});
}

}  // namespace wrenfold::ui::panels
