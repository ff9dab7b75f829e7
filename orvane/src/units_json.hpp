#pragma once
// The JSON form of lengths and speeds: their text form as one string.

#include <string>
#include <type_traits>

#include "json/src/codec.hpp"
#include "json/src/number.hpp"
#include "orvane/src/units.hpp"

namespace json {

// Both travel as one JSON string in their text form; a parse error is the reader's message.
template <class U>
    requires std::is_same_v<U, orvane::units::Distance> || std::is_same_v<U, orvane::units::Velocity>
struct Codec<U, void> {
    static bool read(Cursor& c, U& out) {
        Kind k;
        if (!c.peek(k)) return false;
        if (k != Kind::String) return c.fail_type("a string");
        std::string s;
        if (!c.take_string(s)) return false;
        auto parsed = U::from_str(s);
        if (!parsed) return c.fail(std::move(parsed.error()));
        out = *parsed;
        return true;
    }
    static void write(Writer& w, const U& v) {
        // The text form (digits and a unit suffix) needs no escaping: written in place.
        w.plain_string([&](std::string& out) {
            append_plain(out, v.value);
            out += orvane::units::suffix(v.unit);
        });
    }
};

}  // namespace json
