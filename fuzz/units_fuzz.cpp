// FUZZ_UNIT::from_str on any bytes: never crashes; a value that reads prints a text that
// reads again to the same text, in its own form and as JSON.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "json/src/json.hpp"
#include FUZZ_HEADER  // declares the type under test

using Unit = FUZZ_UNIT;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = Unit::from_str(text);
    if (!parsed) return 0;

    const std::string printed = parsed->to_string();
    auto again = Unit::from_str(printed);
    if (!again) fuzz::fail("printed value does not read", printed, again.error());
    fuzz::same("value printed twice", printed, again->to_string());

    const std::string as_json = json::to_json(*parsed);
    auto from_json = json::from_text<Unit>(as_json);
    if (!from_json) fuzz::fail("JSON form does not read", as_json, from_json.error().text());
    fuzz::same("JSON form written twice", as_json, json::to_json(*from_json));
    return 0;
}
