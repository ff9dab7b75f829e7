#pragma once
// Reads the configuration file in its current layout. All or nothing: the first problem in
// document order rejects the whole file.

#include <string_view>

#include <tl/expected.hpp>

#include "app/src/runtime/config/toml_error.hpp"
#include "model/src/config/wrenfold_config.hpp"

namespace wrenfold::config {

tl::expected<WrenfoldConfig, TomlError> read_toml(std::string_view text);

}  // namespace wrenfold::config
