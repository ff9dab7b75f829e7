#pragma once
// Records declare their JSON form once, as a table of fields kept apart from the record, so
// that code passing the record around never compiles its codec:
//
//   template <>
//   struct json::RecordFields<ShotKey> {
//       static constexpr std::string_view name = "struct ShotKey";
//       static constexpr auto fields() {
//           return std::tuple{json::required("shot_id", &ShotKey::shot_id),
//                             json::required("shot_number", &ShotKey::shot_number)};
//       }
//   };
//
// (`sorted_keys = true` writes the members in key order). A record may instead hold the same
// two as members, `json_name` and `json_fields()`. One reader and one writer serve every
// record: object form and array form, unknown keys skipped, repeated keys refused, absent
// fields given their value for absence.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/src/codec.hpp"

namespace json {

enum class Presence {
    Required,  // absent: "missing field `x`"
    Optional,  // absent or null: no value
    Default,   // absent: the field's value for absence
};

enum class Emit {
    Always,      // always written
    SkipAbsent,  // left out when it holds no value
    NullAbsent,  // written as null when it holds no value
    SkipEmpty,   // left out when the container is empty
};

template <class C, class M, class Cd = Codec<M>>
struct Field {
    using Class = C;
    using Member = M;
    using Coder = Cd;

    std::string_view name;
    M C::*member;
    Presence presence;
    bool array_required;  // the array form must hold this position
    Emit emit;
    M (*absent)() = nullptr;  // value for absence of a Default field (else M{})
    std::string_view debug_name{};  // the name in debug text, where it is not the JSON key

    // The name the record's debug text shows for this field.
    constexpr std::string_view shown_name() const { return debug_name.empty() ? name : debug_name; }

