/*
 * Turns the stored configuration into editable form entries and back, and checks what was typed.
 * Each section kind supplies a tuple of field descriptors, and the overloads of load_field,
 * write_field and field_valid are folded over that tuple, so one descriptor list drives loading,
 * saving and checking. load_from fills the form and its baseline; after edits, is_valid checks the
 * entries and a build function makes the request. Once a save has gone through,
 * update_original_after_save brings the baseline level with the form. Writing does not report bad
 * text: a number that does not parse is simply stored as absent.
 */
#include "ui/src/panels/settings_form.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "json/src/number.hpp"

namespace wrenfold::ui::panels {

namespace {

// Both overloads return decltype(auto), as do the lambdas they pass to std::visit, so a reference
// returned by f reaches the caller as a reference and not as a copy. std::visit also requires f to
// return the same type for every alternative.
template <class F>
decltype(auto) visit_common(ActorFormEntry& e, F f) {
    return std::visit([&](auto& v) -> decltype(auto) { return f(v); }, e);
}
template <class F>
decltype(auto) visit_common(const ActorFormEntry& e, F f) {
    return std::visit([&](const auto& v) -> decltype(auto) { return f(v); }, e);
}

// The result is a view into the argument, so it must not outlive the text it was cut from. For "
// 7 " both searches stop at position 2, giving a length of 2 - 2 + 1 = 1. Text of blanks alone
// gives an empty view.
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
    // Reached only by a value outside the enumerators handled above.
    return "inches";
}

// An absent distance leaves both strings as they were. The distance overload of load_field relies
// on this: it puts the defaults in first and lets a stored value overwrite them.
void load_distance(const std::optional<config::Distance>& d, std::string& value, std::string& unit) {
    if (!d) return;
    value = format_distance_value(d->value);
    unit = unit_word(d->unit);
}

// The number decides first: if it does not parse, the distance is absent whatever the unit says.
std::optional<config::Distance> distance_of(const std::string& value, const std::string& unit) {
    auto number = parse_number(value);
    if (!number) return std::nullopt;
    return orvane::units::DistanceExt::from_value_and_unit(*number, unit);
}

// Together with or_empty this treats empty text and an absent value as the same thing, so a stored
// empty string comes back from the form as absent.
std::optional<std::string> unless_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}
std::string or_empty(const std::optional<std::string>& text) { return text ? *text : std::string(); }

bool is_ipv4(std::string_view text) {
    int parts = 0;
    while (true) {
        std::size_t n = 0;
        unsigned value = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[n] - '0');
            // Stopping at a fourth digit keeps value at 999 or less, so it cannot overflow before
            // the range check.
            if (++n > 3) return false;
        }
        // A lone "0" is accepted, but a longer part starting with zero, such as "01", is not.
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
    // Set once "::" has been seen, at the start or further in; a second one is then refused.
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
        // The colon ending the group is already gone, so another one here means "::". For
        // "fe80::1" the text is now ":1"; dropping the colon leaves "1" as the second group. If
        // nothing follows, the address ends in "::", which is allowed, while a single trailing
        // colon is refused below.
        if (text.starts_with(":")) {
            if (compressed) return false;
            compressed = true;
            text.remove_prefix(1);
            if (text.empty()) break;
        } else if (text.empty()) {
            return false;
        }
    }
    // "::" has to stand for at least one group, so at most seven may be written out beside it;
    // without it all eight are needed.
    return compressed ? groups < 8 : groups == 8;
}

// The limit of five digits keeps value at 99999 or less, so the sum cannot overflow before it is
// compared with 65535.
bool is_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

// --- Each kind of field: loaded from its section value, written back to it, and checked.

namespace field = config::form;

// V is the type of the section's member. A plain string is copied as it is, while an optional one
// goes through or_empty here and unless_empty on the way back.
template <class F, class S, class V>
void load_field(const field::SocketAddress<F, S, V>& f, const S& s, auto& form) {
    if constexpr (std::is_same_v<V, std::string>) {
        form.*f.state = s.*f.value;
    } else {
        form.*f.state = or_empty(s.*f.value);
    }
}
template <class F, class S, class V>
void write_field(const field::SocketAddress<F, S, V>& f, const auto& form, S& s) {
    if constexpr (std::is_same_v<V, std::string>) {
        s.*f.value = form.*f.state;
    } else {
        s.*f.value = unless_empty(form.*f.state);
    }
}
template <class F, class S, class V>
bool field_valid(const field::SocketAddress<F, S, V>& f, const auto& form) {
    return is_socket_address(form.*f.state);
}

