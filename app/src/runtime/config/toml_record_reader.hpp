#pragma once
// Reads records out of a parsed TOML document by their declared field tables, so the file
// form and the JSON form share one definition of keys, order and values for absence.
// Shared by the current and the legacy layout; native only (toml++).

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>
#include <toml++/toml.h>

#include "app/src/runtime/config/toml_error.hpp"
#include "json/src/describe.hpp"
#include "json/src/enumeration.hpp"
#include "json/src/record.hpp"
#include "model/src/config/calibration.hpp"
#include "model/src/config/wrenfold_config_json.hpp"
#include "orvane/src/units.hpp"

namespace wrenfold::config::toml_read {

// Parses the text; a syntax error (a key given twice included) is the error.
tl::expected<toml::table, TomlError> parse(std::string_view text);

class Context {
public:
    bool fail(const toml::source_region& at, std::string message) {
        error_.detail = std::move(message);
        error_.line = at.begin.line;
        error_.column = at.begin.column;
        return false;
    }
    bool fail_type(const toml::node& found, std::string_view expected) {
        return fail(found.source(), json::invalid_type(describe(found), expected));
    }
    // Called on the way out, innermost first.
    void enter(json::PathSegment segment) { path_rev_.push_back(std::move(segment)); }

    TomlError take_error() {
        error_.path.assign(path_rev_.rbegin(), path_rev_.rend());
        return std::move(error_);
    }

    static json::Unexpected describe(const toml::node& n);

private:
    TomlError error_;
    std::vector<json::PathSegment> path_rev_;
};

using Entry = std::pair<const toml::key*, const toml::node*>;

// toml++ keeps a table's keys sorted by name; readers take them in document order so that
// the first error reported is the first one in the file.
std::vector<Entry> in_document_order(const toml::table& table);

bool read(Context& c, const toml::node& n, std::string& out);
bool read(Context& c, const toml::node& n, std::uint8_t& out);
bool read(Context& c, const toml::node& n, double& out);
bool read(Context& c, const toml::node& n, bool& out);
bool read(Context& c, const toml::node& n, orvane::units::Distance& out);
bool read(Context& c, const toml::node& n, Calibration& out);

template <json::WordEnum E>
bool read(Context& c, const toml::node& n, E& out);
template <json::WordEnum E>
bool read(Context& c, const toml::node& n, std::vector<E>& out);
template <class T>
bool read(Context& c, const toml::node& n, std::optional<T>& out);
template <class S>
bool read(Context& c, const toml::node& n, std::unordered_map<std::string, S>& out);
template <json::RecordType T>
bool read(Context& c, const toml::node& n, T& out);

template <json::WordEnum E>
bool read(Context& c, const toml::node& n, E& out) {
    const auto* s = n.as_string();
    if (!s) return c.fail_type(n, json::EnumWords<E>::name);
    if (json::from_word(s->get(), out)) return true;
    return c.fail(n.source(), json::unknown_word<E>(s->get()));
}

template <json::WordEnum E>
bool read(Context& c, const toml::node& n, std::vector<E>& out) {
    const auto* a = n.as_array();
    if (!a) return c.fail_type(n, "a sequence");
    out.clear();
    for (std::size_t i = 0; i < a->size(); ++i) {
        E e{};
        if (!read(c, *a->get(i), e)) {
            c.enter(i);
            return false;
        }
        out.push_back(e);
    }
    return true;
}

template <class T>
bool read(Context& c, const toml::node& n, std::optional<T>& out) {
    out.emplace();
    return read(c, n, *out);
}

// A table of sections: every key is a section id.
template <class S>
bool read(Context& c, const toml::node& n, std::unordered_map<std::string, S>& out) {
    const auto* t = n.as_table();
    if (!t) return c.fail_type(n, "a map");
    out.clear();
    for (const auto& [key, value] : in_document_order(*t)) {
        S section{};
        if (!read(c, *value, section)) {
            c.enter(std::string(key->str()));
            return false;
        }
        out.insert_or_assign(std::string(key->str()), std::move(section));
    }
    return true;
}

namespace detail {

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<decltype(json::fields_of<T>())>;

template <class T, class F>
bool with_field(std::size_t index, F&& f) {
    constexpr auto fields = json::fields_of<T>();
    bool result = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((index == I ? (result = f(std::get<I>(fields)), true) : false) || ...);
    }(std::make_index_sequence<field_count<T>>{});
    return result;
}

template <class T>
std::size_t find_field(std::string_view key) {
    static constexpr auto names = std::apply(
        [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; }, json::fields_of<T>());
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == key) return i;
    return names.size();
}

template <class F, class T>
bool set_absent(Context& c, const toml::source_region& at, const F& f, T& out) {
    using M = typename F::Member;
    switch (f.presence) {
        case json::Presence::Required: return c.fail(at, json::missing_field(f.name));
        case json::Presence::Optional: out.*(f.member) = M{}; return true;
        case json::Presence::Default: out.*(f.member) = f.absent ? f.absent() : M{}; return true;
    }
    return true;
}

template <class T>
bool read_object_form(Context& c, const toml::table& t, T& out) {
    constexpr std::size_t n = field_count<T>;
    std::array<bool, n> seen{};
    for (const auto& [key, value] : in_document_order(t)) {
        const std::size_t idx = find_field<T>(key->str());
        if (idx == n) continue;  // unknown keys are skipped with their values
        seen[idx] = true;
        const bool ok = with_field<T>(idx, [&](const auto& f) { return read(c, *value, out.*(f.member)); });
        if (!ok) {
            c.enter(std::string(key->str()));
            return false;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (seen[i]) continue;
        if (!with_field<T>(i, [&](const auto& f) { return set_absent(c, t.source(), f, out); })) return false;
    }
    return true;
}

// The positional form: values in key order; extra elements are ignored, and a missing
// value that the form requires rejects the section.
template <class T>
bool read_positional_form(Context& c, const toml::array& a, T& out) {
    constexpr std::size_t n = field_count<T>;
    const std::size_t given = a.size();
    for (std::size_t i = 0; i < n && i < given; ++i) {
        const bool ok = with_field<T>(i, [&](const auto& f) { return read(c, *a.get(i), out.*(f.member)); });
        if (!ok) {
            c.enter(i);
            return false;
        }
    }
    for (std::size_t i = given; i < n; ++i) {
        if (with_field<T>(i, [](const auto& f) { return f.array_required; }))
            return c.fail(a.source(), json::invalid_length(given, json::with_elements(json::record_name<T>, n)));
    }
    for (std::size_t i = given; i < n; ++i) {
        if (!with_field<T>(i, [&](const auto& f) { return set_absent(c, a.source(), f, out); })) return false;
    }
    return true;
}

}  // namespace detail

template <json::RecordType T>
bool read(Context& c, const toml::node& n, T& out) {
    if (const auto* t = n.as_table()) return detail::read_object_form(c, *t, out);
    if (const auto* a = n.as_array()) return detail::read_positional_form(c, *a, out);
    return c.fail_type(n, json::record_name<T>);
}

// Reads a whole document: its top-level table as the record T (no positional form).
template <class T>
tl::expected<T, TomlError> read_document(std::string_view text) {
    auto doc = parse(text);
    if (!doc) return tl::unexpected(std::move(doc.error()));
    Context c;
    T out{};
    if (!detail::read_object_form(c, *doc, out)) return tl::unexpected(c.take_error());
    return out;
}

}  // namespace wrenfold::config::toml_read
