#pragma once
// Shortest round-trip formatting and strict parsing of 64-bit floats.

#include <optional>
#include <string>
#include <string_view>

namespace json {

// Positional notation, never an exponent: 8 -> "8", 1e21 -> "1000000000000000000000",
// 1e-7 -> "0.0000001", -0.0 -> "-0"; non-finite values as "NaN", "inf", "-inf".
std::string format_plain(double value);
void append_plain(std::string& out, double value);

// As format_plain, but a whole finite value keeps ".0" (8 -> "8.0").
std::string format_plain_with_point(double value);

// JSON number text: shortest round-trip digits, whole values keeping ".0", exponent form
// only outside 1e-5 <= |x| < 1e16 ("1e16", "1.5e-7"). Non-finite values give "null".
std::string format_json_number(double value);
void append_json_number(std::string& out, double value);

// The number grammar of unit texts: optional sign, then "inf", "infinity" or "nan" in any
// letter case, or digits with at most one decimal point and an optional exponent. Values
// beyond the float range become infinities, values below it zero.
std::optional<double> parse_decimal(std::string_view text);

// Converts an already validated JSON number text (no inf/nan words) to the nearest float.
double decimal_to_double(std::string_view text);

}  // namespace json
