#pragma once
// One change to the configuration, as data: it travels on the bus inside a config_command
// and is applied by the system actor alone.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include <tl/expected.hpp>

#include "json/src/json.hpp"
#include "model/src/config/section_kind.hpp"
#include "model/src/config/validation.hpp"
#include "model/src/message/box.hpp"
#include "model/src/message/config_action_fwd.hpp"

namespace wrenfold::message {

// Replace the whole configuration.
struct ReplaceAll {
    Box<config::WrenfoldConfig> config;

    static constexpr std::string_view json_name = "struct variant ConfigAction::ReplaceAll";
    static constexpr auto json_fields() { return std::tuple{json::required("config", &ReplaceAll::config)}; }
    friend bool operator==(const ReplaceAll&, const ReplaceAll&) = default;
};

namespace detail {

// Prefix + Name as one constant text.
template <const std::string_view& Prefix, const std::string_view& Name>
struct Joined {
    static constexpr auto chars = [] {
        std::array<char, Prefix.size() + Name.size()> out{};
        for (std::size_t i = 0; i < Prefix.size(); ++i) out[i] = Prefix[i];
        for (std::size_t i = 0; i < Name.size(); ++i) out[Prefix.size() + i] = Name[i];
        return out;
    }();
    static constexpr std::string_view value{chars.data(), chars.size()};
};

inline constexpr std::string_view variant_prefix = "struct variant ConfigAction::";

}  // namespace detail

// Insert, or replace whole, section `index` of one kind's table. The index is a section key,
// never a number.
template <class Section>
struct Upsert {
    std::string index;
    Section section;

    using Kind = config::SectionKind<Section>;

    // The actor id the section runs under: "gspro.1".
    std::string actor_id() const { return std::string(Kind::name) + "." + index; }

    static constexpr std::string_view json_name = detail::Joined<detail::variant_prefix, Kind::upsert_name>::value;
    static constexpr auto json_fields() {
        return std::tuple{json::required("index", &Upsert::index), json::required("section", &Upsert::section)};
    }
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

    static constexpr std::string_view json_name = "struct variant ConfigAction::Remove";
    static constexpr auto json_fields() { return std::tuple{json::required("id", &Remove::id)}; }
    friend bool operator==(const Remove&, const Remove&) = default;
};

static_assert(detail::upsert_count == config::section_kind_count);

}  // namespace wrenfold::message

template <>
struct json::TaggedWords<wrenfold::message::ConfigAction> {
    static constexpr std::string_view name = "internally tagged enum ConfigAction";
    static constexpr std::string_view tag = "type";
    static constexpr auto words = [] {
        std::array<std::string_view, wrenfold::config::section_kind_count + 2> words{};
        words.front() = "replace_all";
        wrenfold::config::for_each_section_kind(
            [&](auto kind) { words[1 + decltype(kind)::action_index] = decltype(kind)::upsert_word; });
        words.back() = "remove";
        return words;
    }();
    static constexpr bool index_allowed = true;
};

namespace wrenfold::message {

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

// What the dashboard's message log shows: Remove { id: "mevo.0" },
// UpsertMevo { index: "0", section: MevoSection { ... } }.
std::string debug(const ConfigAction& action);

}  // namespace wrenfold::message
