/*
 * Supplies the default club lists and starting configuration, and picks a club's shot detection
 * mode by searching the configuration's own two lists.
 */
#include "app/src/config/wrenfold_config.hpp"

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
    // Putting is tested first, so a club in both lists gives Putting; one in neither falls through
    // to Full.
    if (std::find(putting_clubs.begin(), putting_clubs.end(), club) != putting_clubs.end())
        return ShotDetectionMode::Putting;
    if (std::find(chipping_clubs.begin(), chipping_clubs.end(), club) != chipping_clubs.end())
        return ShotDetectionMode::Chipping;
    return ShotDetectionMode::Full;
}

}  // namespace wrenfold::config