template <class F, class S>
void load_field(const field::BluetoothDevice<F, S>& f, const S& s, auto& form) {
    form.*f.state = or_empty(s.*f.value);
}
template <class F, class S>
void write_field(const field::BluetoothDevice<F, S>& f, const auto& form, S& s) {
    // Blanks are dropped only in what is saved; the form keeps the text as typed. Text of blanks
    // alone is stored as absent.
    const auto text = trim(form.*f.state);
    s.*f.value = text.empty() ? std::nullopt : std::optional<std::string>(text);
}
template <class F, class S>
bool field_valid(const field::BluetoothDevice<F, S>& f, const auto& form) {
    const auto text = trim(form.*f.state);
    return text.empty() || is_ble_address(text);
}

template <class F, class S, class T>
void load_field(const field::Choice<F, S, T>& f, const S& s, auto& form) {
    // The form has no "absent" state for a choice, so it shows the descriptor's default. Writing
    // the field back then stores that default explicitly, even if the user never touched it.
    form.*f.state = (s.*f.value).value_or(f.absent);
}
template <class F, class S, class T>
void write_field(const field::Choice<F, S, T>& f, const auto& form, S& s) {
    s.*f.value = form.*f.state;
}

template <class F, class S>
void load_field(const field::Distance<F, S>& f, const S& s, auto& form) {
    auto& text = form.*f.state;
    // The defaults must be set before load_distance, which changes nothing when the section has no
    // distance.
    text = {std::string(f.absent_value), std::string(f.absent_unit)};
    load_distance(s.*f.value, text.value, text.unit);
}
template <class F, class S>
void write_field(const field::Distance<F, S>& f, const auto& form, S& s) {
    s.*f.value = distance_of((form.*f.state).value, (form.*f.state).unit);
}

template <class F, class S>
void load_field(const field::Number<F, S>& f, const S& s, auto& form) {
    const auto& value = s.*f.value;
    form.*f.state = value ? json::format_plain(*value) : std::string(f.absent);
}
template <class F, class S>
void write_field(const field::Number<F, S>& f, const auto& form, S& s) {
    s.*f.value = parse_number(form.*f.state);
}

template <class F, class S>
void load_field(const field::Check<F, S>& f, const S& s, auto& form) {
    form.*f.state = (s.*f.value).value_or(f.absent);
}
template <class F, class S>
void write_field(const field::Check<F, S>& f, const auto& form, S& s) {
    s.*f.value = form.*f.state;
}

template <class F, class S>
void load_field(const field::ClubCalibration<F, S>& f, const S& s, auto& form) {
    auto& texts = form.*f.state;
    // Starts from an empty map, so a club without a stored value has no text. Codes that from_code
    // does not know, and the putter, are passed over below.
    texts.clear();
    const auto& calibration = s.*f.value;
    if (!calibration) return;
    for (const auto& [code, mm] : *calibration) {
        auto club = game_state::from_code(code);
        if (!club || *club == Club::Putter) continue;
        texts[*club] = format_distance_value(mm);
    }
}
template <class F, class S>
void write_field(const field::ClubCalibration<F, S>& f, const auto& form, S& s) {
    s.*f.value = impact_mm_to_config(form.*f.state);
}
template <class F, class S>
bool field_valid(const field::ClubCalibration<F, S>& f, const auto& form) {
    const auto& texts = form.*f.state;
    return std::all_of(texts.begin(), texts.end(), [](const auto& entry) { return is_valid_impact_mm(entry.second); });
}

template <class F, class S>
void load_field(const field::Monitor<F, S>& f, const S& s, auto& form) {
    form.*f.state = or_empty(s.*f.value);
}
template <class F, class S>
void write_field(const field::Monitor<F, S>& f, const auto& form, S& s) {
    s.*f.value = unless_empty(form.*f.state);
}

// Fields without a rule of their own take any text.
bool field_valid(const auto&, const auto&) { return true; }

// Ordinary name lookup in form_of and section_of sees only the overloads declared above them, and
// argument-dependent lookup does not reach into an unnamed namespace. The load_field and
// write_field for a new kind of field therefore have to stand above this point.
template <class Section>
SectionForm<Section> form_of(std::string index, const Section& section) {
    SectionForm<Section> e;
    e.index = std::move(index);
    e.name = section.name;
    // The whole section is kept, so that section_of can start from it and carry along values that
    // have no field in the form.
    e.kept = section;
    std::apply([&](const auto&... f) { (load_field(f, section, e), ...); }, config::SectionRow<Section>::fields());
    return e;
}

template <class Section>
Section section_of(const SectionForm<Section>& e) {
    // The kept copy has to come first: the name and the fields are then written over it, and what
    // they do not touch stays as loaded.
    Section section = e.kept;
    section.name = e.name;
    std::apply([&](const auto&... f) { (write_field(f, e, section), ...); }, config::SectionRow<Section>::fields());
    return section;
}

}  // namespace

