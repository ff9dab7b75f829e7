#pragma once
// ConfigAction named without its alternatives' definitions: a configuration command can hold
// one while the code that only passes messages along never compiles the configuration.

#include <cstddef>
#include <utility>
#include <variant>

#include "model/src/config/section_kinds.hpp"

namespace wrenfold::config {

#define WRENFOLD_SECTION_DECLARATION(table, record, ...) struct record;
WRENFOLD_SECTION_KINDS(WRENFOLD_SECTION_DECLARATION)
#undef WRENFOLD_SECTION_DECLARATION

}  // namespace wrenfold::config

namespace wrenfold::message {

struct ReplaceAll;
template <class Section>
struct Upsert;
struct Remove;

namespace detail {

// The upsert whose place among the upsert actions is `Action`.
template <std::size_t Action>
struct UpsertAt;
#define WRENFOLD_UPSERT_AT(table, record, upsert, word, action, ...) \
    template <>                                                      \
    struct UpsertAt<action> {                                        \
        using type = Upsert<config::record>;                         \
    };
WRENFOLD_SECTION_KINDS(WRENFOLD_UPSERT_AT)
#undef WRENFOLD_UPSERT_AT

#define WRENFOLD_SECTION_COUNT(...) +1
inline constexpr std::size_t upsert_count = 0 WRENFOLD_SECTION_KINDS(WRENFOLD_SECTION_COUNT);
#undef WRENFOLD_SECTION_COUNT

template <std::size_t... I>
auto config_action(std::index_sequence<I...>) -> std::variant<ReplaceAll, typename UpsertAt<I>::type..., Remove>;

}  // namespace detail

// Replace all, one upsert per kind in the table's action order, remove. The alternatives'
// order is the variant index (also accepted as the JSON tag) and the order of the tag words.
using ConfigAction = decltype(detail::config_action(std::make_index_sequence<detail::upsert_count>{}));

}  // namespace wrenfold::message
