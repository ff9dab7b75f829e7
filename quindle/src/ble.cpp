/*
 * Matches a configured pin against the device's address, then against the name recovered from its
 * advertisement.
 */
#include "quindle/src/ble.hpp"

#include "quindle/src/advertisement.hpp"
#include "quindle/src/text.hpp"

namespace quindle::link {

bool matches_pin(std::string_view pin, std::string_view address, std::string_view local_name) {
    const std::string_view p = text::trim_unicode_space(pin);
    // Without this, a blank pin would equal an empty address.
    if (p.empty()) return false;
    if (text::equal_ascii_nocase(p, address)) return true;
    const auto name = protocol::advertised_name(local_name);
    return name && text::equal_ascii_nocase(p, *name);
}

}  // namespace quindle::link
