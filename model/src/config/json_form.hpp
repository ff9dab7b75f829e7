#pragma once
// The configuration as JSON: the web API's settings routes, configuration commands on the
// bus and the dashboard. Sections are written and read with json::to_json / json::from_text
// / json::from_value directly; these are the whole-configuration entry points.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json/src/json.hpp"
#include "model/src/config/wrenfold_config_json.hpp"

namespace wrenfold::config {

// Compact JSON; kinds without sections are left out.
std::string to_json(const WrenfoldConfig& config);

// The plain reader: the error is the reader's message alone.
tl::expected<WrenfoldConfig, std::string> read_json(std::string_view text);

// The path-reporting reader: the error keeps the path of the field that failed;
// text_with_path() gives "webserver.main: missing field `bind` at line 1 column 34".
tl::expected<WrenfoldConfig, json::Error> read_json_with_path(std::string_view text);

// Reads a configuration out of an already parsed value (a configuration command).
tl::expected<WrenfoldConfig, std::string> read_json_value(const json::Value& value);

}  // namespace wrenfold::config