    constexpr Field in_array() const {
        Field f = *this;
        f.array_required = true;
        return f;
    }
    constexpr Field null_when_absent() const {
        Field f = *this;
        f.emit = Emit::NullAbsent;
        return f;
    }
    constexpr Field skip_when_empty() const {
        Field f = *this;
        f.emit = Emit::SkipEmpty;
        return f;
    }
    constexpr Field debug_as(std::string_view shown) const {
        Field f = *this;
        f.debug_name = shown;
        return f;
    }
    template <class OtherCodec>
    constexpr Field<C, M, OtherCodec> coded() const {
        return {name, member, presence, array_required, emit, absent, debug_name};
    }
};

template <class C, class M>
constexpr Field<C, M> required(std::string_view name, M C::*member) {
    return {name, member, Presence::Required, true, Emit::Always};
}

template <class C, class M>
constexpr Field<C, std::optional<M>> optional(std::string_view name, std::optional<M> C::*member) {
    return {name, member, Presence::Optional, false, Emit::SkipAbsent};
}

template <class C, class M>
constexpr Field<C, M> defaulted(std::string_view name, M C::*member, M (*absent)() = nullptr) {
    return {name, member, Presence::Default, false, Emit::Always, absent};
}

// A record's name in error and debug texts and its field table; specialised beside the
// record's other JSON forms.
template <class T>
struct RecordFields {};

// A record that declares its form as members.
template <class T>
    requires requires {
        T::json_name;
        T::json_fields();
    }
struct RecordFields<T> {
    static constexpr std::string_view name = T::json_name;
    static constexpr auto fields() { return T::json_fields(); }
    static constexpr bool sorted_keys = requires { T::json_sorted_keys; };
};

template <class T>
concept RecordType = requires {
    RecordFields<T>::name;
    RecordFields<T>::fields();
};

template <class T>
constexpr auto fields_of() {
    return RecordFields<T>::fields();
}

template <class T>
inline constexpr std::string_view record_name = RecordFields<T>::name;

namespace detail {

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<decltype(fields_of<T>())>;

template <class T>
constexpr bool sorted_keys() {
    if constexpr (requires { RecordFields<T>::sorted_keys; }) return RecordFields<T>::sorted_keys;
    else return false;
}

template <class Tuple, class F, std::size_t... I>
bool visit_at_impl(const Tuple& t, std::size_t i, F&& f, std::index_sequence<I...>) {
    bool result = false;
    (void)((i == I ? (result = f(std::get<I>(t)), true) : false) || ...);
    return result;
}

template <class Tuple, class F>
bool visit_at(const Tuple& t, std::size_t i, F&& f) {
    return visit_at_impl(t, i, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

template <class T>
constexpr auto field_names() {
    constexpr auto fields = fields_of<T>();
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; }, fields);
}

template <class T>
std::size_t find_field(std::string_view key) {
    static constexpr auto names = field_names<T>();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == key) return i;
    return names.size();
}

template <class F, class T>
bool read_field(Cursor& c, const F& f, T& out) {
    return F::Coder::read(c, out.*(f.member));
}

template <class F, class T>
bool set_absent(Cursor& c, const F& f, T& out) {
    using M = typename F::Member;
    switch (f.presence) {
        case Presence::Required: return c.fail(missing_field(f.name));
        case Presence::Optional: out.*(f.member) = M{}; return true;
        case Presence::Default: out.*(f.member) = f.absent ? f.absent() : M{}; return true;
    }
    return true;
}

template <class M>
bool holds_nothing(const M& m) {
    if constexpr (requires { m.has_value(); }) return !m.has_value();
    else if constexpr (std::is_pointer_v<M>) return m == nullptr;
    // Smart pointers; asked by name, since a value that converts from null (a box of a type
    // not complete here) must not be compared with it.
    else if constexpr (requires { m.get(); }) return m.get() == nullptr;
    else return false;
}

template <class M>
bool is_empty(const M& m) {
    if constexpr (requires { m.empty(); }) return m.empty();
    else return detail::holds_nothing(m);
}

template <class F, class T>
void write_field(Writer& w, const F& f, const T& v) {
    const auto& m = v.*(f.member);
    switch (f.emit) {
        case Emit::Always: break;
        case Emit::SkipAbsent:
            if (detail::holds_nothing(m)) return;
            break;
        case Emit::NullAbsent:
            if (detail::holds_nothing(m)) {
                w.key(f.name);
                w.null();
                return;
            }
            break;
        case Emit::SkipEmpty:
            if (detail::is_empty(m)) return;
            break;
    }
    w.key(f.name);
    F::Coder::write(w, m);
}

template <class T>
bool read_object_form(Cursor& c, T& out) {
    constexpr auto fields = fields_of<T>();
    constexpr std::size_t n = field_count<T>;
    std::array<bool, n> seen{};
    if (!c.enter_object()) return false;
    for (;;) {
        std::string key;
        bool has;
        if (!c.next_key(key, has)) return false;
        if (!has) break;
        const std::size_t idx = find_field<T>(key);
        if (idx == n) {
            if (!c.skip()) return false;
            continue;
        }
        if (seen[idx]) return c.fail(duplicate_field(key));
        seen[idx] = true;
        if (!visit_at(fields, idx, [&](const auto& f) { return read_field(c, f, out); })) {
            c.error().path_rev.emplace_back(std::move(key));
            return false;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (seen[i]) continue;
        if (!visit_at(fields, i, [&](const auto& f) { return set_absent(c, f, out); })) return false;
    }
    return true;
}

// `name` is the record's name where it stands (a variant's alternative is named after the
// variant).
template <class T>
bool read_array_form(Cursor& c, T& out, std::string_view name) {
    constexpr auto fields = fields_of<T>();
    constexpr std::size_t n = field_count<T>;
    if (!c.enter_array()) return false;
    for (std::size_t i = 0; i < n; ++i) {
        bool has;
        if (!c.next_element(has)) return false;
        if (has) {
            if (!visit_at(fields, i, [&](const auto& f) { return read_field(c, f, out); })) {
                c.error().path_rev.emplace_back(i);
                return false;
            }
            continue;
        }
        // The array ended: the rest take their value for absence unless the array form
        // requires them.
        for (std::size_t j = i; j < n; ++j) {
            const bool needed = visit_at(fields, j, [](const auto& f) { return f.array_required; });
            if (needed) return c.fail(invalid_length(j, with_elements(name, n)));
        }
        for (std::size_t j = i; j < n; ++j) {
            if (!visit_at(fields, j, [&](const auto& f) { return set_absent(c, f, out); })) return false;
        }
        return true;
    }
    return c.end_array(n);
}

template <class T>
auto sorted_order() {
    static constexpr auto names = field_names<T>();
    std::array<std::size_t, names.size()> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    return order;
}

template <class T>
bool read_record(Cursor& c, T& out, std::string_view name) {
    Kind k;
    if (!c.peek(k)) return false;
    if (k == Kind::Object) return read_object_form(c, out);
    if (k == Kind::Array) return read_array_form(c, out, name);
    return c.fail_type(name);
}

}  // namespace detail

// Writes the record's members without the surrounding braces.
template <RecordType T>
void write_members(Writer& w, const T& v) {
    constexpr auto fields = fields_of<T>();
    if constexpr (detail::sorted_keys<T>()) {
        static const auto order = detail::sorted_order<T>();
        for (std::size_t i : order)
            detail::visit_at(fields, i, [&](const auto& f) {
                detail::write_field(w, f, v);
                return true;
            });
    } else {
        std::apply([&](const auto&... f) { (detail::write_field(w, f, v), ...); }, fields);
    }
}

template <RecordType T>
struct Codec<T, void> {
    static bool read(Cursor& c, T& out) { return detail::read_record(c, out, record_name<T>); }
    static void write(Writer& w, const T& v) {
        w.begin_object();
        write_members(w, v);
        w.end_object();
    }
};

}  // namespace json
