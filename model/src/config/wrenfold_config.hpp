#pragma once
// The whole configuration: the unit system, the two club lists that steer the shot mode,
// and one table of sections per actor kind.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/src/config/section_kinds.hpp"
#include "model/src/config/sections.hpp"
#include "model/src/config/values.hpp"
#include "model/src/game_state.hpp"

namespace wrenfold::config {

using game_state::Club;

// Section id -> section. Iteration order carries no meaning.
template <class Section>
using SectionTable = std::unordered_map<std::string, Section>;

// GW, SW, LW: the chipping clubs when a configuration leaves them out.
std::vector<Club> default_chipping_clubs();
// PT alone: the putting clubs when a configuration leaves them out.
std::vector<Club> default_putting_clubs();

struct WrenfoldConfig {
    UnitSystem default_units = UnitSystem::Imperial;
    std::vector<Club> chipping_clubs = default_chipping_clubs();
    std::vector<Club> putting_clubs = default_putting_clubs();
    // One table per section kind: webserver, mevo, r10, square, mock_monitor,
    // openconnect_server, gspro, random_club.
#define WRENFOLD_SECTION_TABLE(table, record, ...) SectionTable<record> table;
    WRENFOLD_SECTION_KINDS(WRENFOLD_SECTION_TABLE)
#undef WRENFOLD_SECTION_TABLE

    // The configuration of a first start: one web server "0" on 0.0.0.0:5880.
    static WrenfoldConfig defaults();

    // Putting when the club is in putting_clubs (searched first), chipping when it is in
    // chipping_clubs, else full.
    ShotDetectionMode club_mode(Club club) const;

    friend bool operator==(const WrenfoldConfig&, const WrenfoldConfig&) = default;
};

// Every section runs an actor, most with a thread of their own; beyond this many a
// configuration is refused rather than exhausting the process.
inline constexpr std::size_t max_sections = 256;

// The sections of every table together.
std::size_t section_count(const WrenfoldConfig& config);

// "too many sections: N (at most 256)" when `count` is over the cap.
std::optional<std::string> check_section_count(std::size_t count);

// Actor id ("gspro.1": table name, ".", section key) -> section name, for every section of
// every table.
std::map<std::string, std::string> actor_names(const WrenfoldConfig& config);

}  // namespace wrenfold::config
