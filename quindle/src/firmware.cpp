/*
 * Picks the version strings out of the device's text by plain searching, without parsing it as
 * JSON, so the order of the keys does not matter.
 */
#include "quindle/src/firmware.hpp"

#include <string>

namespace quindle::client {
namespace {

std::string value_of(std::string_view text, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\"";
    // The quotes are part of the search, so that "lm" cannot match the tail of a longer key.
    const auto at = text.find(quoted);
    if (at == std::string_view::npos) return {};
    const auto colon = text.find(':', at + quoted.size());
    if (colon == std::string_view::npos) return {};
    const auto open = text.find('"', colon + 1);
    if (open == std::string_view::npos) return {};
    const auto close = text.find('"', open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(text.substr(open + 1, close - open - 1));
}

}  // namespace

Firmware Firmware::parse(std::string_view text) {
    return {value_of(text, "launcher"), value_of(text, "mmi"), value_of(text, "lm")};
}

}  // namespace quindle::client
