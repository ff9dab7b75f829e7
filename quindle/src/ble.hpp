#pragma once
// Choosing the configured device during a search.

#include <string_view>

namespace quindle::ble {

// The pin (a configured address or Square Golf name, trimmed of white space) matches when it
// equals the address or the Square Golf name inside the local name, ignoring ASCII case. An
// empty pin matches nothing.
bool matches_pin(std::string_view pin, std::string_view address, std::string_view local_name);

}  // namespace quindle::ble
