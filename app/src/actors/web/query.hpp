#pragma once
// Query strings in the application/x-www-form-urlencoded form: '&'-separated pairs, '+' for
// a blank, percent escapes; text that is not UTF-8 after decoding reads with U+FFFD.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace wrenfold::actors::web {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Every pair in order; empty pieces are skipped, a piece without '=' has an empty value.
FormPairs parse_form(std::string_view query);

// An unsigned decimal number as the query reader takes it: digits, optionally after one
// '+'. Errors: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
tl::expected<std::uint64_t, std::string> parse_u64(std::string_view text);

}  // namespace wrenfold::actors::web
