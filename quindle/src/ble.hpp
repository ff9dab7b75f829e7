#pragma once
// The entry of the Square Golf link, and how the configured device is chosen in a search.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "quindle/src/error.hpp"
#include "quindle/src/link_timings.hpp"

namespace quindle::transport {
class BleTransport;
}

namespace quindle::ble {

// The pin (a configured address or Square Golf name, trimmed of white space) matches when it
// equals the address or the Square Golf name inside the local name, ignoring ASCII case. An
// empty pin matches nothing.
bool matches_pin(std::string_view pin, std::string_view address, std::string_view local_name);

// Connects to the device the pin names (any Square Golf device without one); see BleTransport.
tl::expected<std::unique_ptr<transport::BleTransport>, error::Error> connect(
    const std::optional<std::string>& pin, const transport::LinkTimings& timings = {},
    const transport::Cancel& cancel = {});

}  // namespace quindle::ble
