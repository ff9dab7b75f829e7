#pragma once
// One change to the configuration, as data: it travels on the bus inside a config_command
// and is applied by the system actor alone.

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include <tl/expected.hpp>

#include "app/src/model/config/wrenfold_config.hpp"
#include "app/src/model/message/box.hpp"
#include "json/src/json.hpp"

namespace wrenfold::message {

// Replace the whole configuration.
struct ReplaceAll {
    Box<config::WrenfoldConfig> config;

    static constexpr std::string_view json_name = "struct variant ConfigAction::ReplaceAll";
    static constexpr auto json_fields() { return std::tuple{json::required("config", &ReplaceAll::config)}; }
    friend bool operator==(const ReplaceAll&, const ReplaceAll&) = default;
};

// Per section kind: the variant's name in texts and the configuration table it writes into.
template <class Section>
struct UpsertKind;

template <>
struct UpsertKind<config::WebserverSection> {
    static constexpr std::string_view json_name = "struct variant ConfigAction::UpsertWebserver";
    static constexpr std::string_view table = "webserver";
    static constexpr auto config_table = &config::WrenfoldConfig::webserver;
};
template <>
struct UpsertKind<config::MevoSection> {
    static constexpr std::string_view json_name = "struct variant ConfigAction::UpsertMevo";
    static constexpr std::string_view table = "mevo";
    static constexpr auto config_table = &config::WrenfoldConfig::mevo;
};
template <>
struct UpsertKind<config::R10Section> {
    static constexpr std::string_view json_name = "struct variant ConfigAction::UpsertR10";
    static constexpr std::string_view table = "r10";
    static constexpr auto config_table = &config::WrenfoldConfig::r10;
};
template <>
struct UpsertKind<config::SquareSection> {
    static constexpr std::string_view json_name = "struct variant ConfigAction::UpsertSquare";
    static constexpr std::string_view table = "square";
    static constexpr auto config_table = &config::WrenfoldConfig::square;
};
template <>
struct UpsertKind<config::OpenConnectServerSection> {
    static constexpr std::string_view json_name = "struct variant ConfigAction::UpsertOpenConnectServer";
    static constexpr std::string_view table = "openconnect_server";
    static constexpr auto config_table = &config::WrenfoldConfig::openconnect_server;
};
template <>
struct UpsertKind<config::GsProSection> {
    static constexpr std::string_view json_name = "struct variant ConfigAction::UpsertGsPro";
    static constexpr std::string_view table = "gspro";
    static constexpr auto config_table = &config::WrenfoldConfig::gspro;
};
template <>
struct UpsertKind<config::MockMonitorSection> {
    static constexpr std::string_view json_name = "struct variant ConfigAction::UpsertMockMonitor";
    static constexpr std::string_view table = "mock_monitor";
    static constexpr auto config_table = &config::WrenfoldConfig::mock_monitor;
};
template <>
struct UpsertKind<config::RandomClubSection> {
    static constexpr std::string_view json_name = "struct variant ConfigAction::UpsertRandomClub";
    static constexpr std::string_view table = "random_club";
    static constexpr auto config_table = &config::WrenfoldConfig::random_club;
};

// Insert, or replace whole, section `index` of one kind's table. The index is a section key,
// never a number.
template <class Section>
struct Upsert {
    std::string index;
    Section section;

    using Kind = UpsertKind<Section>;

    // The actor id the section runs under: "gspro.1".
    std::string actor_id() const { return std::string(Kind::table) + "." + index; }

    static constexpr std::string_view json_name = Kind::json_name;
    static constexpr auto json_fields() {
        return std::tuple{json::required("index", &Upsert::index), json::required("section", &Upsert::section)};
    }
    friend bool operator==(const Upsert&, const Upsert&) = default;
};

using UpsertWebserver = Upsert<config::WebserverSection>;
using UpsertMevo = Upsert<config::MevoSection>;
using UpsertR10 = Upsert<config::R10Section>;
using UpsertSquare = Upsert<config::SquareSection>;
using UpsertOpenConnectServer = Upsert<config::OpenConnectServerSection>;
using UpsertGsPro = Upsert<config::GsProSection>;
using UpsertMockMonitor = Upsert<config::MockMonitorSection>;
using UpsertRandomClub = Upsert<config::RandomClubSection>;

// Remove the section whose actor id is `id`. Any text is a well-formed removal; the system
// actor judges the id when it applies it.
struct Remove {
    std::string id;

    static constexpr std::string_view json_name = "struct variant ConfigAction::Remove";
    static constexpr auto json_fields() { return std::tuple{json::required("id", &Remove::id)}; }
    friend bool operator==(const Remove&, const Remove&) = default;
};

// The alternatives' order is the variant index (also accepted as the JSON tag) and the order
// of the tag words below.
using ConfigAction = std::variant<ReplaceAll, UpsertWebserver, UpsertMevo, UpsertR10, UpsertSquare,
                                  UpsertOpenConnectServer, UpsertGsPro, UpsertMockMonitor, UpsertRandomClub, Remove>;

}  // namespace wrenfold::message

template <>
struct json::TaggedWords<wrenfold::message::ConfigAction> {
    static constexpr std::string_view name = "internally tagged enum ConfigAction";
    static constexpr std::string_view tag = "type";
    static constexpr std::array<std::string_view, 10> words{"replace_all",
                                                            "upsert_webserver",
                                                            "upsert_mevo",
                                                            "upsert_r10",
                                                            "upsert_square",
                                                            "upsert_open_connect_server",
                                                            "upsert_gs_pro",
                                                            "upsert_mock_monitor",
                                                            "upsert_random_club",
                                                            "remove"};
    static constexpr bool index_allowed = true;
};

namespace wrenfold::message {

// {"type":"remove","id":"mevo.0"}: the tag first, then the fields in order, none left out.
std::string to_json(const ConfigAction& action);
// Reads one action; only blanks may follow it.
tl::expected<ConfigAction, json::Error> read_action(std::string_view text);

// What the dashboard's message log shows: Remove { id: "mevo.0" },
// UpsertMevo { index: "0", section: MevoSection { ... } }.
std::string debug(const ConfigAction& action);

}  // namespace wrenfold::message
