#pragma once
// Each row of the section-kind table (section_kinds.hpp), with the rest of its row
// (section_kind_rows.hpp), as a type, and ways to go over them:
//
//   config::for_each_section_kind([&](auto kind) {
//       using Kind = decltype(kind);          // Kind::Section, Kind::name, Kind::label ...
//       for (const auto& [key, section] : config.*Kind::table) ...
//   });

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "model/src/config/section_kind_rows.hpp"
#include "model/src/config/wrenfold_config.hpp"

namespace wrenfold::config {

template <class Section>
struct SectionKind;

#define WRENFOLD_SECTION_KIND(table_, record, upsert, word, action, resolve, legacy) \
    template <>                                                                      \
    struct SectionKind<record> : SectionRow<record> {                                \
        using Section = record;                                                      \
        static constexpr std::string_view name = #table_;                            \
        static constexpr auto table = &WrenfoldConfig::table_;                       \
        static constexpr std::string_view upsert_name = #upsert;                     \
        static constexpr std::string_view upsert_word = #word;                       \
        static constexpr std::size_t action_index = action;                          \
        static constexpr std::size_t resolve_index = resolve;                        \
        static constexpr bool in_legacy_layout = legacy;                             \
    };
WRENFOLD_SECTION_KINDS(WRENFOLD_SECTION_KIND)
#undef WRENFOLD_SECTION_KIND

// Every kind, in the configuration's field order.
#define WRENFOLD_SECTION_KIND_VALUE(table, record, ...) SectionKind<record>{},
using SectionKinds = decltype(std::tuple{WRENFOLD_SECTION_KINDS(WRENFOLD_SECTION_KIND_VALUE)});
#undef WRENFOLD_SECTION_KIND_VALUE

inline constexpr std::size_t section_kind_count = std::tuple_size_v<SectionKinds>;

// Calls f(SectionKind<S>{}) for each kind, in field order.
template <class F>
constexpr void for_each_section_kind(F&& f) {
    std::apply([&](auto... kind) { (f(kind), ...); }, SectionKinds{});
}

namespace detail {

// The position in SectionKinds of the kind whose `key` column holds `value`.
template <class Key>
constexpr std::size_t kind_position(Key key, std::size_t value) {
    std::size_t position = section_kind_count;
    std::size_t i = 0;
    for_each_section_kind([&](auto kind) {
        if (key(kind) == value) position = i;
        ++i;
    });
    return position;
}

constexpr std::size_t by_action(std::size_t index) {
    return kind_position([](auto kind) { return decltype(kind)::action_index; }, index);
}
constexpr std::size_t by_resolution(std::size_t index) {
    return kind_position([](auto kind) { return decltype(kind)::resolve_index; }, index);
}

template <std::size_t... I>
constexpr bool is_permutation(std::index_sequence<I...>) {
    return ((by_action(I) < section_kind_count) && ...) && ((by_resolution(I) < section_kind_count) && ...);
}
static_assert(is_permutation(std::make_index_sequence<section_kind_count>{}),
              "each kind needs its own action and resolve place, from 0 up");

}  // namespace detail

// The kind whose upsert action stands at `index` among the upsert actions.
template <std::size_t Index>
using SectionKindAtAction = std::tuple_element_t<detail::by_action(Index), SectionKinds>;

// Calls f(SectionKind<S>{}) for each kind, in resolution order.
template <class F>
constexpr void for_each_section_kind_in_resolution_order(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::tuple_element_t<detail::by_resolution(I), SectionKinds>{}), ...);
    }(std::make_index_sequence<section_kind_count>{});
}

// Calls f(SectionKind<S>{}) for the kind whose table is named `name` ("gspro"); false when
// there is none.
template <class F>
constexpr bool visit_section_kind(std::string_view name, F&& f) {
    bool found = false;
    for_each_section_kind([&](auto kind) {
        if (!found && decltype(kind)::name == name) {
            found = true;
            f(kind);
        }
    });
    return found;
}

// The table names, in field order.
inline constexpr auto section_kind_names = [] {
    std::array<std::string_view, section_kind_count> names{};
    std::size_t i = 0;
    for_each_section_kind([&](auto kind) { names[i++] = decltype(kind)::name; });
    return names;
}();

}  // namespace wrenfold::config
