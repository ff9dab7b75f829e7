#pragma once
// The changes the running system applies to the live configuration through
// SystemConfig::update. Sections are taken whole: an upsert replaces an entry outright.

#include <functional>
#include <string>
#include <string_view>

#include "app/src/model/config/wrenfold_config.hpp"

namespace wrenfold::state::config {

using Mutation = std::function<void(wrenfold::config::WrenfoldConfig&)>;

// Windowed start-up: web server "0" named "Web Server" on the loopback address.
Mutation default_webserver();

Mutation upsert_webserver(std::string index, wrenfold::config::WebserverSection section);
Mutation upsert_mevo(std::string index, wrenfold::config::MevoSection section);
Mutation upsert_r10(std::string index, wrenfold::config::R10Section section);
Mutation upsert_square(std::string index, wrenfold::config::SquareSection section);
Mutation upsert_open_connect_server(std::string index, wrenfold::config::OpenConnectServerSection section);
Mutation upsert_gs_pro(std::string index, wrenfold::config::GsProSection section);
Mutation upsert_mock_monitor(std::string index, wrenfold::config::MockMonitorSection section);
Mutation upsert_random_club(std::string index, wrenfold::config::RandomClubSection section);

// Removes the entry under `key` from the table named by `prefix` ("webserver", "mevo", "r10",
// "square", "mock_monitor", "openconnect_server", "gspro", "random_club"). An absent key
// changes nothing; any other prefix changes nothing and is logged as a warning under
// "wrenfold::actors::system".
Mutation remove(std::string prefix, std::string key);

}  // namespace wrenfold::state::config
