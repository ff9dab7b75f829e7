/*
 * Parses one value, then requires that only blanks follow, returning the first error.
 */
#include "json/src/json.hpp"

namespace json {

Result<Value> parse(std::string_view text) {
    TextCursor c(text);
    Value v;
    if (!c.parse_value(v)) return tl::unexpected(c.take_error());
    if (!c.finish()) return tl::unexpected(c.take_error());
    return v;
}

}  // namespace json
