/*
 * Reads the older layout, recognises it and converts it to the current configuration. Reading
 * skips unknown keys, so success there does not prove the layout; is_legacy_layout decides from
 * the shape of `webserver` alone.
 */
#include "app/src/runtime/config/toml_legacy.hpp"

#include "app/src/runtime/config/toml_record_reader.hpp"

namespace wrenfold::config {

tl::expected<LegacyWrenfoldConfig, TomlError> read_legacy_toml(std::string_view text) {
    return toml_read::read_document<LegacyWrenfoldConfig>(text);
}

bool is_legacy_layout(std::string_view text) {
    const auto doc = toml_read::parse(text);
    // Text that does not parse counts as not legacy, and so does a file without `webserver`.
    if (!doc) return false;
    const toml::node* webserver = doc->get("webserver");
    if (!webserver) return false;
    if (webserver->is_array()) return true;
    const auto* table = webserver->as_table();
    if (!table) return false;
    // A [webserver.bind] header is a section whose id happens to be bind, so only a plain value
    // here marks the old layout.
    const toml::node* bind = table->get("bind");
    return bind && !bind->is_table() && !bind->is_array();
}

WrenfoldConfig migrate(LegacyWrenfoldConfig legacy) {
    WrenfoldConfig config;
    config.default_units = legacy.default_units;
    config.chipping_clubs = std::move(legacy.chipping_clubs);
    config.putting_clubs = std::move(legacy.putting_clubs);
    if (legacy.webserver) {
        WebserverSection section = std::move(*legacy.webserver);
        if (section.name.empty()) section.name = "Web Server";
        config.webserver.emplace("0", std::move(section));
    }
#define WRENFOLD_LEGACY_MOVE(table, record, upsert, word, action, resolve, in_legacy) \
    WRENFOLD_IN_LEGACY_LAYOUT_##in_legacy(config.table = std::move(legacy.table);)
    // Expands once per section kind; a kind marked false yields no statement, so its table stays
    // as constructed.
    WRENFOLD_SECTION_KINDS(WRENFOLD_LEGACY_MOVE)
#undef WRENFOLD_LEGACY_MOVE
    return config;
}

}  // namespace wrenfold::config
