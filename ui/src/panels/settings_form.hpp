#pragma once
// The Settings tab's editable copy of the configuration. Everything the user types stays text
// until a request is built; `baseline` is the configuration last known to be on the server,
// so a scoped or global save sends it with only the saved part changed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/src/config/calibration.hpp"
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

// Kinds mevo, r10, square, mock_monitor, openconnect_server. Fields a kind does not use hold
// placeholders that are neither shown nor written.
struct DeviceFormEntry {
    std::string index;
    std::string type_key;
    std::string name;
    std::string address;
    std::string tee_height = "1.5";
    std::string tee_unit = "inches";
    std::string range = "8";
    std::string range_unit = "feet";
    std::string surface_height = "0";
    std::string surface_unit = "inches";
    std::string track_pct = "80";
    std::optional<std::string> club;
    std::map<Club, std::string> impact_mm;
    bool use_estimated = true;
    bool discard_zero_spin = true;
    bool dirty = false;
    config::CameraMode camera_mode = config::CameraMode::Standard;
    std::optional<bool> advanced_spin;
    std::uint8_t ball_type = 0;  // 1 RCT, 0 Standard

    friend bool operator==(const DeviceFormEntry&, const DeviceFormEntry&) = default;
};

// Kinds gspro, webserver, random_club.
struct IntegrationFormEntry {
    std::string index;
    std::string type_key;
    std::string name;
    std::string address;
    std::string full_monitor;  // actor id; empty: any monitor
    std::string chipping_monitor;
    std::string putting_monitor;
    bool dirty = false;

    friend bool operator==(const IntegrationFormEntry&, const IntegrationFormEntry&) = default;
};

using ActorFormEntry = std::variant<DeviceFormEntry, IntegrationFormEntry>;

const std::string& entry_index(const ActorFormEntry& e);
const std::string& entry_type_key(const ActorFormEntry& e);
const std::string& entry_name(const ActorFormEntry& e);
bool entry_dirty(const ActorFormEntry& e);
void set_entry_dirty(ActorFormEntry& e, bool dirty);
std::string entry_actor_id(const ActorFormEntry& e);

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
inline constexpr std::pair<std::string_view, std::string_view> add_menu_items[] = {
    {"Mevo", "mevo"}, {"Square Golf Omni", "square"}, {"R10", "r10"},
    {"Uneekor (OpenConnect)", "openconnect_server"}, {"GSPro", "gspro"}, {"Web Server", "webserver"}};
ActorFormEntry new_entry(std::string_view type_key, std::string index);

}  // namespace wrenfold::ui::panels
