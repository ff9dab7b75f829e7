/*
 * Supplies the default configuration and answers questions about a loaded one. Whatever spans all
 * sections goes through for_each_section_kind, so a kind listed there is counted and named without
 * changes here.
 */
#include "model/src/config/wrenfold_config.hpp"

#include <algorithm>

#include "model/src/config/section_kind.hpp"

namespace wrenfold::config {

std::vector<Club> default_chipping_clubs() { return {Club::GapWedge, Club::SandWedge, Club::LobWedge}; }

std::vector<Club> default_putting_clubs() { return {Club::Putter}; }

WrenfoldConfig WrenfoldConfig::defaults() {
    WrenfoldConfig config;
    // One web server under the key "0" is enough to meet check_together's demand for a dashboard.
    config.webserver.emplace("0", SectionRow<WebserverSection>::defaults());
    return config;
}

ShotDetectionMode WrenfoldConfig::club_mode(Club club) const {
    // Putting is looked up first, so a club on both lists is a putting club; one on neither gets
    // the full mode.
    if (std::find(putting_clubs.begin(), putting_clubs.end(), club) != putting_clubs.end())
        return ShotDetectionMode::Putting;
    if (std::find(chipping_clubs.begin(), chipping_clubs.end(), club) != chipping_clubs.end())
        return ShotDetectionMode::Chipping;
    return ShotDetectionMode::Full;
}

std::size_t section_count(const WrenfoldConfig& config) {
    std::size_t count = 0;
    for_each_section_kind([&](auto kind) { count += (config.*decltype(kind)::table).size(); });
    return count;
}

std::optional<std::string> check_section_count(std::size_t count) {
    // Exactly max_sections is still allowed.
    if (count <= max_sections) return std::nullopt;
    return "too many sections: " + std::to_string(count) + " (at most " + std::to_string(max_sections) + ")";
}

std::map<std::string, std::string> actor_names(const WrenfoldConfig& config) {
    std::map<std::string, std::string> names;
    for_each_section_kind([&](auto kind) {
        using Kind = decltype(kind);
        // The kind in front keeps equal keys apart: "mevo.0" and "r10.0" are two entries.
        for (const auto& [key, section] : config.*Kind::table)
            names.emplace(std::string(Kind::name) + "." + key, section.name);
    });
    return names;
}

}  // namespace wrenfold::config