const std::string& entry_index(const ActorFormEntry& e) {
    // The explicit return type is needed. Without it the lambda would return a copy, and this
    // function would hand out a reference to a temporary. The reference stays good only while the
    // entry exists and is not reassigned.
    return visit_common(e, [](const auto& v) -> const std::string& { return v.index; });
}
std::string_view entry_type_key(const ActorFormEntry& e) {
    return visit_common(e, [](const auto& v) { return std::decay_t<decltype(v)>::Kind::name; });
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
// Joins kind key and index with a dot, so index "0" of kind "k" gives "k.0". SettingsForm::find
// compares against this same text, and build_actor_request returns it as the scope.
std::string entry_actor_id(const ActorFormEntry& e) {
    return std::string(entry_type_key(e)) + "." + entry_index(e);
}

std::string_view type_label(std::string_view k) {
    // The key is set first and replaced only if visit_section_kind finds the kind.
    std::string_view label = k;
    config::visit_section_kind(k, [&](auto kind) { label = decltype(kind)::label; });
    return label;
}

std::string_view type_tooltip(std::string_view k) {
    std::string_view tip;
    config::visit_section_kind(k, [&](auto kind) { tip = decltype(kind)::tooltip; });
    return tip;
}

// Rounds to four decimals and then strips what carries no value: 2.5 goes from "2.5000" to "2.5",
// and 100 from "100.0000" to "100".
std::string format_distance_value(double value) {
    // The largest double has 309 digits before the point, so with sign, point and four decimals it
    // fits easily.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.4f", value);
    std::string out(buf);
    // The check keeps the stripping away from text without a point, such as "inf".
    if (out.find('.') != std::string::npos) {
        while (!out.empty() && out.back() == '0') out.pop_back();
        while (!out.empty() && out.back() == '.') out.pop_back();
    }
    return out;
}

// Finds the smallest number not in use, so gaps are filled: with "0" and "2" taken the result is
// "1". Keys are compared as text, so "01" does not block "1".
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

// Group count and group sizes must both match the list. Testing for the end of the list before
// reading *length keeps surplus groups from reading past it, and the final comparison refuses text
// with too few.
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
    // More than ten characters means that something follows the ten-letter prefix, and also that
    // text[i] stays in range in the loop. Only the prefix is compared, ignoring ASCII case.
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
    // Six colon-separated pairs form a MAC address; the all-zero one has the right shape but is
    // refused. The 8-4-4-4-12 pattern below is that of a UUID.
    if (hex_groups(text, ':', {2, 2, 2, 2, 2, 2}) && text != "00:00:00:00:00:00") return true;
    return hex_groups(text, '-', {8, 4, 4, 4, 12});
}

std::optional<double> parse_number(std::string_view text) { return json::parse_decimal(text); }

bool is_valid_impact_mm(std::string_view text) {
    text = trim(text);
    // Blank means no value for this club, which is valid; impact_mm_to_config leaves such clubs
    // out.
    if (text.empty()) return true;
    auto number = parse_number(text);
    return number && std::isfinite(*number) && *number >= 0;
}

bool is_socket_address(std::string_view text) {
    // For "[::1]:8080" the "]:" is found at 4, so the address is the 3 characters from 1 and the
    // port starts at 6. An IPv6 address without brackets falls through to the IPv4 branch and
    // fails there.
    if (text.starts_with("[")) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return false;
        return is_ipv6(text.substr(1, close - 1)) && is_port(text.substr(close + 2));
    }
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    return is_ipv4(text.substr(0, colon)) && is_port(text.substr(colon + 1));
}

// Blank text and text that does not parse are both left out without notice, so is_valid_impact_mm
// has to be asked beforehand if the user is to learn of a bad value.
config::Calibration impact_mm_to_config(const std::map<Club, std::string>& impact_mm) {
    config::CalibrationMap out;
    for (const auto& [club, text] : impact_mm) {
        const auto trimmed = trim(text);
        if (trimmed.empty()) continue;
        if (auto number = parse_number(trimmed)) out[std::string(game_state::code(club))] = *number;
    }
    // With no club left the result is a default-built Calibration, not one that holds an empty
    // map.
    if (out.empty()) return config::Calibration();
    return config::Calibration(std::move(out));
}

// Replaces the section stored under the entry's index in its kind's table, or adds it if there is
// none. The rest of the configuration is not touched, which is what lets a single entry be saved
// on top of the baseline.
std::string apply_actor_to_config(config::WrenfoldConfig& c, const ActorFormEntry& entry) {
    std::visit(
        [&](const auto& e) {
            using Kind = typename std::decay_t<decltype(e)>::Kind;
            (c.*Kind::table)[e.index] = section_of(e);
        },
        entry);
    return entry_actor_id(entry);
}

