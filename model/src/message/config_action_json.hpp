/*
 * Describes configuration actions to the JSON layer at compile time. The record tables pair each
 * JSON key with the member that holds it, and the tag table lists the words that select an
 * alternative. A word's position is the variant index, so the word array has to follow the order
 * of the alternatives. The words and record names of the section upserts are derived from the
 * section kinds instead of being written out.
 */
#pragma once
// The JSON form of a configuration action: an object whose "type" word names the action,
// followed by its fields.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "json/src/record.hpp"
#include "json/src/tagged.hpp"
#include "model/src/config/wrenfold_config_json.hpp"
#include "model/src/message/config_action.hpp"
#include "model/src/message/config_action_codec.hpp"
#include "orvane/src/box_json.hpp"

namespace wrenfold::message::detail {

// Prefix + Name as one constant text.
template <const std::string_view& Prefix, const std::string_view& Name>
struct Joined {
    // A string_view owns no characters, so the joined text needs static storage of its own. The
    // array has no terminating zero, which is why the view below is given the length.
    static constexpr auto chars = [] {
        std::array<char, Prefix.size() + Name.size()> out{};
        for (std::size_t i = 0; i < Prefix.size(); ++i) out[i] = Prefix[i];
        for (std::size_t i = 0; i < Name.size(); ++i) out[Prefix.size() + i] = Name[i];
        return out;
    }();
    static constexpr std::string_view value{chars.data(), chars.size()};
};

inline constexpr std::string_view variant_prefix = "struct variant ConfigAction::";

}  // namespace wrenfold::message::detail


template <>
struct json::RecordFields<wrenfold::message::ReplaceAll> {
    static constexpr std::string_view name = "struct variant ConfigAction::ReplaceAll";
    static constexpr auto fields() {
        using R = wrenfold::message::ReplaceAll;
        return std::tuple{json::required("config", &R::config)};
    }
};

template <class Section>
struct json::RecordFields<wrenfold::message::Upsert<Section>> {
    using R = wrenfold::message::Upsert<Section>;
    // The record name shows up in error texts; for the GSPro section it is "struct variant
    // ConfigAction::UpsertGsPro".
    static constexpr std::string_view name =
        wrenfold::message::detail::Joined<wrenfold::message::detail::variant_prefix, R::Kind::upsert_name>::value;
    static constexpr auto fields() {
        return std::tuple{json::required("index", &R::index), json::required("section", &R::section)};
    }
};

template <>
struct json::RecordFields<wrenfold::message::Remove> {
    static constexpr std::string_view name = "struct variant ConfigAction::Remove";
    static constexpr auto fields() {
        using R = wrenfold::message::Remove;
        return std::tuple{json::required("id", &R::id)};
    }
};

template <>
struct json::TaggedWords<wrenfold::message::ConfigAction> {
    static constexpr std::string_view name = "internally tagged enum ConfigAction";
    static constexpr std::string_view tag = "type";
    static constexpr auto words = [] {
        // One slot for each section kind plus the two fixed ends. The kind with action_index 1
        // lands in slot 2, because replace_all takes slot 0.
        std::array<std::string_view, wrenfold::config::section_kind_count + 2> words{};
        words.front() = "replace_all";
        wrenfold::config::for_each_section_kind(
            [&](auto kind) { words[1 + decltype(kind)::action_index] = decltype(kind)::upsert_word; });
        words.back() = "remove";
        return words;
    }();
    // Lets the tag be a number, the variant index: type 9 reads as remove, the last of ten.
    static constexpr bool index_allowed = true;
};
