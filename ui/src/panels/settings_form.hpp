#pragma once
// The Settings tab's editable copy of the configuration. Everything the user types stays text
// until a request is built; `baseline` is the configuration last known to be on the server,
// so a scoped or global save sends it with only the saved part changed.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "model/src/config/calibration.hpp"
#include "model/src/config/section_kind.hpp"
#include "model/src/config/values.hpp"
#include "model/src/config/wrenfold_config.hpp"
#include "model/src/game_state.hpp"

namespace wrenfold::ui::panels {

using game_state::Club;

// What a settings save covered.
struct SaveKind {
    enum class Scope { Global, Entry, All };
    Scope scope = Scope::All;
    std::size_t position = 0;  // Entry only

    static SaveKind global() { return {Scope::Global, 0}; }
    static SaveKind entry(std::size_t position) { return {Scope::Entry, position}; }
    static SaveKind all() { return {Scope::All, 0}; }
    friend bool operator==(const SaveKind&, const SaveKind&) = default;
};

// One entry of the form, typed by its section kind: the kind's form record (its fields as
// typed, section_kind_rows.hpp) with the entry's index, name and edit state.
template <class Section>
struct SectionForm : config::SectionRow<Section>::Form {
    using Kind = config::SectionKind<Section>;
    std::string index;
    std::string name;
    Section kept;  // as loaded; what no field shows is saved unchanged
    bool dirty = false;

    friend bool operator==(const SectionForm&, const SectionForm&) = default;
};

namespace detail {
template <class Kinds>
struct FormEntries;
template <class... Kind>
struct FormEntries<std::tuple<Kind...>> {
    using type = std::variant<SectionForm<typename Kind::Section>...>;
};
}  // namespace detail

// One alternative per section kind.
using ActorFormEntry = detail::FormEntries<config::SectionKinds>::type;

const std::string& entry_index(const ActorFormEntry& e);
std::string_view entry_type_key(const ActorFormEntry& e);
const std::string& entry_name(const ActorFormEntry& e);
bool entry_dirty(const ActorFormEntry& e);
void set_entry_dirty(ActorFormEntry& e, bool dirty);
std::string entry_actor_id(const ActorFormEntry& e);

// The kind's label and hover text; an unknown kind's label is its key, its text empty.
std::string_view type_label(std::string_view type_key);
std::string_view type_tooltip(std::string_view type_key);

struct SettingsForm {
    std::optional<SaveKind> pending_save;
    std::vector<Club> chipping_clubs = config::default_chipping_clubs();
    std::vector<Club> putting_clubs = config::default_putting_clubs();
    std::vector<ActorFormEntry> entries;
    std::optional<config::WrenfoldConfig> baseline;
    config::UnitSystem default_units = config::UnitSystem::Imperial;
    bool global_dirty = false;
    bool loaded = false;
    bool has_changes = false;
    bool saving = false;

    // Replaces the form with the configuration; `saving` and `pending_save` stay.
    void load_from(const config::WrenfoldConfig& config);
    config::WrenfoldConfig to_request() const;
    config::WrenfoldConfig build_global_request() const;
    // The position must lie inside `entries`. Returns the body and the scope (actor id).
    std::pair<config::WrenfoldConfig, std::string> build_actor_request(std::size_t position) const;
    void update_original_after_save(const SaveKind& kind);
    bool is_valid() const;
    // has_changes = global_dirty or any entry's dirty.
    void recompute_has_changes();
    // Appends a new entry of that kind with the next free index; "+ Add".
    void add_entry(std::string_view type_key);
    // Index texts of the entries of one kind.
    std::vector<std::string> indexes_of(std::string_view type_key) const;
    // (actor id, name) of every device entry, in form order.
    std::vector<std::pair<std::string, std::string>> monitor_choices() const;
    // The position of the entry with that actor id.
    std::optional<std::size_t> find(std::string_view actor_id) const;
};

// A club button of one club row: a listed club leaves the row; another joins it at the end
// after leaving the other row.
void click_club(std::vector<Club>& row, std::vector<Club>& other, Club club);

// Writes the entry's section into the configuration; returns the actor id.
std::string apply_actor_to_config(config::WrenfoldConfig& config, const ActorFormEntry& entry);
config::Calibration impact_mm_to_config(const std::map<Club, std::string>& impact_mm);
std::string format_distance_value(double value);
std::string next_index(const std::vector<std::string>& keys);
std::string_view unit_suffix(std::string_view unit_word);
bool is_ble_address(std::string_view text);
bool hex_groups(std::string_view text, char separator, std::initializer_list<std::size_t> lengths);
bool is_valid_impact_mm(std::string_view text);
// An IPv4 address and port, or an IPv6 address in brackets and port, exactly as typed.
bool is_socket_address(std::string_view text);
// The distance rule's number: no blanks, no other characters.
std::optional<double> parse_number(std::string_view text);

// New entries of the "+ Add" menu, in menu order: (label, kind).
inline constexpr auto add_menu_items = [] {
    constexpr std::size_t count = [] {
        std::size_t n = 0;
        config::for_each_section_kind([&](auto kind) { n += decltype(kind)::add_menu ? 1 : 0; });
        return n;
    }();
    std::array<std::pair<std::string_view, std::string_view>, count> items{};
    config::for_each_section_kind([&](auto kind) {
        using Kind = decltype(kind);
        if constexpr (Kind::add_menu) items.at(Kind::add_menu->place) = {Kind::add_menu->label, Kind::name};
    });
    return items;
}();
static_assert(std::none_of(add_menu_items.begin(), add_menu_items.end(), [](const auto& item) { return item.first.empty(); }),
              "each \"+ Add\" item needs a place of its own, from 0 up");
// A new entry of that kind as "+ Add" makes it; none for an unknown kind.
std::optional<ActorFormEntry> new_entry(std::string_view type_key, std::string index);

}  // namespace wrenfold::ui::panels
