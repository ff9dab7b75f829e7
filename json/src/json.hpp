#pragma once
// Entry points of the codec: read a record from JSON text or from a parsed value, write it
// as compact JSON text.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json/src/codec.hpp"
#include "json/src/enumeration.hpp"
#include "json/src/record.hpp"
#include "json/src/tagged.hpp"

namespace json {

template <class T>
using Result = tl::expected<T, Error>;

// Reads one value of type T from the whole text; only blanks may follow it.
// Errors carry " at line L column C"; Error::text_with_path() gives the path-reporting form.
template <class T>
Result<T> from_text(std::string_view text) {
    TextCursor c(text);
    T out{};
    if (!Codec<T>::read(c, out)) return tl::unexpected(c.take_error());
    if (!c.finish()) return tl::unexpected(c.take_error());
    return out;
}

// Reads T out of an already parsed value; errors carry no position.
template <class T>
Result<T> from_value(const Value& value) {
    ValueCursor c(value);
    T out{};
    if (!Codec<T>::read(c, out)) return tl::unexpected(c.take_error());
    return out;
}

// Parses text into a value, keeping repeated keys.
Result<Value> parse(std::string_view text);

template <class T>
std::string to_json(const T& v) {
    Writer w;
    Codec<T>::write(w, v);
    return w.take();
}

}  // namespace json
