#pragma once
// One change to the configuration, as data: it travels on the bus inside a config_command
// and is applied by the system actor alone.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <tl/expected.hpp>

#include "json/src/error.hpp"
#include "model/src/config/section_kind.hpp"
#include "model/src/config/validation.hpp"
#include "model/src/message/config_action_fwd.hpp"
#include "orvane/src/box.hpp"

namespace wrenfold::message {

using orvane::Box;

// Replace the whole configuration.
struct ReplaceAll {
    Box<config::WrenfoldConfig> config;

    friend bool operator==(const ReplaceAll&, const ReplaceAll&) = default;
};

// Insert, or replace whole, section `index` of one kind's table. The index is a section key,
// never a number.
template <class Section>
struct Upsert {
    std::string index;
    Section section;

    using Kind = config::SectionKind<Section>;

    // The actor id the section runs under: "gspro.1".
    std::string actor_id() const { return std::string(Kind::name) + "." + index; }

    friend bool operator==(const Upsert&, const Upsert&) = default;
};

// UpsertWebserver, UpsertMevo, ...: one per section kind.
#define WRENFOLD_UPSERT_ALIAS(table, record, upsert, ...) using upsert = Upsert<config::record>;
WRENFOLD_SECTION_KINDS(WRENFOLD_UPSERT_ALIAS)
#undef WRENFOLD_UPSERT_ALIAS

// Remove the section whose actor id is `id`. Any text is a well-formed removal; the system
// actor judges the id when it applies it.
struct Remove {
    std::string id;

    friend bool operator==(const Remove&, const Remove&) = default;
};

static_assert(detail::upsert_count == config::section_kind_count);

// {"type":"remove","id":"mevo.0"}: the tag first, then the fields in order, none left out.
std::string to_json(const ConfigAction& action);
// Reads one action; only blanks may follow it.
tl::expected<ConfigAction, json::Error> read_action(std::string_view text);

// The refusal text when applying `action` to `live` would leave more sections than the cap;
// a removal, or a change to a section that exists, never grows the count.
std::optional<std::string> check_section_count(const ConfigAction& action, const config::WrenfoldConfig& live);

// The first value that `action` would store and that cannot work (config::check_config for a
// whole configuration, config::check_section for an upsert); a removal stores nothing.
std::optional<json::Error> check_values(const ConfigAction& action, const config::ConfigLimits& limits = {});

// The configuration `live` becomes once `action` is applied: a removal of an id of no known
// kind, or of a section that does not exist, leaves it as it is.
config::WrenfoldConfig result_of(const ConfigAction& action, const config::WrenfoldConfig& live);

// The first value that works alone but not in the configuration `action` would leave
// (config::check_together of result_of).
std::optional<json::Error> check_result(const ConfigAction& action, const config::WrenfoldConfig& live);

// What the dashboard's message log shows: Remove { id: "mevo.0" },
// UpsertMevo { index: "0", section: MevoSection { ... } }.
std::string debug(const ConfigAction& action);

}  // namespace wrenfold::message
