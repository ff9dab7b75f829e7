#pragma once
// Debug text of the configuration records, as the dashboard's message log shows a received
// configuration command: MevoSection { name: "Mevo WiFi", address: Some("..."), ... }.

#include <string>

#include "model/src/config/wrenfold_config.hpp"

namespace wrenfold::config {

std::string debug(const WrenfoldConfig& config);
// One per section kind.
#define WRENFOLD_SECTION_DEBUG(table, record, ...) std::string debug(const record& section);
WRENFOLD_SECTION_KINDS(WRENFOLD_SECTION_DEBUG)
#undef WRENFOLD_SECTION_DEBUG

}  // namespace wrenfold::config
