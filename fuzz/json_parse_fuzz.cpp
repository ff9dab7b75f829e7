// json::parse on any bytes: never crashes, and a parsed value written back parses again to
// the same text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.hpp"
#include "json/src/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = json::parse(text);
    if (!value) {
        // Errors render without throwing, whatever the input.
        (void)value.error().text();
        (void)value.error().text_with_path();
        return 0;
    }
    const std::string written = json::to_json(*value);
    auto again = json::parse(written);
    if (!again) fuzz::fail("written value does not parse", written, again.error().text());
    fuzz::same("value written twice", written, json::to_json(*again));

    // The value route reads the same value the text route did.
    auto through_value = json::from_value<json::Value>(*value);
    if (!through_value) fuzz::fail("from_value<Value> failed", written, through_value.error().text());
    fuzz::same("from_value<Value>", written, json::to_json(*through_value));
    return 0;
}
