/*
 * Reads the current layout by running the shared record reader over the whole text.
 */
#include "app/src/runtime/config/toml_reader.hpp"

#include "app/src/runtime/config/toml_record_reader.hpp"

namespace wrenfold::config {

tl::expected<WrenfoldConfig, TomlError> read_toml(std::string_view text) {
    return toml_read::read_document<WrenfoldConfig>(text);
}

}  // namespace wrenfold::config
