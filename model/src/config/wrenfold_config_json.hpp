#pragma once
// The JSON form of the whole configuration. Its reader and writer are compiled once
// (json_form.cpp); the field table also drives the TOML file form and the debug text.

#include <string_view>
#include <tuple>

#include "json/src/codec.hpp"
#include "json/src/record.hpp"
#include "model/src/config/sections_json.hpp"
#include "model/src/config/wrenfold_config.hpp"
#include "model/src/game_state_json.hpp"

template <>
struct json::RecordFields<wrenfold::config::WrenfoldConfig> {
    static constexpr std::string_view name = "struct WrenfoldConfig";
    static constexpr auto fields() {
        using R = wrenfold::config::WrenfoldConfig;
        return std::tuple{json::defaulted("default_units", &R::default_units),
                          json::defaulted("chipping_clubs", &R::chipping_clubs, &wrenfold::config::default_chipping_clubs),
                          json::defaulted("putting_clubs", &R::putting_clubs, &wrenfold::config::default_putting_clubs),
#define WRENFOLD_SECTION_FIELD(table, ...) json::defaulted(#table, &R::table).skip_when_empty(),
                          WRENFOLD_SECTION_KINDS(WRENFOLD_SECTION_FIELD)
#undef WRENFOLD_SECTION_FIELD
        };
    }
};

template <>
struct json::Codec<wrenfold::config::WrenfoldConfig> {
    static bool read(Cursor& c, wrenfold::config::WrenfoldConfig& out);
    static void write(Writer& w, const wrenfold::config::WrenfoldConfig& v);
};