void SettingsForm::load_from(const config::WrenfoldConfig& c) {
    baseline = c;
    default_units = c.default_units;
    chipping_clubs = c.chipping_clubs;
    putting_clubs = c.putting_clubs;
    global_dirty = false;
    entries.clear();
    config::for_each_section_kind_in_resolution_order([&](auto kind) {
        for (const auto& [key, section] : c.*decltype(kind)::table) entries.emplace_back(form_of(key, section));
    });
    // Sorts by name, then kind label, then index. Indexes compare as text, so "10" comes before
    // "2". Entries move here, so a position remembered from before a load may now mean another
    // entry.
    std::stable_sort(entries.begin(), entries.end(), [](const ActorFormEntry& a, const ActorFormEntry& b) {
        // forward_as_tuple holds references, some of them to temporary labels. That works because
        // the comparison finishes within the same full expression; storing the tuples in variables
        // first would leave them dangling.
        return std::forward_as_tuple(entry_name(a), type_label(entry_type_key(a)), entry_index(a)) <
               std::forward_as_tuple(entry_name(b), type_label(entry_type_key(b)), entry_index(b));
    });
    loaded = true;
    has_changes = false;
}

// Starts from a default configuration and not from the baseline, so a section whose entry was
// removed from the form is missing from the result.
config::WrenfoldConfig SettingsForm::to_request() const {
    config::WrenfoldConfig c;
    c.default_units = default_units;
    c.chipping_clubs = chipping_clubs;
    c.putting_clubs = putting_clubs;
    for (const auto& e : entries) apply_actor_to_config(c, e);
    return c;
}

// Built on the baseline, so unsaved edits to entries stay out of a global save. Without a baseline
// the whole form is sent instead.
config::WrenfoldConfig SettingsForm::build_global_request() const {
    auto c = baseline ? *baseline : to_request();
    c.default_units = default_units;
    c.chipping_clubs = chipping_clubs;
    c.putting_clubs = putting_clubs;
    return c;
}

// Only the chosen entry is laid over the baseline; unsaved global settings and other entries stay
// out. A position past the end makes at() throw std::out_of_range.
std::pair<config::WrenfoldConfig, std::string> SettingsForm::build_actor_request(std::size_t position) const {
    auto c = baseline ? *baseline : to_request();
    auto id = apply_actor_to_config(c, entries.at(position));
    return {std::move(c), std::move(id)};
}

// Takes its values from the form as it stands now, so call it while the form still holds what was
// saved. Dirty flags and has_changes are left to the caller. Unlike build_actor_request, it
// ignores a position outside the entries.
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

// Each entry needs a name and must pass field_valid for all its fields; a form with no entries is
// valid.
bool SettingsForm::is_valid() const {
    return std::all_of(entries.begin(), entries.end(), [](const ActorFormEntry& entry) {
        return std::visit(
            [](const auto& e) {
                return !e.name.empty() && std::apply([&](const auto&... f) { return (field_valid(f, e) && ...); },
                                                     std::decay_t<decltype(e)>::Kind::fields());
            },
            entry);
    });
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

// The index is free among the form's entries of this kind, unsaved ones included. The entry goes
// to the end without sorting, so existing positions stay valid, and it starts dirty because the
// server does not have it yet. An unknown kind changes nothing.
void SettingsForm::add_entry(std::string_view type_key) {
    auto e = new_entry(type_key, next_index(indexes_of(type_key)));
    if (!e) return;
    set_entry_dirty(*e, true);
    entries.push_back(std::move(*e));
    has_changes = true;
}

std::vector<std::pair<std::string, std::string>> SettingsForm::monitor_choices() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : entries)
        if (std::visit([](const auto& v) { return std::decay_t<decltype(v)>::Kind::launch_monitor; }, e))
            out.emplace_back(entry_actor_id(e), entry_name(e));
    return out;
}

std::optional<std::size_t> SettingsForm::find(std::string_view actor_id) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entry_actor_id(entries[i]) == actor_id) return i;
    return std::nullopt;
}

// Clicking a club of the other row moves it here, so a club stays in at most one row. With row
// {A}, other {B}, clicking B gives {A, B} and {}; clicking A then leaves {B}.
void click_club(std::vector<Club>& row, std::vector<Club>& other, Club club) {
    if (std::find(row.begin(), row.end(), club) != row.end()) {
        std::erase(row, club);
        return;
    }
    std::erase(other, club);
    row.push_back(club);
}

std::optional<ActorFormEntry> new_entry(std::string_view kind, std::string index) {
    std::optional<ActorFormEntry> out;
    config::visit_section_kind(kind, [&](auto k) {
        // The index is moved out, so this callback must run no more than once per call. If no kind
        // matches it does not run, and the result stays empty.
        out = form_of(std::move(index), config::added_section<typename decltype(k)::Section>());
    });
    return out;
}

}  // namespace wrenfold::ui::panels
