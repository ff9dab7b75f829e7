#pragma once
// The older layout of the configuration file: one web server written as a single [webserver]
// section, no R10, Square or Open Connect server sections. It is only read, so that such a
// file can be migrated on load; it is never written.

#include <optional>
#include <string_view>
#include <tuple>

#include <tl/expected.hpp>

#include "app/src/runtime/config/toml_error.hpp"
#include "json/src/record.hpp"
#include "model/src/config/wrenfold_config.hpp"

namespace wrenfold::config {

// WRENFOLD_IN_LEGACY_LAYOUT_<legacy column>(text): the text for the kinds the legacy layout holds.
#define WRENFOLD_IN_LEGACY_LAYOUT_true(...) __VA_ARGS__
#define WRENFOLD_IN_LEGACY_LAYOUT_false(...)

struct LegacyWrenfoldConfig {
    UnitSystem default_units = UnitSystem::Imperial;
    std::vector<Club> chipping_clubs = default_chipping_clubs();
    std::vector<Club> putting_clubs = default_putting_clubs();
    std::optional<WebserverSection> webserver;
    // The legacy kinds' tables: mevo, mock_monitor, gspro, random_club.
#define WRENFOLD_LEGACY_TABLE(table, record, upsert, word, action, resolve, in_legacy) \
    WRENFOLD_IN_LEGACY_LAYOUT_##in_legacy(SectionTable<record> table;)
    WRENFOLD_SECTION_KINDS(WRENFOLD_LEGACY_TABLE)
#undef WRENFOLD_LEGACY_TABLE

    static constexpr std::string_view json_name = "struct LegacyWrenfoldConfig";
    static constexpr auto json_fields() {
        using C = LegacyWrenfoldConfig;
        return std::tuple{
            json::defaulted("default_units", &C::default_units),
            json::defaulted("chipping_clubs", &C::chipping_clubs, &default_chipping_clubs),
            json::defaulted("putting_clubs", &C::putting_clubs, &default_putting_clubs),
            json::optional("webserver", &C::webserver),
#define WRENFOLD_LEGACY_FIELD(table, record, upsert, word, action, resolve, in_legacy) \
    WRENFOLD_IN_LEGACY_LAYOUT_##in_legacy(json::defaulted(#table, &C::table), )
            WRENFOLD_SECTION_KINDS(WRENFOLD_LEGACY_FIELD)
#undef WRENFOLD_LEGACY_FIELD
        };
    }
};

// Reads the text as the legacy layout; keys it does not know (r10, square,
// openconnect_server among them) are passed over.
tl::expected<LegacyWrenfoldConfig, TomlError> read_legacy_toml(std::string_view text);

// Whether the text really is in the legacy layout: its `webserver` is one section (a table
// holding a `bind` that is not itself a section, or a positional array) rather than a table
// of sections. A current-layout file that fails elsewhere must not be migrated, or its
// r10, square and openconnect_server tables would be dropped.
bool is_legacy_layout(std::string_view text);

// The current configuration made from a legacy one: its web server becomes entry "0" (an
// empty name becomes "Web Server"); r10, square and openconnect_server start empty.
WrenfoldConfig migrate(LegacyWrenfoldConfig legacy);

}  // namespace wrenfold::config
