/*
 * Supplies the default club lists and starting configuration, maps a club to its shot detection
 * mode, and gathers the section names of all eight tables under their actor ids.
 */
#include "app/src/model/config/wrenfold_config.hpp"

#include <algorithm>

namespace wrenfold::config {

std::vector<Club> default_chipping_clubs() { return {Club::GapWedge, Club::SandWedge, Club::LobWedge}; }

std::vector<Club> default_putting_clubs() { return {Club::Putter}; }

WrenfoldConfig WrenfoldConfig::defaults() {
    WrenfoldConfig config;
    config.webserver.emplace("0", WebserverSection{"Web Server", "0.0.0.0:5880"});
    return config;
}

ShotDetectionMode WrenfoldConfig::club_mode(Club club) const {
    // The order decides for a club in both lists: Putting wins over Chipping.
    if (std::find(putting_clubs.begin(), putting_clubs.end(), club) != putting_clubs.end())
        return ShotDetectionMode::Putting;
    if (std::find(chipping_clubs.begin(), chipping_clubs.end(), club) != chipping_clubs.end())
        return ShotDetectionMode::Chipping;
    return ShotDetectionMode::Full;
}

std::map<std::string, std::string> actor_names(const WrenfoldConfig& config) {
    std::map<std::string, std::string> names;
    const auto add = [&](std::string_view kind, const auto& table) {
        // The id is the table's name, a dot and the section key, as in "mevo.0". No table name
        // contains a dot, so ids from two tables cannot collide and emplace drops nothing.
        for (const auto& [key, section] : table) names.emplace(std::string(kind) + "." + key, section.name);
    };
    add("mevo", config.mevo);
    add("r10", config.r10);
    add("square", config.square);
    add("mock_monitor", config.mock_monitor);
    add("openconnect_server", config.openconnect_server);
    add("gspro", config.gspro);
    add("random_club", config.random_club);
    add("webserver", config.webserver);
    return names;
}

}  // namespace wrenfold::config
