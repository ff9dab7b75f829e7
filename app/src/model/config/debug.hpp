#pragma once
// Debug text of the configuration records, as the dashboard's message log shows a received
// configuration command: MevoSection { name: "Mevo WiFi", address: Some("..."), ... }.

#include <string>

#include "app/src/model/config/wrenfold_config.hpp"

namespace wrenfold::config {

std::string debug(const WrenfoldConfig& config);
std::string debug(const WebserverSection& section);
std::string debug(const MevoSection& section);
std::string debug(const R10Section& section);
std::string debug(const SquareSection& section);
std::string debug(const MockMonitorSection& section);
std::string debug(const OpenConnectServerSection& section);
std::string debug(const GsProSection& section);
std::string debug(const RandomClubSection& section);

}  // namespace wrenfold::config
